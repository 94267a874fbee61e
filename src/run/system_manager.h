// The HP System Manager as this program sees it: the real-mode interrupt
// vector table, the memory that vectors and far pointers reach, and the
// service interrupt 0x7E (c_service2).
//
// No System Manager exists on the machines this program runs on today, so
// a default SystemManager has an empty (all-zero) memory: every vector is
// null, the presence test fails and the cc:Mail check is skipped. Tests
// make one with a memory image and a service function of their own to run
// the real checks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace brantok {

// Linear address of the interrupt vector table (0000:0000).
constexpr uint32_t kInterruptVectorTable = 0;

class SystemManager {
public:
    // None resident.
    SystemManager() = default;
    // A memory image of up to 1 MiB (linear addresses) and the service
    // handler.
    SystemManager(std::vector<uint8_t> memory, std::function<uint32_t(uint16_t)> service);

    // The 32-bit far pointer (segment in the high word, offset in the low
    // word) stored in interrupt vector n.
    uint32_t vector(int n) const;
    // One byte of real-mode memory at segment:offset.
    uint8_t peek(uint16_t segment, uint16_t offset) const;
    // A 16-bit little-endian word at segment:offset.
    uint16_t peek16(uint16_t segment, uint16_t offset) const;
    // Raises interrupt 0x7E with `service` in AX; returns DX:AX.
    uint32_t c_service2(uint16_t service) const;

private:
    uint8_t peek_linear(uint32_t addr) const;

    std::vector<uint8_t> memory_;
    std::function<uint32_t(uint16_t)> service_;
};

}  // namespace brantok
