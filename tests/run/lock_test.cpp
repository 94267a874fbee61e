// A second run never shares a store: the lock on ccPath and spooldir.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "receive/recv_support.h"
#include "support/testutil.h"

using namespace testutil;

namespace {

// Holds a lock on a directory in this process, as another run would.
class HeldLock {
public:
    HeldLock(const std::string& dir, int how) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, how), 0);
    }
    ~HeldLock() { ::close(fd_); }

private:
    int fd_;
};

std::string three_messages() {
    return recvtest::mailbox({"From: a@x\nSubject: one\n\ntext\n", "From: b@x\nSubject: two\n\ntext\n",
                              "From: c@x\nSubject: three\n\ntext\n"});
}

TEST(Lock, ASecondRunWaitsAndThenEndsHavingChangedNothing) {
    recvtest::Store s;
    s.mail(three_messages());
    Bytes index = s.index();
    for (const std::string& dir : {s.cc(), s.spool()}) {
        HeldLock other(dir, LOCK_EX);
        RunResult r = s.run({"recvmail", "lockwait=1"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, dir + " is in use by another run of BRANTOK. Aborting\n");
        EXPECT_EQ(s.index(), index);
        EXPECT_TRUE(s.made().empty());
    }
    // a reader that holds the store shared keeps a run out as well
    {
        HeldLock reader(s.cc(), LOCK_SH);
        EXPECT_EQ(s.run({"recvmail", "lockwait=0"}).status, 255);
    }
    RunResult r = s.run({"recvmail"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(recvtest::records(s.index()).size(), 3u);
}

// True once the process `pid` holds the directory `dir` open (a run opens
// ccPath for its lock before it waits for it); false when it ended first.
bool holds_open(pid_t pid, const std::string& dir) {
    std::string want = std::filesystem::canonical(dir).string();
    for (int tries = 0; tries < 3000; ++tries) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(e.path(), link_ec).string() == want) return true;
        }
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
        ::usleep(10 * 1000);
    }
    return false;
}

// A run that waits for the store lists it only once it holds the lock: a
// message file that the run before it left in another case is seen, and
// the waiting run neither takes its number nor makes a twin of it.
TEST(Lock, AWaitingRunListsTheStoreOnlyOnceItHoldsIt) {
    recvtest::Store s;
    s.mail(recvtest::mailbox({"From: a@x\nSubject: one\n\ntext\n"}));
    int other = ::open(s.cc().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::string out = s.dir / "run.out";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::chdir(s.dir.path().c_str()) != 0) ::_exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(BRANTOK_BIN, BRANTOK_BIN, "recvmail", "lockwait=60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool waiting = holds_open(pid, s.cc());
    write_file(s.cc() + "00000001.MSG", Bytes{'x'});
    ::close(other);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(waiting) << read_text(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(out);
    EXPECT_EQ(s.made(), (std::vector<std::string>{"00000001.MSG", "00000002.msg"}));
    EXPECT_EQ(read_file(s.cc() + "00000001.MSG"), Bytes{'x'});
    ASSERT_EQ(recvtest::records(s.index()).size(), 1u);
    EXPECT_EQ(recvtest::records(s.index())[0].fileref, 2u);
}

// A spool directory that is ccPath under another spelling is one directory
// with one lock: the run does not find its own store in use.
TEST(Lock, ASpoolDirectorySpelledOtherwiseThanCcPathIsNotAnotherRun) {
    recvtest::Store s;
    write_text(s.cc() + "incoming.mai", three_messages());
    std::error_code ec;
    std::filesystem::create_directory_symlink(s.cc(), s.dir / "link", ec);
    ASSERT_FALSE(ec);
    uint32_t filed = 0;
    for (const std::string& spool : {s.cc() + "./", s.cc() + "/", s.dir / "link/"}) {
        // (the same mailbox each time: filed again)
        RunResult r = s.run({"recvmail", "spooldir=" + spool, "lockwait=0", "refile=1"});
        EXPECT_EQ(r.status, 0) << spool << ": " << r.out;
        EXPECT_EQ(r.out.find("in use"), std::string::npos) << r.out;
        filed += 3;
        EXPECT_EQ(recvtest::records(s.index()).size(), filed) << spool;
    }
}

// The second run waits for the first and then finds the mailbox filed:
// every message is filed once.
TEST(Lock, TwoRunsAtOnceFileEveryMessageOnce) {
    recvtest::Store s;
    std::vector<std::string> messages;
    for (int i = 0; i < 300; ++i)
        messages.push_back("From: sender" + std::to_string(i) + "@x\nSubject: s" + std::to_string(i) + "\n\nbody\n");
    s.mail(recvtest::mailbox(messages));
    // two real processes started together on the same store
    write_text(s.dir / "both.sh",
               "cd \"$1\" || exit 9\n"
               "\"$2\" recvmail lockwait=30 >a.out 2>&1 & a=$!\n"
               "\"$2\" recvmail lockwait=30 >b.out 2>&1; b=$?\n"
               "wait $a; a=$?\n"
               "echo $a >a.st; echo $b >b.st\n");
    std::string cmd = "sh '" + s.dir / "both.sh" + "' '" + s.dir.path() + "' '" + BRANTOK_BIN + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_text(s.dir / "a.st"), "0\n") << read_text(s.dir / "a.out");
    EXPECT_EQ(read_text(s.dir / "b.st"), "0\n") << read_text(s.dir / "b.out");
    std::string counts = read_text(s.dir / "a.out") + read_text(s.dir / "b.out");
    EXPECT_NE(counts.find("Threaded 300 incoming email messages."), std::string::npos) << counts;
    EXPECT_NE(counts.find("Threaded 0 incoming email messages."), std::string::npos) << counts;
    auto recs = recvtest::records(s.index());
    ASSERT_EQ(recs.size(), 300u);
    std::set<uint32_t> files;
    std::set<std::string> subjects;
    for (const auto& r : recs) {
        files.insert(r.fileref);
        recvtest::Message m = recvtest::parse(s.msg(r.fileref));
        EXPECT_TRUE(m.whole) << r.fileref;
        subjects.insert(m.subject);
    }
    EXPECT_EQ(files.size(), 300u);  // no message file shared by two records
    EXPECT_EQ(subjects.size(), 300u);
}

}  // namespace
