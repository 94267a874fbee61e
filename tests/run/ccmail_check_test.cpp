// The cc:Mail activity check against a System Manager made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "dos/fatal.h"
#include "run/ccmail_check.h"
#include "run/system_manager.h"
#include "store/coding.h"
#include "support/testutil.h"

using namespace brantok;
using namespace testutil;

namespace {

// A 1 MiB real-mode memory with the two vectors, their code, and a task
// table at 2000:0100.
struct FakeSysMgr {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1 << 20, 0);
    // The answer to service 0x4F14. task only raises it, so a test that wants a smaller or
    // negative count sets it after its task calls.
    int16_t count = 0;
    static constexpr uint16_t kTableSeg = 0x2000, kTableOff = 0x0100;

    // Each vector takes four bytes at n * 4, offset before segment: 0x7E lies at 0x1F8. The code
    // byte goes to the linear address, so 1000:0010 is mem[0x10010].
    void vector(int n, uint16_t seg, uint16_t off, uint8_t first_code_byte) {
        put_le16(&mem[n * 4], off);
        put_le16(&mem[n * 4 + 2], seg);
        mem[(seg << 4) + off] = first_code_byte;
    }
    // Sets both vectors to code whose first byte is not 0xCF, the IRET opcode that the refusal
    // cases use.
    void resident() {
        vector(0x7E, 0x1000, 0x0010, 0xFA);
        vector(0x7F, 0x1000, 0x0020, 0xFA);
    }
    void task(int i, uint16_t hotkey, uint8_t state) {
        // Records are 62 bytes apart. Record 1 starts at 0x2013E, with its hotkey at 0x2014A and
        // its state at 0x2015A.
        uint32_t at = (kTableSeg << 4) + kTableOff + 62 * i;
        put_le16(&mem[at + 12], hotkey);
        mem[at + 28] = state;
        if (i + 1 > count) count = static_cast<int16_t>(i + 1);
    }
    SystemManager make() const {
        // The callback keeps its own copy of count, so count must be final before make is called.
        int16_t n = count;
        return SystemManager(mem, [n](uint16_t service) -> uint32_t {
            // A far pointer packed with the segment in the high half: 0x20000100.
            if (service == 0x490D) return (uint32_t{kTableSeg} << 16) | kTableOff;
            // The cast keeps a negative count within 16 bits: -3 is returned as 0xFFFD, not
            // sign-extended to 32 bits.
            if (service == 0x4F14) return static_cast<uint16_t>(n);
            return 0;
        });
    }
};

TEST(SysMgr, AbsentByDefault) {
    EXPECT_FALSE(system_manager_present(SystemManager()));
}

TEST(SysMgr, PresenceNeedsBothVectorsAndNoIret) {
    struct Case {
        const char* what;
        void (*setup)(FakeSysMgr&);
        bool want;
    } cases[] = {
        {"both valid", [](FakeSysMgr& f) { f.resident(); }, 1},
        {"7E null", [](FakeSysMgr& f) { f.vector(0x7F, 0x1000, 0x20, 0xFA); }, 0},
        {"7E IRET",
         [](FakeSysMgr& f) {
             // Starting from a valid pair and replacing one vector leaves the first code byte as
             // the only difference from the passing case.
             f.resident();
             f.vector(0x7E, 0x1000, 0x10, 0xCF);
         },
         0},
        {"7F null", [](FakeSysMgr& f) { f.vector(0x7E, 0x1000, 0x10, 0xFA); }, 0},
        {"7F IRET",
         [](FakeSysMgr& f) {
             f.resident();
             f.vector(0x7F, 0x1000, 0x20, 0xCF);
         },
         0},
        {"offset 0, segment set", [](FakeSysMgr& f) {
             // A zero offset alone does not make a vector null; with its segment set, the manager
             // still counts as present.
             f.vector(0x7E, 0x1000, 0, 0xFA);
             f.vector(0x7F, 0x1000, 0x20, 0xFA);
         }, 1},
    };
    for (const Case& c : cases) {
        FakeSysMgr f;
        c.setup(f);
        EXPECT_EQ(system_manager_present(f.make()), c.want) << c.what;
    }
}

// 1 when check_ccmail ended the run (with the two messages), 0 when it
// returned.
int check(FakeSysMgr& f, std::string* out = nullptr) {
    // With the manager always present, a result of 0 comes from the task table and not from
    // missing vectors.
    f.resident();
    testing::internal::CaptureStdout();
    int ended = 0;
    try {
        check_ccmail(f.make());
    } catch (const FatalExit& e) {
        // Any other exit status gives -1, which matches neither expected result and so fails the
        // test.
        ended = e.status == 255 ? 1 : -1;
    }
    std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return ended;
}

TEST(SysMgr, CcMailTaskState) {
    FakeSysMgr closed;
    // An active task with a different hotkey must not count; only the 0xBF00 record matters, and
    // its state is 0.
    closed.task(0, 0x1234, 1);
    closed.task(1, 0xBF00, 0);
    EXPECT_EQ(check(closed), 0);

    FakeSysMgr open;
    // State 3 shows that active is not limited to the value 1.
    open.task(0, 0xBF00, 3);
    std::string out;
    EXPECT_EQ(check(open, &out), 1);
    EXPECT_EQ(out, "ccMail must be closed for BRANTOK to work properly\nAborting.");

    FakeSysMgr last_decides;
    // Two records carry the hotkey, and the idle later one overrides the active first, so the
    // search may not stop at its first match.
    last_decides.task(0, 0xBF00, 2);
    last_decides.task(1, 0xBF00, 0);
    EXPECT_EQ(check(last_decides), 0);

    FakeSysMgr no_record;
    no_record.task(0, 0x1111, 5);
    EXPECT_EQ(check(no_record), 0);

    FakeSysMgr count_zero;  // the active record is never looked at
    count_zero.task(0, 0xBF00, 1);
    count_zero.count = 0;
    EXPECT_EQ(check(count_zero), 0);

    FakeSysMgr negative;
    negative.task(0, 0xBF00, 1);
    negative.count = -3;
    EXPECT_EQ(check(negative), 0);
}

TEST(SysMgr, ServiceCountIsAskedBeforeEveryEntry) {
    FakeSysMgr f;
    f.resident();
    f.task(0, 0x1111, 0);
    f.task(1, 0xBF00, 1);  // reached only if the count is asked again
    int calls = 0;
    // Built by hand because make would give the same count at every ask. Here the first ask allows
    // record 0, and the second ends the loop before record 1.
    SystemManager sm(f.mem, [&calls](uint16_t service) -> uint32_t {
        if (service == 0x490D) return (uint32_t{FakeSysMgr::kTableSeg} << 16) | FakeSysMgr::kTableOff;
        if (service == 0x4F14) return ++calls <= 1 ? 2 : 0;  // the table shrinks after the first ask
        return 0;
    });
    testing::internal::CaptureStdout();
    bool ended = false;
    try {
        check_ccmail(sm);
    } catch (const FatalExit&) {
        ended = true;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ended);  // the second ask says 0, so record 1 was never examined
    EXPECT_EQ(calls, 2);
}

TEST(SysMgr, RunRefusesWhileCcMailIsActive) {
    TempDir d;
    make_minimal_store(d.path());
    FakeSysMgr f;
    f.resident();
    f.task(0, 0xBF00, 1);
    RunResult r = run_inprocess(d.path(), {}, [&f](Host& h) { h.system_manager = f.make(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ccMail must be closed for BRANTOK to work properly\nAborting.");

    FakeSysMgr closed;
    closed.resident();
    closed.task(0, 0xBF00, 0);
    // The hotkey is present but idle, so the run goes on; naming the send job limits the output to
    // its one line.
    r = run_inprocess(d.path(), {"send"}, [&closed](Host& h) { h.system_manager = closed.make(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Generated 0 outgoing messages.\n");
}

}  // namespace
