/*
 * Answers memory reads and service calls from one process-wide layer, empty until an install
 * replaces both its parts; nothing here locks it.
 */
#include "sysmgr/sysmgr.h"

#include <utility>

namespace brantok {

namespace {

struct Layer {
    std::vector<uint8_t> memory;
    std::function<uint32_t(uint16_t)> service;
};

Layer& layer() {
    static Layer l;
    return l;
}

// An address past the image's end reads as 0, so a short image needs no padding.
uint8_t peek_linear(uint32_t addr) {
    const auto& m = layer().memory;
    return addr < m.size() ? m[addr] : 0;
}

uint32_t linear(uint16_t segment, uint16_t offset) {
    // real mode: segment * 16 + offset, wrapping at 1 MiB as on an 8086
    return ((static_cast<uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

}  // namespace

uint32_t sysmgr_vector(int n) {
    // Each vector takes four bytes: n = 0x7E is read from 0x1F8 to 0x1FB, offset word first.
    uint32_t at = IntVectors + static_cast<uint32_t>(n) * 4;
    uint32_t off = peek_linear(at) | (peek_linear(at + 1) << 8);
    uint32_t seg = peek_linear(at + 2) | (peek_linear(at + 3) << 8);
    return (seg << 16) | off;
}

uint8_t sysmgr_peek(uint16_t segment, uint16_t offset) {
    return peek_linear(linear(segment, offset));
}

uint16_t sysmgr_peek16(uint16_t segment, uint16_t offset) {
    // The offset wraps within its segment: at 0xFFFF the high byte comes from offset 0.
    return static_cast<uint16_t>(sysmgr_peek(segment, offset) |
                                 (sysmgr_peek(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

uint32_t c_service2(uint16_t service) {
    // Calling an empty std::function would throw, so without a handler the result is 0.
    return layer().service ? layer().service(service) : 0;
}

void sysmgr_install(std::vector<uint8_t> memory, std::function<uint32_t(uint16_t)> service) {
    layer().memory = std::move(memory);
    layer().service = std::move(service);
}

void sysmgr_uninstall() {
    layer() = Layer{};
}

}  // namespace brantok
