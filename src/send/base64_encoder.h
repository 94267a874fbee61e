// Attachments as base64 part bodies: one line of at most 72 characters
// and CR LF per 54 bytes of the file, the last line shorter and padded
// with "=" as the file's length asks. Whole lines go through the vector
// kernel where the processor has one; it writes the same characters as
// the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/base64_simd.h"

namespace brantok {

class DosFile;
class SpoolWriter;

class Base64Encoder {
public:
    // Bytes encoded into one line.
    static constexpr size_t kLineBytes = 54;
    // Lines encoded from one read of the file: 110592 bytes, a whole
    // number of 4 KiB pages, so that every read goes straight to the file.
    static constexpr size_t kLinesPerBlock = 2048;
    static constexpr size_t kBlockBytes = kLineBytes * kLinesPerBlock;
    // 72 characters and CR LF.
    static constexpr size_t kLineChars = 72 + 2;

    // Base64Kernel::Scalar keeps to the scalar code.
    explicit Base64Encoder(Base64Kernel kernel = Base64Kernel::Fastest);

    // Writes what `in` holds from its position to its end, base64-encoded,
    // to `out`, a block of the file at a time. An empty file writes
    // nothing. A read error is left in `in` for the caller to report.
    void encode(DosFile& in, SpoolWriter& out);

    // Encodes `n` bytes into `out` as lines: one full line per 54 bytes,
    // then a last line for the rest, if any. `out` has room for
    // encoded_size(n) characters; returns that number.
    static size_t encode_lines(const uint8_t* in, size_t n, char* out,
                               Base64Kernel kernel = Base64Kernel::Fastest);
    static size_t encoded_size(size_t n);

private:
    Base64Kernel kernel_;
    std::vector<uint8_t> in_;
    std::vector<char> out_;
};

}  // namespace brantok
