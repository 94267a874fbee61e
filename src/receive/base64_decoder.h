// The data lines of a base64 part, decoded with the RFC 2045 alphabet.
//
// Characters outside the alphabet (blanks, a stray "-", bytes above 0x7F)
// are ignored, as RFC 2045 6.8 asks. A group of four characters that a
// line leaves incomplete is carried to the next line. An "=" ends the data,
// with the whole bytes that its group holds so far (two characters give one
// byte, three give two). When the data ends without an "=", the carry gives
// its whole bytes the same way.
//
// Runs of whole groups with nothing but the alphabet go through the vector
// kernel where the processor has one; it gives the same bytes as the
// scalar code, which does everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/base64_simd.h"

namespace brantok {

class Base64Decoder {
public:
    enum Result {
        Decoded = 0,  // the line is decoded; an incomplete last group is carried
        Ended = 1,    // an "=" ended the data
    };

    // Room that decode_line may fill for a line of `length` characters.
    static constexpr size_t max_output(size_t length) { return (length + kMaxCarry) / 4 * 3 + 3; }

    // Base64Kernel::Scalar keeps to the scalar code.
    explicit Base64Decoder(Base64Kernel kernel = Base64Kernel::Fastest)
        : vector_(kernel == Base64Kernel::Fastest && base64_vector_available()) {}

    // Decodes the carry followed by `line` into `out` (max_output bytes of
    // room); `*written` receives the number of bytes. An empty line is the
    // last call of a part: the carry gives its whole bytes. Nothing is
    // carried on after an Ended line.
    Result decode_line(std::string_view line, uint8_t* out, size_t* written);

    // Decodes the plain data lines at the start of `lines` at once: each
    // begins with a character of the alphabet and ends with an LF at most
    // `max_line` characters after its start (its LF and a CR before it
    // count). Gives the same bytes, result and carry as decode_line on each
    // line in turn (what stands outside the alphabet, the line end too, is
    // ignored); stops before the first line that is not such a line or that
    // `lines` does not hold whole, and after the line whose "=" ends the
    // data. `*used` receives the number of characters of the lines taken.
    // `out` has max_output(lines.size()) bytes of room.
    Result decode_lines(std::string_view lines, size_t max_line, uint8_t* out, size_t* written, size_t* used);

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
    // decode_line of a line that is not empty; returns where the "=" that
    // ends the data stands, or nullptr.
    const unsigned char* decode(const unsigned char* s, size_t left, uint8_t* out, size_t* written);

    bool vector_;

    char carry_[kMaxCarry + 1] = {};  // a fourth place while a group completes
    size_t carry_len_ = 0;
};

}  // namespace brantok
