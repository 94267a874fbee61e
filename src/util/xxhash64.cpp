/*
 * Hashes 32-byte stripes in four independent lanes. update() completes a held partial stripe
 * first, then runs over the whole stripes of the input and keeps the rest, so between calls held_
 * is below 32 and equals length_ modulo 32. digest() folds lanes, length and held bytes into a
 * local value and changes no member, which lets feeding continue.
 */
#include "util/xxhash64.h"

#include <cstring>

namespace brantok {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ULL;

uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// Reads little-endian on either path, so hosts of both byte orders give the same digest; p need
// not be aligned.
uint64_t le64(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, 8);  // one load
    return v;
#else
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
#endif
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t round(uint64_t acc, uint64_t input) {
    acc += input * kP2;
    acc = rotl(acc, 31);
    return acc * kP1;
}

uint64_t merge(uint64_t h, uint64_t acc) {
    h ^= round(0, acc);
    return h * kP1 + kP4;
}

void stripe(uint64_t acc[4], const unsigned char* p) {
    for (int i = 0; i < 4; ++i) acc[i] = round(acc[i], le64(p + 8 * i));
}

}  // namespace

Xxh64::Xxh64() : acc_{kP1 + kP2, kP2, 0, 0 - kP1} {}

void Xxh64::update(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    if (held_ > 0) {
        // With 20 bytes held and 50 new ones, 12 fill the stripe, 32 go straight through and 6 are
        // held.
        size_t take = n < 32 - held_ ? n : 32 - held_;
        std::memcpy(stripe_ + held_, p, take);
        held_ += take;
        p += take;
        n -= take;
        // Falling through would copy over the start of the stripe and lose the bytes held.
        if (held_ < 32) return;
        stripe(acc_, stripe_);
        held_ = 0;
    }
    // the four lanes in registers over the whole run of stripes
    uint64_t a[4] = {acc_[0], acc_[1], acc_[2], acc_[3]};
    for (; n >= 32; p += 32, n -= 32) stripe(a, p);
    for (int i = 0; i < 4; ++i) acc_[i] = a[i];
    std::memcpy(stripe_, p, n);
    held_ = n;
}

uint64_t Xxh64::digest() const {
    uint64_t h;
    if (length_ >= 32) {
        h = rotl(acc_[0], 1) + rotl(acc_[1], 7) + rotl(acc_[2], 12) + rotl(acc_[3], 18);
        for (uint64_t a : acc_) h = merge(h, a);
    } else {
        h = kP5;
    }
    h += length_;
    const unsigned char* p = stripe_;
    size_t n = held_;
    // 15 held bytes go in as one word of 8, one of 4 and three single bytes.
    for (; n >= 8; p += 8, n -= 8) {
        h ^= round(0, le64(p));
        h = rotl(h, 27) * kP1 + kP4;
    }
    if (n >= 4) {
        h ^= static_cast<uint64_t>(le32(p)) * kP1;
        h = rotl(h, 23) * kP2 + kP3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) {
        h ^= *p * kP5;
        h = rotl(h, 11) * kP1;
    }
    // Multiplication carries only upward; the shifts bring high bits down into the low ones.
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

}  // namespace brantok
