// Encoded words in header texts (RFC 2047): "=?UTF-8?Q?caf=C3=A9?=".
#pragma once

#include <string>

#include "util/charset.h"

namespace brantok {

// The header text with every encoded word decoded and converted into the
// code page (its charset read as mail_charset() says: ISO-8859-1 as
// Windows-1252); white space between two encoded words goes, as RFC 2047
// asks. The bytes of adjacent words of one charset (its name in any case,
// a language ignored) are joined before they are converted, so that a
// character split between two words reads as that character. A word of an
// unknown charset or encoding, or one that is not well formed, stays as it
// is.
std::string decode_encoded_words(const std::string& text, const CodePage& codepage);

// A header text as a mail reader shows it, in the code page, without
// control characters (each a blank): 8-bit bytes written raw into the
// header (not as encoded words) are read as UTF-8 when they are
// well-formed UTF-8, else in `charset` (the message's declared charset,
// read as mail_charset() says; empty: they stay as they are); then the
// encoded words are decoded.
std::string decode_header_text(const std::string& text, const CodePage& codepage, const std::string& charset);

// A header text in UTF-8 as it goes out: unchanged when it is printable
// ASCII (blanks and tabs included) and fits on its line (`used` + its
// length at most 998 characters), else as encoded words
// "=?UTF-8?Q?...?=" of at most 75 characters, separated by `fold` (a line
// end and a blank, so that no line grows too long). With `used`
// characters on the line in front of the first word (the field name),
// that word is cut so that the line holds at most 76.
std::string encode_header_words(const std::string& utf8, const std::string& fold = "\r\n ", size_t used = 0);

// A display name in UTF-8 as the phrase in front of "<addr>": as it is when
// it is words of atoms, a quoted string ('"' and '\\' escaped) when it
// holds a special (a comma, a dot, a quote ...), encoded words
// (encode_header_words) when it holds a byte outside ASCII.
std::string encode_phrase(const std::string& utf8, const std::string& fold, size_t used);

}  // namespace brantok
