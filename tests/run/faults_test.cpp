// Whole runs on the example store with a fault injected at every write,
// seek, close, rename, sync and read in turn: each run must end with its
// message and status 255, and leave every file it wrote either complete or
// absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "dos/env.h"
#include "receive/mailbox_journal.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const std::string kExample = std::string(BRANTOK_SOURCE_DIR) + "/examples/store/";

void copy_example(const std::string& to) {
    fs::copy(kExample, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The files of a store after a run, by path relative to the store. (The
// runs have the same clock and seed: their Message-IDs and boundaries
// agree.)
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        files[fs::relative(e.path(), dir).string()] = read_text(e.path().string());
    }
    return files;
}

TEST(Faults, EveryFailingOperationEndsTheRunCleanly) {
    TempDir clean;
    copy_example(clean.path());
    RunResult ok = run_inprocess(clean.path(), {});
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    auto want = snapshot(clean.path());

    using brantok::DosOp;
    sweep_faults({DosOp::Write, DosOp::Seek, DosOp::Close, DosOp::Rename, DosOp::Sync},
                 [&](DosOp op, long n, const std::string& where) {
        TempDir d;
        copy_example(d.path());
        FaultedRun r = run_with_fault(d.path(), {}, op, n);
        if (r.status == 0) {
            // a fault the run may pass over (a file it only read), or one
            // it never reached: the run must be the clean one
            EXPECT_EQ(snapshot(d.path()), want) << where;
            return r.ops;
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
            if (name == "spool/incoming.jma" || name == "spool/incoming.jnw") {
                // how far the run came: any whole journal
                EXPECT_TRUE(brantok::decode_journal(text)) << where << ": " << name;
                continue;
            }
            EXPECT_EQ(text.size(), clean_file->second.size()) << where << ": " << name;
            EXPECT_TRUE(text == clean_file->second) << where << ": " << name << " differs";
        }
        return r.ops;
    });
}

// A read that fails, of whichever file the run reads (the mailbox, a
// message file, the address book, the index), ends the run with "Read
// error on <path>. Aborting" and status 255, never as if the file had ended
// there.
TEST(Faults, EveryFailingReadEndsTheRunWithItsPath) {
    TempDir clean;
    copy_example(clean.path());
    RunResult ok = run_inprocess(clean.path(), {});
    ASSERT_EQ(ok.status, 0);
    auto want = snapshot(clean.path());
    auto store_files = [](std::map<std::string, std::string> files) {
        for (auto it = files.begin(); it != files.end();) it = it->first.rfind("ccmail/", 0) == 0 ? ++it : files.erase(it);
        return files;
    };
    std::set<std::string> failed;  // the files whose read ended a run
    using brantok::DosOp;
    sweep_faults({DosOp::Read}, [&](DosOp op, long n, const std::string& where) {
        TempDir d;
        copy_example(d.path());
        FaultedRun r = run_with_fault(d.path(), {}, op, n);
        if (r.status == 0) {
            // the fault never reached, or a read of the system's media
            // types, which a run takes as none when it fails (the spool
            // files' attachments are then application/octet-stream)
            EXPECT_EQ(r.out, ok.out) << where;
            EXPECT_EQ(store_files(snapshot(d.path())), store_files(want)) << where;
            return r.ops;
        }
        EXPECT_EQ(r.status, 255) << where << "\n" << r.out << r.err;
        if (r.out.rfind("Cannot Find brantok.cfg. Aborting.\n", 0) == 0) return r.ops;  // the settings file's own
        // (the example's settings name ./spool/ and ./ccmail/; the rules
        // file is the current directory's brantok.fld)
        const std::string said = r.out.find("Read error on ./") != std::string::npos ? "Read error on ./" : "Read error on ";
        size_t at = r.out.rfind(said);
        bool whole = at != std::string::npos && r.out.size() >= at + said.size() + 10 &&
                     r.out.compare(r.out.size() - 10, 10, ". Aborting") == 0;
        EXPECT_TRUE(whole) << where << "\n" << r.out;
        if (whole) failed.insert(r.out.substr(at + said.size(), r.out.size() - 10 - at - said.size()));
        return r.ops;
    });
    for (const char* path :
         {"spool/incoming.mai", "ccmail/0000001E.MSG", "ccmail/vim_priv", "ccmail/inbox.ccm", "ccmail/TRIP.TXT",
          "brantok.fld"})
        EXPECT_EQ(failed.count(path), 1u) << path;
}

}  // namespace
