// The send job with a fault injected at every open, write, seek, close,
// rename and sync in turn: no spool file is ever half there, and no message reaches
// the sent folder without its complete spool file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "dos/env.h"
#include "send/fixture.h"
#include "send/store.h"
#include "support/testutil.h"

using namespace testutil;
using namespace sendfix;
namespace fs = std::filesystem;

namespace {

// `brantok send` in-process in `dir`, its nth operation of kind `op`
// failing (0: none).
FaultedRun run_send(const std::string& dir, brantok::DosOp op, long n) {
    return run_with_fault(dir, {"send"}, op, n);
}

// A mail with an address book name, a signature and an attachment, and a
// news message.
void fill(const SendStore& s) {
    s.index({index_record(1, 0x21), index_record(0, 0x22), index_record(1, 0x23)});
    AddressBook b;
    b.person("P1", "Smith, John", "john@smith.example");
    b.write(s.cc());
    write_text(s.dir() + "sig.txt", "-- \nPat\n");
    write_file(s.cc("00000005.ATT"), Bytes(3000, 0xA5));
    OutboxMessage mail;
    mail.to("John Smith").cc("carol@example.org");
    mail.body = std::string(12000, 'm') + "\r\n";
    mail.attach_file("C:\\_DAT\\00000005.ATT");
    s.message(0x21, mail);
    OutboxMessage news;
    news.to("comp.sys.palmtops");
    news.body = "News\r\n";
    s.message(0x23, news);
}

std::map<std::string, std::string> spool_files(const SendStore& s) {
    std::map<std::string, std::string> files;
    for (const std::string& name : s.spool_files()) files[name] = s.spool_text(name);
    return files;
}

TEST(SendFaults, EveryFailingOperationLeavesSpoolAndIndexInStep) {
    SendStore clean("sigfile=./sig.txt\n");
    fill(clean);
    FaultedRun ok = run_send(clean.dir(), brantok::DosOp::Write, 0);
    ASSERT_EQ(ok.status, 0);
    ASSERT_EQ(ok.out, "Generated 2 outgoing messages.\n");
    auto want = spool_files(clean);
    ASSERT_EQ(want.size(), 2u);
    // the spool file of each outbox record
    const std::map<size_t, std::string> file_of = {{0, "outgoing.m00"}, {2, "outgoing.n00"}};

    using brantok::DosOp;
    sweep_faults({DosOp::Open, DosOp::Write, DosOp::Seek, DosOp::Close, DosOp::Rename, DosOp::Sync},
                 [&](DosOp op, long n, const std::string& at) {
        SendStore s("sigfile=./sig.txt\n");
        fill(s);
        Bytes index_before = s.index_bytes();
        FaultedRun r = run_send(s.dir(), op, n);
        std::string where = at + "\n" + r.out;
        if (r.ops < n) {
            // the fault was never reached: the clean run
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(spool_files(s), want) << where;
            return r.ops;
        }
        // (a failed open of the address book leaves a message in the
        // outbox, which the run's status says)
        EXPECT_TRUE(r.status == 0 || r.status == 255 ||
                    (r.status == 1 && r.out.find(" left in the outbox\n") != std::string::npos))
            << where;
        // (a failed open ends a run with the message of the file missing)
        if (r.status == 255 && op != DosOp::Open) {
            EXPECT_NE(r.out.rfind("Write error on "), std::string::npos) << where;
            EXPECT_EQ(r.out.substr(r.out.size() - 10), ". Aborting") << where;
        }
        // every spool file there is whole; nothing else is there. (A
        // failed open stands for a missing file: a missing address book
        // or signature changes the text, as it should.)
        auto got = spool_files(s);
        for (const auto& [name, text] : got) {
            auto w = want.find(name);
            if (w == want.end()) {
                ADD_FAILURE() << where << "unexpected file in the spool directory: " << name;
                continue;
            }
            if (op != DosOp::Open) {
                EXPECT_TRUE(text == w->second) << where << name << " is not whole";
            }
        }
        // a record moved to the sent folder has its spool file; the
        // index changes in nothing but that
        Bytes index_after = s.index_bytes();
        EXPECT_EQ(index_after.size(), index_before.size()) << where;
        if (index_after.size() != index_before.size()) return r.ops;
        for (size_t i = 0; i < 3; ++i) {
            int folder = s.folder(i);
            if (i == 1) {
                EXPECT_EQ(folder, 0) << where;
                continue;
            }
            EXPECT_TRUE(folder == 1 || folder == 2) << where;
            if (folder == 2) {
                EXPECT_EQ(got.count(file_of.at(i)), 1u) << where << "record " << i;
            }
            index_after[4 + 26 * i] = index_before[4 + 26 * i];
        }
        EXPECT_EQ(index_after, index_before) << where;
        return r.ops;
    });
}

// The rest of an address text too long for the line buffer is stepped over
// by a seek; when that seek fails the items behind it cannot be found, and
// nothing may be sent from the wrong place of the file.
TEST(SendFaults, FailedSeekOverALongAddressEndsTheRun) {
    auto make = [](const SendStore& s) {
        s.index({index_record(1, 0x21)});
        OutboxMessage mail;
        mail.to("pat@" + std::string(1500, 'l') + ".example.org").cc("carol@example.org");
        mail.body = "Body\r\n";
        s.message(0x21, mail);
    };
    SendStore clean;
    make(clean);
    ASSERT_EQ(run_send(clean.dir(), brantok::DosOp::Seek, 0).status, 0);
    auto want = spool_files(clean);
    for (long n = 1;; ++n) {
        SendStore s;
        make(s);
        FaultedRun r = run_send(s.dir(), brantok::DosOp::Seek, n);
        std::string where = "seek #" + std::to_string(n) + "\n" + r.out;
        if (r.status == 0) {
            EXPECT_EQ(spool_files(s), want) << where;
        } else {
            // the run ended: a spool file there is whole, and the message
            // is in the sent folder only with it
            EXPECT_EQ(r.status, 255) << where;
            auto got = spool_files(s);
            if (!got.empty()) {
                EXPECT_EQ(got, want) << where;
            }
            if (s.folder(0) != 1) {
                EXPECT_FALSE(got.empty()) << where;
            }
        }
        if (r.ops < n) break;
        ASSERT_LT(n, 200);
    }
}

// The spool files are written under their temporary names, put on the
// disk with one sync, renamed, and the directory synced before any record
// moves to the sent folder. A failed first sync leaves no spool file and
// every record in the outbox; a failed sync of the directory leaves every
// spool file there, whole, and still every record in the outbox (the
// messages may go twice, never not at all).
TEST(SendFaults, SpoolDirectoryIsSyncedBeforeTheRecordsMove) {
    auto make = [](const SendStore& s) {
        s.index({index_record(1, 0x21), index_record(1, 0x22)});
        OutboxMessage mail;
        mail.to("a@example.org");
        mail.body = "Body\r\n";
        s.message(0x21, mail);
        s.message(0x22, mail);
    };
    SendStore clean;
    make(clean);
    ASSERT_EQ(run_send(clean.dir(), brantok::DosOp::Sync, 0).status, 0);
    auto want = spool_files(clean);
    ASSERT_EQ(want.size(), 2u);
    bool none_there = false, all_there = false;
    for (long n = 1;; ++n) {
        SendStore s;
        make(s);
        FaultedRun r = run_send(s.dir(), brantok::DosOp::Sync, n);
        if (r.ops < n) break;
        ASSERT_EQ(r.status, 255) << n;
        ASSERT_LT(n, 20);
        if (r.out != "Write error on ./spool/. Aborting") continue;
        std::vector<std::string> left = s.spool_files();
        if (left.empty()) {
            none_there = true;
        } else {
            all_there = true;
            EXPECT_EQ(spool_files(s), want) << n;
            EXPECT_EQ(left.size(), 2u) << n;  // no temporary file beside them
        }
        EXPECT_EQ(s.folder(0), 1) << n;
        EXPECT_EQ(s.folder(1), 1) << n;
    }
    EXPECT_TRUE(none_there) << "no failed sync of the spool files";
    EXPECT_TRUE(all_there) << "no failed sync of the spool directory";
}

TEST(SendFaults, WriteErrorNamesTheSpoolFile) {
    SendStore s;
    fill(s);
    FaultedRun r = run_send(s.dir(), brantok::DosOp::Write, 1);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Write error on ./spool/outgoing.m00. Aborting");
    EXPECT_TRUE(s.spool_files().empty());
    EXPECT_EQ(s.folder(0), 1);
}

}  // namespace
