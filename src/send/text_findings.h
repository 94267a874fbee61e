// What a text (the message text, the signature) holds that decides how its
// part goes out: 7bit as it is, or quoted-printable; and whether it holds
// a given MIME boundary. The text is given piece by piece.
#pragma once

#include <cstddef>
#include <string>

namespace brantok {

class TextFindings {
public:
    // A line of a 7bit part holds at most this many characters.
    static constexpr size_t kLineMax = 998;

    // `boundary`: the text looked for ("" for none).
    explicit TextFindings(std::string boundary = std::string());

    void add(const char* data, size_t n);
    // The text has ended: a CR at its end stands alone.
    void end();

    bool has_8bit = false;
    bool bare_cr = false;    // a CR that no LF follows
    bool nul = false;        // a 0x00 byte
    bool long_line = false;  // a line of more than kLineMax characters (a CR LF or an LF ends one)
    bool holds_boundary = false;
    bool not_utf8 = false;   // an 8-bit byte outside a well-formed UTF-8 sequence (known at end())

    // What SMTP and a 7bit part do not carry: the text goes out in
    // quoted-printable.
    bool needs_encoding() const { return has_8bit || bare_cr || nul || long_line; }

private:
    void check_utf8(const char* data, size_t n);

    std::string boundary_;
    std::string tail_;  // the last bytes, fewer than the boundary, of what came before
    size_t line_ = 0;   // characters of the line so far
    bool cr_ = false;   // the byte before was a CR
    std::string utf8_tail_;  // the start of a UTF-8 sequence that the piece cut
};

}  // namespace brantok
