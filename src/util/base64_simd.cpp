#include "util/base64_simd.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brantok {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Four characters for three bytes.
inline void encode_group(const uint8_t* p, char* o) {
    uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 0x3F];
    o[2] = kAlphabet[(v >> 6) & 0x3F];
    o[3] = kAlphabet[v & 0x3F];
}

#if defined(__x86_64__)

// 32 characters, each of the alphabet, to 24 bytes. Returns false (and
// writes nothing) when one of them is not of the alphabet.
//
// A character is of the alphabet when the bit that its high nibble picks
// from one table is clear in the mask that its low nibble picks from the
// other. Its value is the character plus an offset that its high nibble
// picks ("/" having a row of its own).
__attribute__((target("avx2"))) inline bool decode_block(const unsigned char* in, uint8_t* out) {
    const __m256i lo_masks = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i hi_bits = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets = _mm256_setr_epi8(
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');

    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i hi = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
    __m256i lo = _mm256_and_si256(chars, nibble);
    // bytes above 0x7F have a high nibble of 8 to 15: their bit (0x10) is
    // set in every mask
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lo_masks, lo), _mm256_shuffle_epi8(hi_bits, hi))) return false;
    __m256i row = _mm256_add_epi8(hi, _mm256_cmpeq_epi8(chars, slash));  // "/" takes row 1
    __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, row));

    // four 6-bit values to 24 bits in each 32-bit word, then the three bytes
    // of every word in order, then the 12 bytes of each half together
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_shuffle_epi8(
        words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    return true;
}

__attribute__((target("avx2"))) size_t decode_avx2(const unsigned char* in, size_t n, uint8_t* out) {
    size_t done = 0;
    while (n - done >= 32) {
        if (!decode_block(in + done, out)) return done;
        done += 32;
        out += 24;
    }
    // the whole groups that are left: one more step that ends with them and
    // begins in the characters just decoded, which it decodes once more to
    // the same bytes
    size_t tail = (n - done) / 4 * 4;
    if (done >= 32 && tail > 0) {
        size_t back = 32 - tail;
        if (decode_block(in + done - back, out - back / 4 * 3)) done += tail;
    }
    return done;
}

// 24 bytes to 32 characters, reading no byte beyond the 24: the first
// twelve from a load at `in`, the second twelve from a load at in + 8.
__attribute__((target("avx2"))) inline void encode_block(const uint8_t* in, char* out) {
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    // the three bytes of every group into a 32-bit word: b1 b0 b2 b1
    __m256i groups = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14));
    // the four 6-bit values of every word, one to a byte
    __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                    _mm256_set1_epi32(0x04000040));
    __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                    _mm256_set1_epi32(0x01000010));
    __m256i values = _mm256_or_si256(ac, bd);
    // the character: the value plus the offset of its range of the alphabet
    // (0-25 "A", 26-51 "a", 52-61 "0", 62 "+", 63 "/")
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8(
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
        'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
}

__attribute__((target("avx2"))) void encode_lines_avx2(const uint8_t* in, size_t lines, size_t line_bytes,
                                                       bool crlf, char* out) {
    const size_t line_chars = line_bytes / 3 * 4;
    for (size_t l = 0; l < lines; ++l) {
        if (line_bytes >= 24) {
            size_t i = 0;
            for (; i + 24 <= line_bytes; i += 24) encode_block(in + i, out + i / 3 * 4);
            // the rest of the line: one more step that ends with it and
            // begins in the bytes just encoded, which it encodes once more to
            // the same characters
            if (i < line_bytes) {
                size_t last = line_bytes - 24;
                encode_block(in + last, out + last / 3 * 4);
            }
        } else {
            for (size_t i = 0; i < line_bytes; i += 3) encode_group(in + i, out + i / 3 * 4);
        }
        out += line_chars;
        if (crlf) *out++ = '\r';
        *out++ = '\n';
        in += line_bytes;
    }
}

#endif  // __x86_64__

}  // namespace

bool base64_vector_available() {
#if defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

size_t base64_decode_vector(const unsigned char* in, size_t n, uint8_t* out) {
#if defined(__x86_64__)
    return decode_avx2(in, n, out);
#else
    (void)in;
    (void)n;
    (void)out;
    return 0;
#endif
}

void base64_encode_lines_vector(const uint8_t* in, size_t lines, size_t line_bytes, bool crlf, char* out) {
#if defined(__x86_64__)
    encode_lines_avx2(in, lines, line_bytes, crlf, out);
#else
    for (size_t l = 0; l < lines; ++l) {
        for (size_t i = 0; i < line_bytes; i += 3, out += 4) encode_group(in + i, out);
        if (crlf) *out++ = '\r';
        *out++ = '\n';
        in += line_bytes;
    }
#endif
}

}  // namespace brantok
