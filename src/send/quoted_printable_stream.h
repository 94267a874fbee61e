// The text part of a message with 8-bit text, encoded as quoted-printable
// (RFC 2045 6.7) piece by piece, however long the text: lines of at most
// 76 characters ending in CR LF, soft line breaks ("=" at the end) where a
// line of the text is longer.
#pragma once

#include <cstddef>
#include <string>

namespace brantok {

class QuotedPrintableStream {
public:
    // A line of the output holds at most this many characters, its soft
    // line break included.
    static constexpr size_t kLineMax = 76;

    // Encodes the next `n` bytes of the text and appends what is complete
    // to `out`. A line of the text ends at CR LF or at an LF alone; a CR
    // alone is a character of the text ("=0D"). Bytes outside printable
    // ASCII, "=", and a blank or tab at the end of a line are escaped; the
    // bytes of a UTF-8 character stay on one line.
    void add(const char* data, size_t n, std::string& out);
    // The piece added last ended a text: a CR at its end is a character,
    // not the first half of a CR LF that the next piece might begin with.
    void end_piece(std::string& out);
    // Ends the output: a last line without a line end gets a soft line
    // break, so that decoding adds none.
    void finish(std::string& out);

private:
    void put(const char* encoded, size_t n, std::string& out);
    void line_end(std::string& out);

    std::string line_;  // the encoded characters of the line being made
    bool cr_ = false;   // the last byte added was a CR
};

}  // namespace brantok
