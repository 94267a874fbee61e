/*
 * Reads a real-mode memory image and passes service requests to a handler. Far pointers become
 * 20-bit linear addresses, while vectors are read from the table directly; both paths end in
 * peek_linear(), where an address beyond the image reads as 0.
 */
#include "run/system_manager.h"

#include <utility>

namespace brantok {

namespace {

uint32_t linear(uint16_t segment, uint16_t offset) {
    // real mode: segment * 16 + offset, wrapping at 1 MiB as on an 8086
    return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

}  // namespace

SystemManager::SystemManager(std::vector<uint8_t> memory, std::function<uint32_t(uint16_t)> service)
    : memory_(std::move(memory)), service_(std::move(service)) {}

uint8_t SystemManager::peek_linear(uint32_t addr) const {
    return addr < memory_.size() ? memory_[addr] : 0;
}

uint32_t SystemManager::vector(int n) const {
    // A vector takes four bytes: n = 0x7E is read from 0x1F8 to 0x1FB.
    uint32_t at = kInterruptVectorTable + static_cast<uint32_t>(n) * 4;
    uint32_t off = peek_linear(at) | (peek_linear(at + 1) << 8);
    uint32_t seg = peek_linear(at + 2) | (peek_linear(at + 3) << 8);
    return (seg << 16) | off;
}

uint8_t SystemManager::peek(uint16_t segment, uint16_t offset) const {
    return peek_linear(linear(segment, offset));
}

uint16_t SystemManager::peek16(uint16_t segment, uint16_t offset) const {
    // The cast keeps the high byte in the segment: after offset 0xFFFF comes 0.
    return static_cast<uint16_t>(peek(segment, offset) | (peek(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

uint32_t SystemManager::c_service2(uint16_t service) const {
    // Calling an empty std::function would throw.
    return service_ ? service_(service) : 0;
}

}  // namespace brantok
