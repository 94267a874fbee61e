// Vector kernels of base64 (RFC 2045 alphabet) for x86-64 processors with
// AVX2, chosen at run time. The scalar code of the decoder and the encoder
// stays the reference: these kernels only take over the runs they can do
// whole and leave everything else to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brantok {

// Which code a base64 coder runs: the vector kernels where the processor
// has them, or the scalar code alone (the reference the tests hold the
// vector kernels against).
enum class Base64Kernel { Fastest, Scalar };

// Whether the vector kernels run on this processor.
bool base64_vector_available();

// Decodes whole groups of four from `in` (`n` characters), 32 characters
// to 24 bytes at a step, while all 32 are of the alphabet (no "=", nothing
// outside it); the whole groups left after the steps, fewer than 32
// characters, go in one more step that overlaps the one before, when
// there is one. Stops before the first step that holds anything else;
// returns the number of characters decoded (a multiple of 4, 3/4 of it
// written to `out`, which is written no further). Only where
// base64_vector_available().
size_t base64_decode_vector(const unsigned char* in, size_t n, uint8_t* out);

// Encodes `lines` lines of `line_bytes` bytes each (a multiple of 3) from
// `in` to `out`: 4/3 of `line_bytes` characters and CR LF per line (LF
// alone unless `crlf`). Only where base64_vector_available().
void base64_encode_lines_vector(const uint8_t* in, size_t lines, size_t line_bytes, bool crlf, char* out);

}  // namespace brantok
