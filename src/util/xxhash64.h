// XXH64, a fast 64-bit hash of a byte stream (seed 0), fed in pieces of
// any size: the pieces give the digest of their concatenation. Not a
// cryptographic hash: two different texts meet by accident with a
// chance of about one in 2^64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brantok {

class Xxh64 {
public:
    Xxh64();
    void update(const void* data, size_t n);
    // The digest of every byte fed so far; more may be fed after it.
    uint64_t digest() const;
    // Bytes fed so far.
    uint64_t length() const { return length_; }

private:
    uint64_t acc_[4];
    uint64_t length_ = 0;
    unsigned char stripe_[32];  // the bytes of an unfinished stripe
    size_t held_ = 0;
};

}  // namespace brantok
