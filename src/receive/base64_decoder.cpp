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
    if (carry_len_ > 0) std::memcpy(carry_, chars.data(), carry_len_);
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
        if (!line.empty()) std::memcpy(g + carried, line.data(), need);
        Result r = decode_group(g, out, &n);
        *written = n;
        if (r != Decoded || line.empty()) return r;
        pos = need;
    }
    const unsigned char* s = reinterpret_cast<const unsigned char*>(line.data()) + pos;
    size_t left = line.size() - pos;
    uint8_t* o = out + n;
    for (;;) {
        uint32_t x, y;
        if (left >= 8) {
            x = group_bits(s);
            y = group_bits(s + 4);
            if (((x | y) & kNotData) == 0) {
                put_two_groups(o, x, y);
                o += 6;
                s += 8;
                left -= 8;
                continue;
            }
        } else if (left >= 4) {
            x = group_bits(s);
            if ((x & kNotData) == 0) {
                put_group(o, x);
                o += 3;
                s += 4;
                left -= 4;
                continue;
            }
        } else {
            break;
        }
        // a group holds a character outside the alphabet or the "=": the
        // groups before it are whole
        if ((x & kNotData) == 0) {
            put_group(o, x);
            o += 3;
            s += 4;
        }
        size_t k = static_cast<size_t>(o - out);
        Result r = decode_group(reinterpret_cast<const char*>(s), out, &k);
        *written = k;
        return r;  // never Decoded
    }
    // one to three characters left: they start the next line's first group
    std::memcpy(carry_, reinterpret_cast<const char*>(s), left);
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
