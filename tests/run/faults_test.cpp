// Whole runs on the example store with a fault injected at every write,
// seek, close, rename and sync in turn: each run must end with its message and
// status 255, and leave every file it wrote either complete or absent.
#include <gtest/gtest.h>

#include <filesystem>

#include "dos/dos.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const std::string kExample = std::string(BRANTOK_SOURCE_DIR) + "/examples/store/";

void copy_example(const std::string& to) {
    fs::copy(kExample, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The files of a store after a run, by path relative to the store; the
// MIME boundary (made from the clock) and the time and random number of a
// Message-ID are replaced by fixed texts.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), dir).string();
        std::string text = read_text(e.path().string());
        for (size_t at = text.find("BRANTOK__"); at != std::string::npos; at = text.find("BRANTOK__", at + 9))
            text.replace(at + 9, std::min<size_t>(8, text.size() - at - 9), "XXXXXXXX");
        // <brantok_20_0000002A.MSG.YYYYMMDDhhmmss.XXXXXXXXXXXXXXXX@...>
        const std::string id = "<brantok_20_";
        const size_t name = 13, unique = 31;
        for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1))
            if (at + id.size() + name + unique <= text.size())
                text.replace(at + id.size() + name, unique, std::string(unique, 'X'));
        files[rel] = text;
    }
    return files;
}

TEST(Faults, EveryFailingOperationEndsTheRunCleanly) {
    TempDir clean;
    copy_example(clean.path());
    long total[static_cast<size_t>(brantok::DosOp::Count_)] = {};
    RunResult ok = run_inprocess(clean.path(), {}, {}, [&total] {
        for (size_t i = 0; i < static_cast<size_t>(brantok::DosOp::Count_); ++i)
            total[i] = brantok::dos_op_count(static_cast<brantok::DosOp>(i));
    });
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    auto want = snapshot(clean.path());

    struct Kind {
        brantok::DosOp op;
        const char* name;
    } kinds[] = {{brantok::DosOp::Write, "write"},
                 {brantok::DosOp::Seek, "seek"},
                 {brantok::DosOp::Close, "close"},
                 {brantok::DosOp::Rename, "rename"},
                 {brantok::DosOp::Sync, "sync"}};
    for (const Kind& k : kinds) {
        long count = total[static_cast<size_t>(k.op)];
        EXPECT_GT(count, 0) << k.name;
        for (long n = 1; n <= count; ++n) {
            TempDir d;
            copy_example(d.path());
            RunResult r = run_inprocess(d.path(), {}, [&] { brantok::dos_fail_at(k.op, n); });
            std::string where = std::string(k.name) + " #" + std::to_string(n);
            if (r.status == 0) {
                // a fault the run may pass over (a file it only read): the
                // run must be the clean one
                EXPECT_EQ(snapshot(d.path()), want) << where;
                continue;
            }
            EXPECT_EQ(r.status, 255) << where << "\n" << r.out << r.err;
            size_t at = r.out.rfind("Write error on ");
            EXPECT_TRUE(at != std::string::npos && r.out.compare(r.out.size() - 10, 10, ". Aborting") == 0)
                << where << "\n" << r.out;
            // every file left is the clean run's file or the untouched input
            auto got = snapshot(d.path());
            for (const auto& [name, text] : got) {
                EXPECT_EQ(name.find(".TMP"), std::string::npos) << where << ": temporary file left: " << name;
                if (name == "ccmail/inbox.ccm") {
                    EXPECT_EQ((text.size() - 4) % 26, 0u) << where << ": index out of step";
                    continue;
                }
                auto clean_file = want.find(name);
                if (clean_file == want.end()) {
                    ADD_FAILURE() << where << ": file the clean run does not make: " << name;
                    continue;
                }
                if (name == "ccmail/inbox.att") continue;  // a number may be used up
                EXPECT_EQ(text.size(), clean_file->second.size()) << where << ": " << name;
                EXPECT_TRUE(text == clean_file->second) << where << ": " << name << " differs";
            }
        }
    }
}

}  // namespace
