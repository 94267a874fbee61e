// Quoted-printable (RFC 2045 6.7), both ways.
#pragma once

#include <string>

namespace brantok {

// The bytes a quoted-printable text stands for. "=XX" is the byte XX, "="
// at a line end joins the line to the next (a soft line break), white
// space at the end of a line is dropped; an "=" that starts no valid
// escape stays as it is. Line ends (LF or CR LF) are kept as they come.
std::string decode_quoted_printable(const std::string& text);

// Text with LF line ends as quoted-printable lines of at most 76
// characters, each ended by `eol`. Bytes outside printable ASCII, "=",
// white space before a line end and the "F" of a line beginning "From "
// (which an mbox reader would take for a separator) are escaped.
std::string encode_quoted_printable(const std::string& text, const char* eol = "\n");

}  // namespace brantok
