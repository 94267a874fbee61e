// Parameters of MIME header fields: `attachment; filename="notes.txt"`.
#pragma once

#include <optional>
#include <string>

#include "util/charset.h"

namespace brantok {

// The value of the parameter `name` (letter case ignored) in the text of a
// header field behind its name: quoted (backslash escapes undone) or a
// bare token; the RFC 2231 forms `name*=charset'lang'%XX` and the
// continuations `name*0=`, `name*0*=`, `name*1*=` ... joined and decoded
// into the code page (an extended value wins over a plain one). A value
// that names no charset is read as today's mailers write it: raw UTF-8 and
// encoded words in it (name="=?utf-8?q?...?=") are converted into the
// code page too.
// Nothing when the field has no such parameter.
std::optional<std::string> parameter_value(const std::string& field, const std::string& name, const CodePage& codepage);
// The same; with no code page (nullptr) the bytes of an RFC 2231 value
// stay in their charset.
std::optional<std::string> parameter_value(const std::string& field, const std::string& name, const CodePage* codepage);

// "Name" unquoted: the quotes go and each backslash escape gives the
// character it escapes. A text that is not one quoted string stays.
std::string unquoted(const std::string& phrase);

// A parameter as it goes out: name="value" ('"' and '\\' escaped) when the
// value is printable ASCII, else the RFC 2231 form name*=UTF-8''%XX... (the
// value's `charset`); a value of that form too long for one line (a name
// of 255 characters outside ASCII is some 1,500) as the continuations
// name*0*=UTF-8''%XX...; name*1*=%XX... of at most 60 characters each,
// separated by `fold` (a line end and white space). The bytes of a UTF-8
// character stay in one piece.
std::string encode_parameter(const std::string& name, const std::string& value, const std::string& fold = "\r\n\t",
                             const std::string& charset = "UTF-8");

}  // namespace brantok
