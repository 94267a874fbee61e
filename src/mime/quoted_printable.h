// Quoted-printable (RFC 2045 6.7), both ways, for texts that come in
// pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brantok {

// The bytes a quoted-printable text stands for. "=XX" is the byte XX, "="
// at a line end joins the line to the next (a soft line break), white
// space at the end of a line is dropped; an "=" that starts no valid
// escape stays as it is. Line ends (LF or CR LF) are kept as they come.
// An escape or a soft line break cut between two pieces decodes as if the
// line were whole.
class QuotedPrintableDecoder {
public:
    // The next piece.
    void feed(std::string_view piece, std::string& out);
    // The text has ended.
    void finish(std::string& out);

private:
    std::string held_;  // the end of a line not yet decided: "=" or "=X", then white space
    size_t white_ = 0;  // the white space at the end of held_
};

// A whole text decoded at once.
std::string decode_quoted_printable(const std::string& text);

// A text encoded piece by piece, however long: lines of at most 76
// characters, each ended by `eol`, soft line breaks ("=" at the end) where
// a line of the text is longer. A line of the text ends at CR LF or at an
// LF alone; a CR alone is a character of the text ("=0D"). Bytes outside
// printable ASCII, "=", and a blank or tab at the end of a line are
// escaped.
class QuotedPrintableEncoder {
public:
    // A line of the output holds at most this many characters, its soft
    // line break included.
    static constexpr size_t kLineMax = 76;

    struct Options {
        const char* eol = "\r\n";
        // the bytes of a UTF-8 character stay on one line
        bool utf8 = true;
        // the "F" of "From " at the start of a line is escaped (an mbox
        // reader would take the line for a separator)
        bool escape_from = false;
        // the text of an mbox: LF line ends, a code page's bytes, no line
        // that begins "From "
        static Options mbox() { return Options{"\n", false, true}; }
    };
    QuotedPrintableEncoder() : QuotedPrintableEncoder(Options()) {}
    explicit QuotedPrintableEncoder(Options options) : options_(options) {}

    // Encodes the next `n` bytes of the text and appends what is complete
    // to `out`.
    void add(const char* data, size_t n, std::string& out);
    // The piece added last ended a text: a CR at its end is a character,
    // not the first half of a CR LF that the next piece might begin with.
    void end_piece(std::string& out);
    // Ends the output: a last line without a line end gets a soft line
    // break, so that decoding adds none.
    void finish(std::string& out);

private:
    void byte(unsigned char c, std::string& out);
    void put(const char* encoded, size_t n, std::string& out);
    void soft_break(std::string& out);
    void line_end(std::string& out);
    void release_from(std::string& out);

    Options options_;
    std::string line_;  // the encoded characters of the line being made
    bool cr_ = false;   // the last byte added was a CR
    size_t from_ = 0;   // bytes of "From " held at the start of a line
};

}  // namespace brantok
