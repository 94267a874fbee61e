// A whole run killed from outside at each of its writes, then run again:
// nothing is lost, nothing is filed twice or sent more than twice, and the store
// passes brantok-store check but for the files the killed run left, which
// check names.
//
// The kill comes from strace, which stops the program at the system call
// and delivers SIGKILL before the call is made: no clean-up of the program
// runs, as when a user or the system kills it. The program itself has no
// hook for this.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "receive/recv_support.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// The system calls that change a file or put it on the disk.
const char kWrites[] =
    "write,pwrite64,openat,creat,link,linkat,unlink,unlinkat,rename,renameat,renameat2,fsync,fdatasync,"
    "syncfs,ftruncate,truncate,mkdir";

std::string shq(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command in `cwd`; returns the status the shell reports
// (128 + the signal for a killed program).
int shell(const std::string& cwd, const std::string& command, std::string* out = nullptr) {
    TempDir cap;
    // a sanitizer's leak check cannot run under strace; the killed runs
    // never reach it anyway
    std::string cmd = "cd " + shq(cwd) + " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                      command + " >" + shq(cap / "out") + " 2>&1 </dev/null";
    int rc = std::system(cmd.c_str());
    if (out) *out = read_text(cap / "out");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void copy_example(const std::string& to) {
    fs::copy(std::string(BRANTOK_SOURCE_DIR) + "/examples/store", to, fs::copy_options::recursive);
}

// How often each of the writing system calls is made by a whole run
// (`command` in `dir`), by the thread that makes it most often (strace
// counts the calls of each thread apart when it injects the kill).
std::map<std::string, int> count_writes(const std::string& dir, const std::string& command) {
    std::string trace = dir + "/trace";
    int rc = shell(dir, "strace -f -qq -o " + shq(trace) + " -e trace=" + kWrites + " " + command);
    EXPECT_EQ(rc, 0);
    std::map<std::pair<std::string, std::string>, int> by_thread;
    std::istringstream lines(read_text(trace));
    std::string line;
    std::regex call(R"(^(\d+)\s+(\w+)\()");
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, call)) ++by_thread[{m[2], m[1]}];
    std::map<std::string, int> counts;
    for (const auto& [key, n] : by_thread) counts[key.first] = std::max(counts[key.first], n);
    return counts;
}

int count_of(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// What must hold after a run killed at `where` and a whole run behind it.
void check_after_rerun(const std::string& dir, const std::string& where) {
    SCOPED_TRACE(where);
    std::string out;
    ASSERT_EQ(shell(dir, shq(BRANTOK_BIN), &out), 0) << out;

    // every outbox message sent once or twice, and moved to the sent folder
    std::string spooled;
    for (const std::string& name : list_dir(dir + "spool/"))
        if (name.rfind("outgoing.", 0) == 0) spooled += read_text(dir + "spool/" + name);
    for (const char* subject : {"Subject: Photos of the trip\r\n", "Subject: Battery life of the 200LX\r\n"}) {
        int n = count_of(spooled, subject);
        EXPECT_GE(n, 1) << subject;
        EXPECT_LE(n, 2) << subject;
    }

    // every incoming message filed once; the outbox messages once
    ASSERT_EQ(shell(dir, shq(BRANTOK_STORE_BIN) + " list", &out), 0) << out;
    for (const char* subject : {"Photos and trail notes for Saturday", "Meeting moved to Friday",
                                "Re: 200LX battery life"})
        EXPECT_EQ(count_of(out, subject), 1) << subject << "\n" << out;
    EXPECT_EQ(count_of(out, "Photos of the trip"), 1) << out;
    EXPECT_EQ(count_of(out, "Sent"), 2) << out;

    // check finds nothing but files that no record names: the run behind
    // the killed one has removed its temporary files
    int rc = shell(dir, shq(BRANTOK_STORE_BIN) + " check", &out);
    std::regex orphan(R"(^[0-9A-Fa-f]{8}\.(msg|ATT): no (record|message) of the index names this (message|attachment) file$)");
    std::istringstream lines(out);
    std::string line;
    int problems = 0;
    while (std::getline(lines, line)) {
        if (line == "No problems found." || std::regex_search(line, std::regex(R"(^\d+ problems? found\.$)")))
            continue;
        ++problems;
        EXPECT_TRUE(std::regex_match(line, orphan)) << line;
    }
    EXPECT_EQ(rc, problems > 0 ? 1 : 0) << out;
}

TEST(CrashSweep, EveryWriteOfARunKilledThenRunAgain) {
    std::string version;
    if (shell("/", "strace -qq -o /dev/null true", &version) != 0)
        GTEST_SKIP() << "skipped: strace is not installed or cannot trace here";
    TempDir counted;
    copy_example(counted.path());
    std::map<std::string, int> counts = count_writes(counted.path(), shq(BRANTOK_BIN));
    ASSERT_GE(counts["pwrite64"], 4);  // the counters, the index
    ASSERT_GE(counts["rename"], 2);    // the spool files
    int killed = 0;
    for (const auto& [call, n] : counts) {
        for (int at = 1; at <= n; ++at) {
            TempDir dir;
            copy_example(dir.path());
            std::string where = "killed before " + call + " #" + std::to_string(at);
            std::string out;
            int rc = shell(dir.path(), "strace -f -qq -o /dev/null -e inject=" + call +
                                           ":signal=SIGKILL:when=" + std::to_string(at) + " " + shq(BRANTOK_BIN),
                           &out);
            ASSERT_EQ(rc, 128 + 9) << where << "\n" << out;
            ++killed;
            check_after_rerun(dir.path(), where);
            if (HasFailure()) return;
        }
    }
    EXPECT_GE(killed, 40);
}

// A mailbox of more messages than the store holds back in one batch of
// records, a quarter of them into a folder (two records each).
const int kBigMailbox = 800;

std::string big_mailbox() {
    std::vector<std::string> messages;
    for (int i = 0; i < kBigMailbox; ++i)
        messages.push_back(recvtest::lines({"From: sender" + std::to_string(i) + "@example.net",
                                            std::string(i % 4 ? "" : "Newsgroups: Friends\n") + "Subject: m" +
                                                std::to_string(i),
                                            "", "text " + std::to_string(i)}));
    return recvtest::mailbox(messages);
}

// The store of the big mailbox, with the folder a quarter of it goes to.
const std::vector<std::pair<int, std::string>> kFriends = {{3, "Friends"}};

// Ten points from 1 to `n`, the first and the last among them.
std::vector<long> ten_points(long n) {
    std::vector<long> points;
    for (long k = 0; k < 10; ++k) points.push_back(1 + (n - 1) * k / 9);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Every message of the big mailbox is filed once: each subject is that of
// exactly one message file that a folder-0 record names, and each folder
// entry places one of them.
void check_each_filed_once(const recvtest::Store& s) {
    std::map<std::string, int> filed;
    int in_folder = 0;
    for (const recvtest::Record& r : recvtest::records(s.index())) {
        if (r.folder != 0) {
            ++in_folder;
            continue;
        }
        recvtest::Message m = recvtest::parse(s.msg(r.fileref));
        EXPECT_TRUE(m.whole) << r.fileref;
        ++filed[m.subject];
    }
    EXPECT_EQ(filed.size(), static_cast<size_t>(kBigMailbox));
    for (const auto& [subject, n] : filed) EXPECT_EQ(n, 1) << subject;
    EXPECT_EQ(in_folder, kBigMailbox / 4);
}

// The big mailbox's import killed at writes spread over the whole run, of
// every kind (message files, records, counters, the journal), then run
// again: every message is filed exactly once.
TEST(CrashSweep, AnImportOfManyBatchesKilledAnywhereFilesEachMessageOnce) {
    std::string version;
    if (shell("/", "strace -qq -o /dev/null true", &version) != 0)
        GTEST_SKIP() << "skipped: strace is not installed or cannot trace here";
    const std::string spool = big_mailbox();
    const std::string run = shq(BRANTOK_BIN) + " recvmail";
    recvtest::Store counted(kFriends);
    counted.mail(spool);
    std::map<std::string, int> counts = count_writes(counted.dir.path(), run);
    ASSERT_GE(counts["pwrite64"], 6);  // the counters and the records of each batch
    ASSERT_GE(counts["rename"], 2);    // the journal's first state (the next ones are appended) and its last
    int killed = 0;
    for (const auto& [call, n] : counts) {
        // ten points of each kind, from its first call to its last
        for (long at : ten_points(n)) {
            recvtest::Store s(kFriends);
            s.mail(spool);
            std::string where = "killed before " + call + " #" + std::to_string(at) + " of " + std::to_string(n);
            SCOPED_TRACE(where);
            std::string out;
            int rc = shell(s.dir.path(), "strace -f -qq -o /dev/null -e inject=" + call +
                                             ":signal=SIGKILL:when=" + std::to_string(at) + " " + run,
                           &out);
            ASSERT_EQ(rc, 128 + 9) << out;
            ++killed;
            ASSERT_EQ(shell(s.dir.path(), run, &out), 0) << out;
            check_each_filed_once(s);
            EXPECT_EQ(read_text(s.spool() + "incoming.mai"), spool);
            if (HasFailure()) return;
        }
    }
    EXPECT_GE(killed, 30);
}

// The same import failing at one operation (a full disk: a write, a
// close, a sync; a rename, an open), at points spread over the run, then
// run again with room: every message is filed exactly once.
TEST(FullDisk, AnImportOfManyBatchesFailingAnywhereThenRunWithRoomFilesEachMessageOnce) {
    using brantok::DosOp;
    const std::string spool = big_mailbox();
    for (DosOp op : {DosOp::Write, DosOp::Close, DosOp::Sync, DosOp::Rename, DosOp::Open}) {
        recvtest::Store counted(kFriends);
        counted.mail(spool);
        long n = run_with_fault(counted.dir.path(), {"recvmail"}, op, 1 << 30).ops;
        ASSERT_GT(n, 0) << op_name(op);
        for (long at : ten_points(n)) {
            recvtest::Store s(kFriends);
            s.mail(spool);
            SCOPED_TRACE(std::string(op_name(op)) + " #" + std::to_string(at) + " of " + std::to_string(n));
            FaultedRun failed = run_with_fault(s.dir.path(), {"recvmail"}, op, at);
            // (a fault in a file the run only reads may pass)
            EXPECT_TRUE(failed.status == 255 || failed.status == 0) << failed.out << failed.err;
            RunResult again = s.run_here({"recvmail"});
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            check_each_filed_once(s);
            if (HasFailure()) return;
        }
    }
}

// The kill that left inbox.att empty: created, killed before its first
// value was written. The next run numbers on past the attachment files.
TEST(CrashSweep, EmptyCounterLeftByAKill) {
    TempDir dir;
    copy_example(dir.path());
    write_file(dir / "ccmail/inbox.att", {});
    write_text(dir / "ccmail/00000001.ATT", "an attachment of earlier mail");
    std::string out;
    ASSERT_EQ(shell(dir.path(), shq(BRANTOK_BIN) + " recvmail", &out), 0) << out;
    EXPECT_EQ(read_text(dir / "ccmail/00000001.ATT"), "an attachment of earlier mail");
    EXPECT_TRUE(exists(dir / "ccmail/00000002.ATT"));
    EXPECT_EQ(read_file(dir / "ccmail/inbox.att"), le32(2));
}

}  // namespace
