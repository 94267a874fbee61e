// Quoted-printable (RFC 2045 6.7), both ways.
#pragma once

#include <string>
#include <string_view>

namespace brantok {

// The bytes a quoted-printable text stands for. "=XX" is the byte XX, "="
// at a line end joins the line to the next (a soft line break), white
// space at the end of a line is dropped; an "=" that starts no valid
// escape stays as it is. Line ends (LF or CR LF) are kept as they come.
std::string decode_quoted_printable(const std::string& text);

// The same for a text that arrives in pieces (a line longer than a piece
// comes as several): an escape or a soft line break cut between two pieces
// decodes as if the line were whole.
class QuotedPrintableDecoder {
public:
    // The next piece; it ends its line when it ends with LF.
    void feed(std::string_view piece, std::string& out);
    // The text has ended.
    void finish(std::string& out);

private:
    std::string held_;  // the end of a line not yet decided: white space, "=", "=X"
};

// Text with LF line ends as quoted-printable lines of at most 76
// characters, each ended by `eol`. Bytes outside printable ASCII, "=",
// white space before a line end and the "F" of a line beginning "From "
// (which an mbox reader would take for a separator) are escaped.
std::string encode_quoted_printable(const std::string& text, const char* eol = "\n");

}  // namespace brantok
