#include "receive/base64_decoder.h"

#include <array>
#include <cstring>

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

inline int8_t value_of(char c) {
    return kDecode[static_cast<unsigned char>(c)];
}

// One group of four characters, of which a 0x00 stands for the end of the
// text: Decoded with its three bytes, or Ended with the bytes before the
// "=", or Stopped with none.
Base64Decoder::Result decode_group(const char g[4], uint8_t* out, size_t* n) {
    uint8_t b[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        int8_t x = value_of(g[k]);
        if (x == kPad) {
            // "=" at place 2 ends with one byte, at place 3 with two
            for (int j = 0; j + 1 < k; ++j) out[(*n)++] = b[j];
            return Base64Decoder::Ended;
        }
        if (x < 0) return Base64Decoder::Stopped;  // also the end of the text
        uint8_t v = static_cast<uint8_t>(x);
        switch (k) {
        case 0: b[0] = static_cast<uint8_t>(v << 2); break;
        case 1:
            b[0] |= static_cast<uint8_t>(v >> 4);
            b[1] = static_cast<uint8_t>(v << 4);
            break;
        case 2:
            b[1] |= static_cast<uint8_t>(v >> 2);
            b[2] = static_cast<uint8_t>(v << 6);
            break;
        case 3: b[2] |= v; break;
        }
    }
    std::memcpy(out + *n, b, 3);
    *n += 3;
    return Base64Decoder::Decoded;
}

}  // namespace

void Base64Decoder::set_carry(std::string_view chars) {
    carry_len_ = chars.size() < kMaxCarry ? chars.size() : kMaxCarry;
    std::memcpy(carry_, chars.data(), carry_len_);
}

Base64Decoder::Result Base64Decoder::decode_line(std::string_view line, uint8_t* out, size_t* written) {
    size_t n = 0;
    *written = 0;
    size_t pos = 0;  // in `line`
    size_t carried = carry_len_;
    carry_len_ = 0;
    if (carried > 0 || line.empty()) {
        // the group that the carry begins (the last call: the only one)
        size_t need = 4 - carried;
        if (!line.empty() && line.size() < need) {
            std::memcpy(carry_ + carried, line.data(), line.size());
            carry_len_ = carried + line.size();
            return Decoded;
        }
        char g[4] = {0, 0, 0, 0};
        std::memcpy(g, carry_, carried);
        std::memcpy(g + carried, line.data(), line.size() < need ? line.size() : need);
        Result r = decode_group(g, out, &n);
        *written = n;
        if (r != Decoded || line.empty()) return r;
        pos = need;
    }
    const char* s = line.data() + pos;
    size_t left = line.size() - pos;
    uint8_t* o = out + n;
    while (left >= 4) {
        int a = value_of(s[0]), b = value_of(s[1]), c = value_of(s[2]), d = value_of(s[3]);
        if ((a | b | c | d) < 0) {
            size_t k = static_cast<size_t>(o - out);
            Result r = decode_group(s, out, &k);
            *written = k;
            return r;  // never Decoded: the group holds a character outside the alphabet
        }
        o[0] = static_cast<uint8_t>(a << 2 | b >> 4);
        o[1] = static_cast<uint8_t>(b << 4 | c >> 2);
        o[2] = static_cast<uint8_t>(c << 6 | d);
        o += 3;
        s += 4;
        left -= 4;
    }
    // one to three characters left: they start the next line's first group
    std::memcpy(carry_, s, left);
    carry_len_ = left;
    *written = static_cast<size_t>(o - out);
    return Decoded;
}

size_t Base64Decoder::finish(uint8_t* out) {
    if (carry_len_ == 0) return 0;
    size_t n = 0;
    decode_line(std::string_view(), out, &n);
    return n;
}

}  // namespace brantok
