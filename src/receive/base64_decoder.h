// The data lines of a base64 part, decoded with the RFC 2045 alphabet.
//
// A group of four characters that a line leaves incomplete is carried to
// the next line. An "=" ends the data (at the third place of a group with
// one byte, at the fourth with two); a character outside the alphabet ends
// what its line gives (the complete groups before it count). The carry of
// the last line is decoded when the data ends without an "=".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brantok {

class Base64Decoder {
public:
    enum Result {
        Decoded = 0,  // the line is decoded; an incomplete last group is carried
        Stopped = 1,  // a character that is no base64 data ended the line
        Ended = 2,    // an "=" ended the data
    };

    // Room that decode_line may fill for a line of `length` characters.
    static constexpr size_t max_output(size_t length) { return (length + kMaxCarry) / 4 * 3 + 3; }

    // Decodes the carry followed by `line` into `out` (max_output bytes of
    // room); `*written` receives the number of bytes. An empty line is the
    // last call of a part: the carry is decoded as far as an "=" allows.
    // Nothing is carried on after a Stopped or Ended line.
    Result decode_line(std::string_view line, uint8_t* out, size_t* written);

    // The data has ended without "=": whatever the carry holds is decoded
    // as far as it goes (bytes only when it holds an "="). Returns the
    // number of bytes written to `out` (at most 3).
    size_t finish(uint8_t* out);

    // The characters carried into the next line (at most three).
    std::string_view carry() const { return std::string_view(carry_, carry_len_); }
    void set_carry(std::string_view chars);
    void reset() { carry_len_ = 0; }

private:
    static constexpr size_t kMaxCarry = 3;
    char carry_[kMaxCarry] = {};
    size_t carry_len_ = 0;
};

}  // namespace brantok
