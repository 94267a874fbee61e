// The HP System Manager as this program sees it: the real-mode interrupt
// vector table, the memory that vectors and far pointers reach, and the
// service interrupt 0x7E (c_service2).
//
// No System Manager exists on the machines this program runs on today, so
// the default layer has an empty (all-zero) memory: every vector is null,
// the presence test fails and the cc:Mail check is skipped. Tests install a
// memory image and a service function of their own to run the real checks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace brantok {

// Linear address of the interrupt vector table (0000:0000).
constexpr uint32_t IntVectors = 0;

// The 32-bit far pointer (segment in the high word, offset in the low word)
// stored in interrupt vector n.
uint32_t sysmgr_vector(int n);
// One byte of real-mode memory at segment:offset.
uint8_t sysmgr_peek(uint16_t segment, uint16_t offset);
// A 16-bit little-endian word at segment:offset.
uint16_t sysmgr_peek16(uint16_t segment, uint16_t offset);

// Raises interrupt 0x7E with `service` in AX; returns DX:AX.
uint32_t c_service2(uint16_t service);

// For tests: a memory image of up to 1 MiB (linear addresses) and the
// service handler. Passing empty values restores the default layer.
void sysmgr_install(std::vector<uint8_t> memory, std::function<uint32_t(uint16_t)> service);
void sysmgr_uninstall();

}  // namespace brantok
