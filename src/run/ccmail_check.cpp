/*
 * Finds cc:Mail's task record by its hotkey in the System Manager's task table and ends the run
 * when that record's state byte is nonzero. The table is reached through System Manager services,
 * so run() first has system_manager_present test both vectors.
 */
#include "run/ccmail_check.h"

#include <cstdint>
#include <cstdio>

#include "dos/fatal.h"
#include "run/system_manager.h"

namespace brantok {

namespace {

constexpr uint8_t kIret = 0xCF;
constexpr uint16_t kServiceTaskTable = 0x490D;
constexpr uint16_t kServiceTaskCount = 0x4F14;
constexpr uint16_t kCcMailHotkey = 0xBF00;
// a task record is 62 bytes; t_hotkey at 12 (16 bits), t_state at 28 (8)
constexpr uint16_t kTaskSize = 62;
constexpr uint16_t kHotkeyOffset = 12;
constexpr uint16_t kStateOffset = 28;

// A handler whose first byte is IRET returns at once and serves nothing, so it counts as absent,
// like a null vector.
bool vector_usable(const SystemManager& sm, int n) {
    uint32_t v = sm.vector(n);
    if (v == 0) return false;
    auto seg = static_cast<uint16_t>(v >> 16);
    auto off = static_cast<uint16_t>(v);
    return sm.peek(seg, off) != kIret;
}

}  // namespace

bool system_manager_present(const SystemManager& sm) {
    return vector_usable(sm, 0x7E) && vector_usable(sm, 0x7F);
}

void check_ccmail(const SystemManager& sm) {
    uint32_t task_table = sm.c_service2(kServiceTaskTable);
    auto seg = static_cast<uint16_t>(task_table >> 16);
    auto base = static_cast<uint16_t>(task_table);
    int index = -1;
    for (int i = 0; static_cast<int16_t>(sm.c_service2(kServiceTaskCount)) > i; ++i) {
        // Offsets wrap at 16 bits within the table's segment; for i = 2 the hotkey is read at base
        // + 124 + 12 = base + 136.
        auto at = static_cast<uint16_t>(base + kTaskSize * i + kHotkeyOffset);
        // The scan goes on after a match, so of several records with this hotkey the last one
        // counts.
        if (sm.peek16(seg, at) == kCcMailHotkey) index = i;
    }
    // Also taken when the task count is zero or negative, as the loop then reads no record.
    if (index == -1) return;
    auto state_at = static_cast<uint16_t>(base + kTaskSize * index + kStateOffset);
    if (sm.peek(seg, state_at) == 0) return;
    std::fputs("ccMail must be closed for BRANTOK to work properly\n", stdout);
    fatal(255, stdout, "Aborting.");
}

}  // namespace brantok
