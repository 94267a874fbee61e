// Imports with a fault injected at every write, seek, close and rename in
// turn: the run ends with "Write error on <path>. Aborting" and status 255;
// the messages filed before stay filed; the message being written gets no
// index record and leaves no file behind (its message file, attachment
// files and temporary files go again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include <signal.h>
#include <sys/resource.h>

#include "dos/env.h"
#include "receive/recv_support.h"

using namespace testutil;
using namespace recvtest;
namespace fs = std::filesystem;

namespace {

const std::string kDated = "Date: Fri, 15 Mar 1996 14:30:05 GMT";

void fill(const Store& s) {
    s.rules("From:, smith, Friends\n");
    std::string part = lines({"--b", "Content-Transfer-Encoding: base64",
                              "Content-Disposition: attachment; filename=\"a.bin\"", "", "QUJDREVG", "QUI=", ""});
    std::string big;
    for (int i = 0; i < 250; ++i) big += std::string(90, 'z') + "\n";
    s.mail(mailbox({lines({kDated, "From: Smith <s@x>", "To: t@x", "Subject: one", kMixed, "", "text"}) + part,
                    lines({kDated, "From: o@x", "Subject: big", kMixed, ""}) + part + big,
                    lines({kDated, "Subject: three", "", "3"})}));
    s.news(mailbox({lines({kDated, "Newsgroups: comp.sys.palmtops", "Subject: n", kMixed, ""}) + part}));
}

std::string message_file_name(uint32_t n) {
    char name[16];
    std::snprintf(name, sizeof name, "%8.8X.msg", n);
    return name;
}

// The files of the cc:Mail directory; the store's own directory, which
// paths in message files name, is replaced by X's of the same length.
std::map<std::string, Bytes> files_of(const Store& s) {
    std::map<std::string, Bytes> m;
    const std::string& dir = s.dir.path();
    for (const std::string& n : list_dir(s.cc())) {
        std::string text = read_text(s.cc() + n);
        for (size_t p = text.find(dir); p != std::string::npos; p = text.find(dir, p))
            text.replace(p, dir.size(), std::string(dir.size(), 'X'));
        m[n] = Bytes(text.begin(), text.end());
    }
    return m;
}

const std::vector<std::pair<int, std::string>> kFolders = {{3, "comp.sys.palmtops"}, {4, "Friends"}};

TEST(ImportFaults, EveryFailingOperationLeavesTheStoreWhole) {
    const auto& folders = kFolders;
    Store clean(folders, 0, "append=1\n");
    fill(clean);
    RunResult ok = clean.run_here({"recvmail", "recvnews"});
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    ASSERT_NE(ok.out.find("Threaded 3 incoming email"), std::string::npos);
    auto want = files_of(clean);
    std::vector<Record> want_records = records(want["inbox.ccm"]);
    ASSERT_EQ(want_records.size(), 6u);

    using brantok::DosOp;
    sweep_faults({DosOp::Write, DosOp::Seek, DosOp::Close, DosOp::Rename}, [&](DosOp op, long n, const std::string& where) {
        Store s(folders, 0, "append=1\n");
        fill(s);
        FaultedRun r = run_with_fault(s.dir.path(), {"recvmail", "recvnews"}, op, n);
        auto got = files_of(s);
        if (r.status == 0) {
            // a fault that the run may pass over (a file only read), or one
            // it never reached
            EXPECT_EQ(got, want) << where;
            return r.ops;
        }
        EXPECT_EQ(r.status, 255) << where;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("Write error on " + s.dir.path() + "[^ ]+\\. Aborting$")))
            << where << "\n" << r.out << "\nerr: " << r.err << "\nstatus " << r.status;
        // filed messages are the clean run's; nothing else is left
        std::vector<Record> recs = records(got["inbox.ccm"]);
        EXPECT_EQ((got["inbox.ccm"].size() - 4) % 26, 0u) << where;
        EXPECT_LE(recs.size(), want_records.size()) << where;
        for (size_t i = 0; i < recs.size() && i < want_records.size(); ++i)
            EXPECT_EQ(recs[i].raw, want_records[i].raw) << where;
        for (const auto& [name, bytes] : got) {
            if (name.rfind("inbox.", 0) == 0) continue;
            EXPECT_EQ(name.find(".TMP"), std::string::npos) << where << ": " << name;
            auto c = want.find(name);
            if (c == want.end()) {
                ADD_FAILURE() << where << ": " << name;
                continue;
            }
            EXPECT_TRUE(bytes == c->second) << where << ": " << name << " is not whole";
        }
        // every message file left has its index record
        for (const auto& [name, bytes] : got) {
            if (name.size() != 12 || name.substr(8) != ".msg") continue;
            uint32_t number = static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
            bool filed = false;
            for (const Record& rec : recs) filed = filed || (rec.folder == 0 && rec.fileref == number);
            // a fault in the filing step itself may leave the file
            // complete without its record
            if (!filed) {
                EXPECT_NE(r.out.find("inbox.ccm"), std::string::npos) << where << ": " << name;
            }
        }
        return r.ops;
    });
}

// A file that cannot be opened or made ends the run at once; the message
// being written leaves nothing behind, those filed before stay filed.
TEST(ImportFaults, FailingOpensLeaveOnlyFiledMessages) {
    std::string part = lines({"--b", "Content-Transfer-Encoding: base64", "", "QUJD", ""});
    std::string spool = mailbox({lines({kDated, "Subject: one", kMixed, ""}) + part,
                                 lines({kDated, "Subject: two", kMixed, ""}) + part});
    bool failed_on_second = false;
    std::string seen;
    // the run makes fewer than 60 opens
    for (long n = 1; n < 60; ++n) {
        Store s;
        s.mail(spool);
        RunResult r = run_with_fault(s.dir.path(), {"recvmail"}, brantok::DosOp::Open, n);
        if (r.status == 0) continue;  // not reached, or an unreadable rules file (no folder)
        EXPECT_EQ(r.status, 255) << n;
        seen += r.out + r.err;
        std::vector<uint32_t> numbers;
        for (const Record& rec : records(s.index())) numbers.push_back(rec.fileref);
        // the filing step's own failure leaves the finished message without
        // its record (the same message when a message number cannot be taken
        // leaves nothing)
        bool index = r.out.find("Unable to open " + s.cc() + "inbox.ccm. Aborting") != std::string::npos;
        uint32_t next = static_cast<uint32_t>(numbers.size() + 1);
        if (index && exists(s.cc() + message_file_name(next))) numbers.push_back(next);
        std::vector<std::string> left;
        for (uint32_t number : numbers) {
            Message m = parse(s.msg(number));
            EXPECT_TRUE(m.whole) << n;
            left.push_back(message_file_name(number));
            for (const Item* a : m.attachments()) left.push_back(a->path.substr(s.cc().size()));
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(s.made(), left) << n << "\n" << r.out << r.err;
        failed_on_second = failed_on_second || records(s.index()).size() == 1;
    }
    EXPECT_TRUE(failed_on_second);
    for (const char* message : {"File error, aborting", "File error while opening attachment file. Aborting",
                                "Unable to open "})
        EXPECT_NE(seen.find(message), std::string::npos) << message;
}

// A mailbox that fails to read is not taken for one that has ended: the run
// ends with the read error, and what was filed before stays filed. (The
// process's own memory at offset 0 opens as a file and fails every read.)
TEST(ImportFaults, UnreadableMailboxEndsTheRun) {
    {
        std::FILE* mem = std::fopen("/proc/self/mem", "rb");
        bool fails = mem && std::fgetc(mem) == EOF && std::ferror(mem);
        if (mem) std::fclose(mem);
        if (!fails) GTEST_SKIP() << "no file here fails to read";
    }
    Store s;
    s.mail(mailbox({lines({kDated, "Subject: one", "", "1"})}));
    fs::create_symlink("/proc/self/mem", s.spool() + "incoming.nws");
    RunResult r = s.run({"recvmail", "recvnews"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("Threaded 1 incoming email messages.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.size() >= 8 && r.out.compare(r.out.size() - 8, 8, "Aborting") == 0) << r.out;
    EXPECT_NE(r.out.find("Read error on " + s.spool() + "incoming.nws. Aborting"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("newsgroup messages"), std::string::npos) << r.out;
    EXPECT_EQ(records(s.index()).size(), 1u);
    EXPECT_EQ(s.made(), std::vector<std::string>{"00000001.msg"});
}

// An attachment file is written on a thread of its own; when the system
// fails that write (here a file-size limit), the run ends with the write
// error of that file, no record names a file that is not whole, the
// mailbox stays, and a run without the limit files every message.
TEST(ImportFaults, AFailedWriteBehindEndsTheRunBeforeAnyRecord) {
    Store s;
    std::string small = lines({"--b", "Content-Transfer-Encoding: base64",
                               "Content-Disposition: attachment; filename=\"a.bin\"", "", "QUJDREVG", ""});
    std::string big = lines({"--b", "Content-Transfer-Encoding: base64",
                             "Content-Disposition: attachment; filename=\"big.bin\"", ""});
    for (int i = 0; i < 6000; ++i) big += std::string(76, 'Q') + "\n";  // 342,000 bytes
    std::string spool = mailbox({lines({kDated, "Subject: one", kMixed, ""}) + small,
                                 lines({kDated, "Subject: big", kMixed, ""}) + big + "\n"});
    s.mail(spool);
    const Bytes index_before = s.index();

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = 300 * 1024;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RunResult r = s.run_here({"recvmail"});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Write error on " + s.cc() + "[0-9A-F]{8}\\.ATT\\. Aborting")))
        << r.out;
    EXPECT_EQ(records(s.index()).size(), records(index_before).size());  // numbers may be passed over
    EXPECT_EQ(read_text(s.dir / "spool/incoming.mai"), spool);

    RunResult again = s.run_here({"recvmail"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("Threaded 2 incoming email"), std::string::npos) << again.out;
    EXPECT_EQ(records(s.index()).size(), records(index_before).size() + 2);
}

}  // namespace
