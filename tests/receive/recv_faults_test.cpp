// Imports with a fault injected at every operation in turn, those of the
// writing thread included: the run ends with status 255 and the message of
// its error; the messages filed before stay filed, and are whole; nothing
// is left that no record names (the message being written, and those whose
// records were still held behind a file that failed, leave no message file,
// attachment file or temporary file); the next run files the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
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

std::string name_of_attachment(const Store& s, const Item& a) {
    return a.path.substr(0, s.cc().size()) == s.cc() ? a.path.substr(s.cc().size()) : a.path;
}

// What a run that ended on an error leaves in ccPath: records, each of
// whose message files and attachment files is whole (as `want`, the files
// of a run without the error, holds it where given), and no other file; a
// counter of four bytes, not behind an attachment file. The subjects of the
// messages filed.
std::vector<std::string> expect_only_whole_filed(const Store& s, const std::map<std::string, Bytes>& want,
                                                 const std::string& where) {
    std::vector<std::string> subjects;
    std::set<std::string> named;
    Bytes index = s.index();
    EXPECT_EQ((index.size() - 4) % 26, 0u) << where;
    for (const Record& rec : records(index)) {
        if (rec.folder != 0) continue;
        std::string name = message_file_name(rec.fileref);
        named.insert(name);
        if (!exists(s.cc() + name)) {
            ADD_FAILURE() << where << ": " << name << " is missing";
            continue;
        }
        Message m = parse(s.msg(rec.fileref));
        EXPECT_TRUE(m.whole) << where << ": " << name;
        subjects.push_back(m.subject);
        for (const Item* a : m.attachments()) named.insert(name_of_attachment(s, *a));
    }
    std::map<std::string, Bytes> got = want.empty() ? std::map<std::string, Bytes>() : files_of(s);
    std::optional<uint32_t> highest_att;
    for (const std::string& name : s.made()) {
        EXPECT_TRUE(named.count(name)) << where << ": " << name << " is left without a record";
        auto w = want.find(name);
        if (w != want.end()) {
            EXPECT_TRUE(got[name] == w->second) << where << ": " << name << " is not whole";
        }
        if (name.size() == 12 && name.substr(8) == ".ATT")
            highest_att = std::max(highest_att.value_or(0), static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16)));
    }
    if (exists(s.cc() + "inbox.att")) {
        Bytes counter = read_file(s.cc() + "inbox.att");
        EXPECT_EQ(counter.size(), 4u) << where << ": inbox.att";
        if (counter.size() == 4 && highest_att) {
            EXPECT_GE(last_number(counter), *highest_att) << where << ": inbox.att is behind the files";
        }
    } else {
        EXPECT_FALSE(highest_att) << where << ": attachment files, but no inbox.att";
    }
    return subjects;
}

// The run after the one that failed files every message (those filed before
// may be filed again), and brantok-store check finds nothing amiss.
void expect_next_run_files_the_rest(const Store& s, const std::vector<std::string>& args,
                                    const std::vector<std::string>& subjects, const std::string& where) {
    RunResult again = s.run_here(args);
    EXPECT_EQ(again.status, 0) << where << "\n" << again.out << again.err;
    std::vector<std::string> filed = expect_only_whole_filed(s, {}, where + ", then again");
    for (const std::string& subject : subjects)
        EXPECT_NE(std::find(filed.begin(), filed.end(), subject), filed.end()) << where << ": " << subject;
    RunResult check = run_store_tool(s.dir.path(), {"check"});
    EXPECT_EQ(check.out, "No problems found.\n") << where;
}

TEST(ImportFaults, EveryFailingOperationLeavesOnlyWholeFiledMessages) {
    const auto& folders = kFolders;
    Store clean(folders, 0, "append=1\n");
    fill(clean);
    const std::vector<std::string> args = {"recvmail", "recvnews"};
    RunResult ok = clean.run_here(args);
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    ASSERT_NE(ok.out.find("Threaded 3 incoming email"), std::string::npos);
    auto want = files_of(clean);
    std::vector<Record> want_records = records(want["inbox.ccm"]);
    ASSERT_EQ(want_records.size(), 6u);
    const std::vector<std::string> subjects = {"one", "big", "three", "n"};

    using brantok::DosOp;
    auto faulted = [&](DosOp op, long n, const std::string& where, bool from_then_on) {
        Store s(folders, 0, "append=1\n");
        fill(s);
        FaultedRun r = run_with_fault(s.dir.path(), args, op, n, from_then_on);
        if (r.status == 0) {
            // a fault that the run may pass over (a file only read, a rules
            // file that cannot be read), or one it never reached
            if (op != DosOp::Open) {
                EXPECT_EQ(files_of(s), want) << where;
            }
            expect_only_whole_filed(s, {}, where);
            return r.ops;
        }
        EXPECT_EQ(r.status, 255) << where;
        // (the messages of failed opens: below)
        if (op != DosOp::Open) {
            EXPECT_TRUE(std::regex_search(r.out, std::regex("Write error on " + s.dir.path() + "[^ ]+\\. Aborting$")))
                << where << "\n" << r.out << "\nerr: " << r.err << "\nstatus " << r.status;
        }
        // the records filed are the clean run's first ones (but where the
        // rules file could not be opened: no folder is chosen)
        std::vector<Record> recs = records(s.index());
        EXPECT_LE(recs.size(), want_records.size()) << where;
        for (size_t i = 0; op != DosOp::Open && i < recs.size() && i < want_records.size(); ++i)
            EXPECT_EQ(recs[i].raw, want_records[i].raw) << where;
        expect_only_whole_filed(s, want, where);
        expect_next_run_files_the_rest(s, args, subjects, where);
        return r.ops;
    };
    // one operation fails
    sweep_faults({DosOp::Open, DosOp::Write, DosOp::Seek, DosOp::Close, DosOp::Rename, DosOp::Sync},
                 [&](DosOp op, long n, const std::string& where) { return faulted(op, n, where, false); });
    // the disk is full from one operation on: what the run does on its way
    // out fails too
    sweep_faults({DosOp::Open, DosOp::Write, DosOp::Close}, [&](DosOp op, long n, const std::string& where) {
        return faulted(op, n, where + " and on", true);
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
// fails that write (here a file-size limit: "File too large", as a full
// card gives "No space left"), the run ends with the write error of that
// file. The messages before it are filed, among them those whose records
// were still held (more than one batch of records is written before it);
// the failing one and those behind it, whose files were written too, leave
// nothing; the mailbox stays, and a run without the limit files the rest.
// The run's error with its file-size limit set; the limit is lifted again.
RunResult run_limited(const Store& s, const std::vector<std::string>& args, rlim_t bytes) {
    struct rlimit old;
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = bytes;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RunResult r = s.run_here(args);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    return r;
}

std::string small_with_attachment(int i) {
    return lines({kDated, "Subject: m" + std::to_string(i), kMixed, "", "--b", "Content-Transfer-Encoding: base64",
                  "Content-Disposition: attachment; filename=\"a.bin\"", "", "QUJDREVG", ""});
}

TEST(ImportFaults, AFailedWriteBehindFilesTheMessagesBeforeItAndLeavesNoOtherFile) {
    Store s;
    std::string big = lines({kDated, "Subject: big", kMixed, "", "--b", "Content-Transfer-Encoding: base64",
                             "Content-Disposition: attachment; filename=\"big.bin\"", ""});
    for (int i = 0; i < 6000; ++i) big += std::string(76, 'Q') + "\n";  // 342,000 bytes
    // more messages before it than one batch of records holds
    const int before = 400, after = 20;
    std::vector<std::string> messages, subjects;
    for (int i = 0; i < before + 1 + after; ++i) {
        messages.push_back(i == before ? big + "\n" : small_with_attachment(i));
        subjects.push_back(i == before ? "big" : "m" + std::to_string(i));
    }
    std::string spool = mailbox(messages);
    s.mail(spool);

    RunResult r = run_limited(s, {"recvmail"}, 300 * 1024);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Write error on " + s.cc() + "[0-9A-F]{8}\\.ATT\\. Aborting")))
        << r.out;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    std::vector<std::string> filed = expect_only_whole_filed(s, {}, "limited");
    EXPECT_EQ(filed, std::vector<std::string>(subjects.begin(), subjects.begin() + before));
    EXPECT_EQ(s.made().size(), 2u * before);
    EXPECT_EQ(read_text(s.dir / "spool/incoming.mai"), spool);

    expect_next_run_files_the_rest(s, {"recvmail"}, subjects, "without the limit");
}

// An index that cannot grow by a batch of records (a file-size limit cuts
// the write short): no record is left of a message whose files go, the
// index keeps only whole records, and the next run files every message.
TEST(ImportFaults, AnIndexThatCannotGrowKeepsNoRecordOfTheFilesThatGo) {
    Store s;
    std::vector<std::string> messages, subjects;
    for (int i = 0; i < 400; ++i) {
        messages.push_back(small_with_attachment(i));
        subjects.push_back("m" + std::to_string(i));
    }
    s.mail(mailbox(messages));
    RunResult r = run_limited(s, {"recvmail"}, 4096);  // room for 157 records
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("Write error on " + s.cc() + "inbox.ccm. Aborting"), std::string::npos) << r.out;
    expect_only_whole_filed(s, {}, "limited");
    EXPECT_EQ(s.index().size(), 4u);  // the numbers are written, no record is
    EXPECT_TRUE(s.made().empty());
    expect_next_run_files_the_rest(s, {"recvmail"}, subjects, "without the limit");
}

}  // namespace
