// Base64 with the RFC 2045 alphabet, both ways.
//
// The decoder takes the data lines of a base64 part. Characters outside
// the alphabet (blanks, a stray "-", bytes above 0x7F) are ignored, as RFC
// 2045 6.8 asks. A group of four characters that a line leaves incomplete
// is carried to the next line. An "=" ends the data, with the whole bytes
// that its group holds so far (two characters give one byte, three give
// two). When the data ends without an "=", the carry gives its whole bytes
// the same way.
//
// The encoder writes part bodies: one line per `line_bytes` bytes of the
// file (a multiple of 3), the last line shorter and padded with "=" as the
// file's length asks.
//
// Runs of whole groups (of lines, encoding) go through the vector kernel
// where the processor has one; it gives the same bytes as the scalar code,
// which does everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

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

class DosFile;

class Base64Encoder {
public:
    // Bytes encoded into one line of an outgoing message: 72 characters.
    static constexpr size_t kLineBytes = 54;
    // Lines encoded from one read of the file: with 54-byte lines 110592
    // bytes, a whole number of 4 KiB pages, so that every read goes
    // straight to the file.
    static constexpr size_t kLinesPerBlock = 2048;
    static constexpr size_t kBlockBytes = kLineBytes * kLinesPerBlock;
    // 72 characters and CR LF.
    static constexpr size_t kLineChars = 72 + 2;

    // What the encoded lines go to, a block at a time.
    using Sink = std::function<void(const char* data, size_t n)>;

    // Lines of `line_bytes` bytes (a multiple of 3, at most 57), each ended
    // by CR LF, or by LF alone unless `crlf`. Base64Kernel::Scalar keeps to
    // the scalar code.
    explicit Base64Encoder(size_t line_bytes = kLineBytes, bool crlf = true,
                           Base64Kernel kernel = Base64Kernel::Fastest);

    // Writes what `in` holds from its position to its end, base64-encoded,
    // to `out`, a block of the file at a time. An empty file writes
    // nothing. A read error is left in `in` for the caller to report.
    void encode(DosFile& in, const Sink& out);

    // Encodes `n` bytes into `out` as lines of 54 bytes ended by CR LF:
    // one full line per 54 bytes, then a last line for the rest, if any.
    // `out` has room for encoded_size(n) characters; returns that number.
    static size_t encode_lines(const uint8_t* in, size_t n, char* out,
                               Base64Kernel kernel = Base64Kernel::Fastest);
    static size_t encoded_size(size_t n);

private:
    size_t line_bytes_;
    bool crlf_;
    Base64Kernel kernel_;
    std::vector<uint8_t> in_;
    std::vector<char> out_;
};

}  // namespace brantok
