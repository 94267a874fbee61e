// Header texts of outgoing messages: display names, comments and subjects
// outside ASCII as RFC 2047 encoded words, in UTF-8 (encode_address leaves
// a text of ASCII alone as it is); the from setting as one mailbox
// (from_mailbox); header fields folded at their blanks (folded_field).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/text.h"

#include "util/charset.h"

namespace brantok {

// A line of a header field that holds encoded words holds at most this
// many characters.
constexpr size_t kEncodedLineMax = 76;

// A text of a message file as one header line: a CR or LF in it (a
// damaged file, or a setting given on the command line) becomes a blank,
// so that it can never end the line and start a header field of its own.
std::string one_line(std::string text);

// An address text (an address item, a name or an address of the address
// book, the from setting) goes out through printable_line (util/text.h):
// every byte below 0x20 (the tab included) and 0x7F a blank, so that it can
// neither start a header field nor put a byte into one that mail readers
// take for damage.

// `text` without its bytes below 0x20 and 0x7F.
std::string without_controls(const std::string& text);

// `text` holds a byte below 0x20 other than the tab, or 0x7F: a header
// text that cannot go out as it is.
bool has_control(const std::string& text);

// `text` holds a byte of 0x80 or above.
bool has_8bit(const char* text, size_t n);
inline bool has_8bit(const std::string& text) {
    return has_8bit(text.data(), text.size());
}

// An address as a mail address field holds it, from its UTF-8 text, with
// `used` characters in front of it on its line: the display name of
// "Name <addr>" or "\"Name\" <addr>" (quotes and backslash escapes undone)
// and the comment of "addr (comment)" become encoded words when they are
// not ASCII; "<addr>" then goes on the name's last line when it fits, else
// on a line of its own. Anything else (an address outside ASCII) stays as
// it is. A text of ASCII alone is returned unchanged.
std::string encode_address(const std::string& utf8, size_t used);

// A person of the address book with a display name outside ASCII:
// the name as encoded words, then " <address>" as encode_address places it.
std::string encode_name_and_address(const std::string& name_utf8, const std::string& address_utf8, size_t used);

// A mailbox of a display name (UTF-8) and "<addr>", with `used`
// characters in front of it on its line: the name as a phrase
// (encode_phrase), then `angle` on the phrase's last line when it fits,
// else on a line of its own.
std::string mailbox_text(const std::string& name_utf8, const std::string& angle, size_t used);

// A header line holds at most this many characters where it can be
// folded.
constexpr size_t kHeaderLineMax = 78;

// A header field ("Subject: ..." without its line end) folded onto lines of
// at most kHeaderLineMax characters where it can be: a line end is put in
// front of a run of blanks or tabs outside double quotes (the run begins
// the next line). A word longer than a line stays whole, and no line is
// left of blanks alone or empty (a line end in the field, of encoded
// words or of "<addr>" on a line of its own, is never doubled).
std::string folded_field(const std::string& field);

// `domain` is a name of labels (letters, digits, "-", "_") between single
// dots, or a literal "[192.0.2.1]".
bool is_domain(const std::string& domain);

// The from setting (UTF-8) as the one mailbox of a From field, with `used`
// characters in front of it on the line: "Name <addr>" or "\"Name\"
// <addr>" with the name as a phrase (encode_phrase: a quoted string when
// it holds a special such as a comma, encoded words outside ASCII), "<addr>"
// when there is no name, and "addr" or "addr (comment)" as they are (a
// comment outside ASCII as encoded words). Nothing when the text is not one
// mailbox: no address of a local part, "@" and a domain, or more than one,
// or text behind its ">".
std::optional<std::string> from_mailbox(const std::string& utf8, size_t used);

}  // namespace brantok
