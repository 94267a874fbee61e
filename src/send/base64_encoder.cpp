/*
 * Turns a file into base64 lines ended by CR LF and hands them to the spool writer block by block.
 * Whole lines go through the vector routine or the pair table, and what is left over becomes a
 * shorter, padded line. Since each block is encoded on its own, a full block must hold whole
 * lines, or padding would land in the middle of the text.
 */
#include "send/base64_encoder.h"

#include <array>
#include <cstring>

#include "dos/dos.h"
#include "send/spool_writer.h"

namespace brantok {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: half of a 3-byte group each.
constexpr std::array<char, 2 * 4096> make_pairs() {
    std::array<char, 2 * 4096> t{};
    // The upper and lower six bits pick one character each: v = 65 gives 1 and 1, stored as "BB".
    for (size_t v = 0; v < 4096; ++v) {
        t[2 * v] = kAlphabet[v >> 6];
        t[2 * v + 1] = kAlphabet[v & 0x3F];
    }
    return t;
}
constexpr std::array<char, 2 * 4096> kPairs = make_pairs();

// Four characters for three bytes.
inline void encode_group(const uint8_t* p, char* o) {
    // The bytes 4D 61 6E split into 0x4D6 and 0x16E, which give "TW" and "Fu".
    uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
}

// The characters of 1 to 54 bytes, without a line end; returns how many.
size_t encode_line(const uint8_t* p, size_t t, char* o) {
    char* start = o;
    for (; t >= 3; t -= 3, p += 3, o += 4) encode_group(p, o);
    // The missing low bits are zero and '=' fills the group to four: a lone 4D becomes "TQ==".
    if (t == 1) {
        *o++ = kAlphabet[p[0] >> 2];
        *o++ = kAlphabet[(p[0] & 0x03) << 4];
        *o++ = '=';
        *o++ = '=';
    } else if (t == 2) {
        *o++ = kAlphabet[p[0] >> 2];
        *o++ = kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
        *o++ = kAlphabet[(p[1] & 0x0F) << 2];
        *o++ = '=';
    }
    return static_cast<size_t>(o - start);
}

}  // namespace

// The output buffer fits the text of a full block, as encode_lines() checks no bounds.
Base64Encoder::Base64Encoder(Base64Kernel kernel)
    : kernel_(kernel), in_(kBlockBytes), out_(encoded_size(kBlockBytes)) {}

size_t Base64Encoder::encoded_size(size_t n) {
    size_t rest = n % kLineBytes;
    // The rest is rounded up to whole groups, plus CR LF: 4 bytes take 2 * 4 + 2 = 10 characters.
    return n / kLineBytes * kLineChars + (rest ? 4 * ((rest + 2) / 3) + 2 : 0);
}

size_t Base64Encoder::encode_lines(const uint8_t* in, size_t n, char* out, Base64Kernel kernel) {
    char* o = out;
    // Without vector support, Fastest falls through to the table loop, which otherwise finds less
    // than a line left.
    if (kernel == Base64Kernel::Fastest && base64_vector_available()) {
        size_t lines = n / kLineBytes;
        base64_encode_lines_vector(in, lines, kLineBytes, o);
        o += lines * kLineChars;
        in += lines * kLineBytes;
        n -= lines * kLineBytes;
    }
    for (; n >= kLineBytes; n -= kLineBytes, in += kLineBytes) {
        // Steps by whole groups, so kLineBytes must be a multiple of 3.
        for (size_t g = 0; g < kLineBytes; g += 3, o += 4) encode_group(in + g, o);
        *o++ = '\r';
        *o++ = '\n';
    }
    if (n > 0) {
        o += encode_line(in, n, o);
        *o++ = '\r';
        *o++ = '\n';
    }
    return static_cast<size_t>(o - out);
}

void Base64Encoder::encode(DosFile& in, SpoolWriter& out) {
    for (;;) {
        size_t got = in.read(in_.data(), in_.size());
        if (got == 0) break;  // the file ended with the previous block
        size_t n = encode_lines(in_.data(), got, out_.data(), kernel_);
        out.raw(out_.data(), n);
        if (got < in_.size()) break;  // a short block is the last one
    }
}

}  // namespace brantok
