// The data lines of a base64 part, decoded with the RFC 2045 alphabet.
//
// Characters outside the alphabet (blanks, a stray "-", bytes above 0x7F)
// are ignored, as RFC 2045 6.8 asks. A group of four characters that a
// line leaves incomplete is carried to the next line. An "=" ends the data,
// with the whole bytes that its group holds so far (two characters give one
// byte, three give two). When the data ends without an "=", the carry gives
// its whole bytes the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brantok {

class Base64Decoder {
public:
    enum Result {
        Decoded = 0,  // the line is decoded; an incomplete last group is carried
        Ended = 1,    // an "=" ended the data
    };

    // Room that decode_line may fill for a line of `length` characters.
    static constexpr size_t max_output(size_t length) { return (length + kMaxCarry) / 4 * 3 + 3; }

    // Decodes the carry followed by `line` into `out` (max_output bytes of
    // room); `*written` receives the number of bytes. An empty line is the
    // last call of a part: the carry gives its whole bytes. Nothing is
    // carried on after an Ended line.
    Result decode_line(std::string_view line, uint8_t* out, size_t* written);

    // The data has ended without "=": the carry gives its whole bytes.
    // Returns the number of bytes written to `out` (at most 2).
    size_t finish(uint8_t* out);

    // The characters carried into the next line (at most three, all of the
    // alphabet).
    std::string_view carry() const { return std::string_view(carry_, carry_len_); }
    void reset() { carry_len_ = 0; }

private:
    static constexpr size_t kMaxCarry = 3;
    size_t take_partial_group(uint8_t* out);

    char carry_[kMaxCarry + 1] = {};  // a fourth place while a group completes
    size_t carry_len_ = 0;
};

}  // namespace brantok
