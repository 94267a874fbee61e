#include "mime/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/dos.h"

namespace brantok {

namespace {

constexpr int8_t kNoData = -1;
constexpr int8_t kPad = -2;  // "="

constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (int8_t& x : t) x = kNoData;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<int8_t>(i);
        t['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    t['='] = kPad;
    return t;
}

constexpr std::array<int8_t, 256> kDecode = make_table();

// For whole groups: the value of a character at each place of a group,
// already in its place of the 24 bits; a character that is no data (the
// "=" too) sets bit 24.
constexpr uint32_t kNotData = 1u << 24;
struct PlaceTables {
    uint32_t at[4][256];
};
constexpr PlaceTables make_place_tables() {
    PlaceTables t{};
    for (int c = 0; c < 256; ++c) {
        int8_t v = kDecode[static_cast<size_t>(c)];
        for (int k = 0; k < 4; ++k)
            t.at[k][c] = v < 0 ? kNotData : static_cast<uint32_t>(v) << (18 - 6 * k);
    }
    return t;
}
constexpr PlaceTables kPlaces = make_place_tables();

inline uint32_t group_bits(const unsigned char* s) {
    return kPlaces.at[0][s[0]] | kPlaces.at[1][s[1]] | kPlaces.at[2][s[2]] | kPlaces.at[3][s[3]];
}

inline void put_group(uint8_t* o, uint32_t x) {
    o[0] = static_cast<uint8_t>(x >> 16);
    o[1] = static_cast<uint8_t>(x >> 8);
    o[2] = static_cast<uint8_t>(x);
}

// Six bytes in one store of eight: the room of max_output holds the two
// behind them.
inline void put_two_groups(uint8_t* o, uint32_t x, uint32_t y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t both = __builtin_bswap64((static_cast<uint64_t>(x) << 40) | (static_cast<uint64_t>(y) << 16));
    std::memcpy(o, &both, 8);
#else
    put_group(o, x);
    put_group(o + 3, y);
#endif
}

}  // namespace

// The whole bytes of the incomplete group in the carry: two characters
// give one byte, three give two, one gives none. The carry is emptied.
size_t Base64Decoder::take_partial_group(uint8_t* out) {
    size_t k = carry_len_;
    carry_len_ = 0;
    if (k < 2) return 0;
    uint32_t x = 0;
    for (size_t i = 0; i < k; ++i) x |= kPlaces.at[i][static_cast<unsigned char>(carry_[i])];
    out[0] = static_cast<uint8_t>(x >> 16);
    if (k == 3) out[1] = static_cast<uint8_t>(x >> 8);
    return k - 1;
}

Base64Decoder::Result Base64Decoder::decode_line(std::string_view line, uint8_t* out, size_t* written) {
    if (line.empty()) {
        // the last call of a part
        *written = take_partial_group(out);
        return Decoded;
    }
    const unsigned char* s = reinterpret_cast<const unsigned char*>(line.data());
    size_t left = line.size();
    if (vector_ && carry_len_ == 0 && left >= 32) {
        // the common line, all of it whole groups of the alphabet, in the
        // vector kernel alone
        size_t done = base64_decode_vector(s, left, out);
        if (done == left) {
            *written = done / 4 * 3;
            return Decoded;
        }
        s += done;
        left -= done;
        size_t n = 0;
        const unsigned char* pad = decode(s, left, out + done / 4 * 3, &n);
        *written = done / 4 * 3 + n;
        return pad ? Ended : Decoded;
    }
    return decode(s, left, out, written) ? Ended : Decoded;
}

Base64Decoder::Result Base64Decoder::decode_lines(std::string_view lines, size_t max_line, uint8_t* out,
                                                  size_t* written, size_t* used) {
    const unsigned char* const begin = reinterpret_cast<const unsigned char*>(lines.data());
    const unsigned char* const end = begin + lines.size();
    const unsigned char* s = begin;
    uint8_t* o = out;
    // the lines of a part are nearly all as long as the one before: a line
    // of that many characters of the alphabet followed by the same line end
    // goes through the vector kernel alone, without looking for its LF
    size_t same = 0;  // characters of the alphabet in the last line, 0: no guess
    bool same_cr = false;
    Result result = Decoded;
    while (s < end && kDecode[*s] >= 0) {
        if (same > 0 && carry_len_ == 0 && static_cast<size_t>(end - s) > same + same_cr &&
            s[same + same_cr] == '\n' && (!same_cr || s[same] == '\r') &&
            base64_decode_vector(s, same, o) == same) {
            o += same / 4 * 3;
            s += same + same_cr + 1;
            continue;
        }
        const void* found = std::memchr(s, '\n', std::min(static_cast<size_t>(end - s), max_line));
        if (!found) break;  // longer than a line may be, or not held whole
        const unsigned char* lf = static_cast<const unsigned char*>(found);
        size_t len = static_cast<size_t>(lf - s);
        size_t n = 0;
        result = decode_line(std::string_view(reinterpret_cast<const char*>(s), len), o, &n);
        o += n;
        s = lf + 1;
        if (result == Ended) break;
        same_cr = s[-2] == '\r';
        same = len - same_cr;
        if (!vector_ || same < 32 || same % 4 != 0) same = 0;
    }
    *written = static_cast<size_t>(o - out);
    *used = static_cast<size_t>(s - begin);
    return result;
}

const unsigned char* Base64Decoder::decode(const unsigned char* s, size_t left, uint8_t* out, size_t* written) {
    uint8_t* o = out;
    for (;;) {
        if (carry_len_ == 0) {
            // whole groups: 32 characters at a step through the vector
            // kernel, then two groups at a time, while every character is
            // data
            if (vector_ && left >= 32) {
                size_t done = base64_decode_vector(s, left, o);
                o += done / 4 * 3;
                s += done;
                left -= done;
            }
            while (left >= 8) {
                uint32_t x = group_bits(s), y = group_bits(s + 4);
                if ((x | y) & kNotData) break;
                put_two_groups(o, x, y);
                o += 6;
                s += 8;
                left -= 8;
            }
            while (left >= 4) {
                uint32_t x = group_bits(s);
                if (x & kNotData) break;
                put_group(o, x);
                o += 3;
                s += 4;
                left -= 4;
            }
        }
        if (left == 0) break;
        // one character at a time: the end of the line, a character outside
        // the alphabet or an "=" is near, or a group is carried
        unsigned char c = *s++;
        --left;
        int8_t v = kDecode[c];
        if (v == kNoData) continue;
        if (v == kPad) {
            o += take_partial_group(o);
            *written = static_cast<size_t>(o - out);
            return s - 1;
        }
        carry_[carry_len_++] = static_cast<char>(c);
        if (carry_len_ == 4) {
            put_group(o, group_bits(reinterpret_cast<const unsigned char*>(carry_)));
            o += 3;
            carry_len_ = 0;
        }
    }
    *written = static_cast<size_t>(o - out);
    return nullptr;
}

size_t Base64Decoder::finish(uint8_t* out) {
    return take_partial_group(out);
}

}  // namespace brantok

namespace brantok {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: half of a 3-byte group each.
constexpr std::array<char, 2 * 4096> make_pairs() {
    std::array<char, 2 * 4096> t{};
    for (size_t v = 0; v < 4096; ++v) {
        t[2 * v] = kAlphabet[v >> 6];
        t[2 * v + 1] = kAlphabet[v & 0x3F];
    }
    return t;
}
constexpr std::array<char, 2 * 4096> kPairs = make_pairs();

// Four characters for three bytes.
inline void encode_group(const uint8_t* p, char* o) {
    uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
}

// The characters of 1 to 57 bytes, without a line end; returns how many.
size_t encode_line(const uint8_t* p, size_t t, char* o) {
    char* start = o;
    for (; t >= 3; t -= 3, p += 3, o += 4) encode_group(p, o);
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

// `n` bytes as lines of `line_bytes` bytes, each ended by CR LF or LF.
size_t encode_to_lines(const uint8_t* in, size_t n, char* out, size_t line_bytes, bool crlf, Base64Kernel kernel) {
    char* o = out;
    const size_t line_chars = line_bytes / 3 * 4 + (crlf ? 2 : 1);
    if (kernel == Base64Kernel::Fastest && base64_vector_available()) {
        size_t lines = n / line_bytes;
        base64_encode_lines_vector(in, lines, line_bytes, crlf, o);
        o += lines * line_chars;
        in += lines * line_bytes;
        n -= lines * line_bytes;
    }
    for (; n > 0; n -= std::min(n, line_bytes), in += line_bytes) {
        o += encode_line(in, std::min(n, line_bytes), o);
        if (crlf) *o++ = '\r';
        *o++ = '\n';
    }
    return static_cast<size_t>(o - out);
}

}  // namespace

Base64Encoder::Base64Encoder(size_t line_bytes, bool crlf, Base64Kernel kernel)
    : line_bytes_(line_bytes),
      crlf_(crlf),
      kernel_(kernel),
      in_(line_bytes * kLinesPerBlock),
      out_(kLinesPerBlock * (line_bytes / 3 * 4 + 2)) {}

size_t Base64Encoder::encoded_size(size_t n) {
    size_t rest = n % kLineBytes;
    return n / kLineBytes * kLineChars + (rest ? 4 * ((rest + 2) / 3) + 2 : 0);
}

size_t Base64Encoder::encode_lines(const uint8_t* in, size_t n, char* out, Base64Kernel kernel) {
    return encode_to_lines(in, n, out, kLineBytes, true, kernel);
}

void Base64Encoder::encode(DosFile& in, const Sink& out) {
    for (;;) {
        size_t got = in.read(in_.data(), in_.size());
        if (got == 0) break;  // the file ended with the previous block
        out(out_.data(), encode_to_lines(in_.data(), got, out_.data(), line_bytes_, crlf_, kernel_));
        if (got < in_.size()) break;  // a short block is the last one
    }
}

}  // namespace brantok
