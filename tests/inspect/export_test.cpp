// The export as it writes: a message a piece at a time, so that a large
// attachment costs no more memory than a small one, and an mbox file that
// is there whole or not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/env.h"
#include "dos/fatal.h"
#include "inspect/export.h"
#include "receive/recv_support.h"
#include "send/store.h"
#include "store/store.h"
#include "support/testutil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// A store of two messages: a text in the code page with a line that an
// mbox reader would take for a separator, and a message whose attachment
// notes.txt is att_path(1).
struct ExportStore {
    ExportStore() {
        using recvtest::lines;
        s.mail(recvtest::mailbox(
            {lines({"From: lx@example.net", "Subject: Eight bit", "Date: Sun, 17 Mar 1996 08:00:00 +0000", "",
                    "caf\x82 au lait", "From the start of a line", ""}),
             lines({"From: bob@example.net", "Subject: Notes", "Date: Sat, 16 Mar 1996 08:00:00 +0000",
                    recvtest::kMixed, "", "--b", "Content-Transfer-Encoding: base64",
                    "Content-Disposition: attachment; filename=\"notes.txt\"", "", "aGVsbG8K", "--b--", ""})}));
        RunResult r = s.run({"recvmail"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    recvtest::Store s;
};

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The largest resident size, in KiB, of the processes that `command` (a
// shell command) starts, as the system counts it for their parent; the
// command's exit status in `status`.
long peak_kib_of(const std::string& command, int* status) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        long result[2] = {-1, std::system(command.c_str())};
        struct rusage usage {};
        if (::getrusage(RUSAGE_CHILDREN, &usage) == 0) result[0] = usage.ru_maxrss;
        ssize_t put = ::write(fds[1], result, sizeof result);
        ::_exit(put == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    ::close(fds[1]);
    long result[2] = {-1, -1};
    ssize_t got = ::read(fds[0], result, sizeof result);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (got != static_cast<ssize_t>(sizeof result)) return -1;
    *status = WIFEXITED(result[1]) ? WEXITSTATUS(result[1]) : -1;
    return result[0];
}

// An attachment of 32 MiB costs no more memory than one of 6 bytes: the
// export holds a block of it at a time, never the whole (which took five
// times its size). Measured against the small one, so that a build with
// the sanitizers' own memory measures the same.
TEST(Export, ALargeAttachmentCostsLittleMemory) {
    ExportStore f;
    TempDir out;
    auto peak = [&](const std::string& name) {
        int status = -1;
        long kib = peak_kib_of("cd '" + f.s.dir.path() + "' && '" BRANTOK_STORE_BIN "' export mbox '" + out / name +
                                   "' >/dev/null",
                               &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_GT(kib, 0) << name;
        return kib;
    };
    long small = peak("small.mbox");
    const uintmax_t size = uintmax_t{32} << 20;
    fs::resize_file(f.s.att_path(1), size);  // zeros, without the disk
    long big = peak("big.mbox");
    EXPECT_LT(big - small, 4 * 1024) << small << " KiB, then " << big << " KiB";
    // the base64 of the whole file: lines of 76 characters
    EXPECT_GT(fs::file_size(out / "big.mbox"), size / 57 * 77);
}

// A mbox file that cannot be written to its end (a file-size limit) is not
// left behind, nor is any temporary file: the next export begins afresh.
TEST(Export, AnExportThatFailsLeavesNoFile) {
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
    ExportStore f;
    fs::resize_file(f.s.att_path(1), 200000);
    TempDir out;
    std::string mbox = out / "backup.mbox";
    RunResult r = run_under({"prlimit", "--fsize=65536"}, BRANTOK_STORE_BIN, f.s.dir.path(), {"export", "mbox", mbox});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out, "Write error on " + mbox + ". Aborting");
    EXPECT_TRUE(names_in(out.path()).empty());
    r = run_store_tool(f.s.dir.path(), {"export", "mbox", mbox});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"backup.mbox"});
}

// A file of /proc tells the length 0 and reads without end: an attachment
// is the bytes its file holds when it is opened, so the export writes it
// empty and neither fails nor writes until the disk is full.
TEST(Export, AnAttachmentIsNoLongerThanItsFileWasWhenOpened) {
    if (!fs::exists("/proc/self/pagemap")) GTEST_SKIP() << "skipped: no /proc/self/pagemap on this host";
    sendfix::SendStore s;
    s.index({sendfix::index_record(1, 0x31)});
    sendfix::OutboxMessage m;
    m.to("a@example.org");
    m.attach_file("/proc/self/pagemap");
    s.message(0x31, m);
    TempDir out;
    std::string mbox = out / "backup.mbox";
    RunResult r = run_under({"timeout", "-s", "KILL", "30", "prlimit", "--fsize=10000000"}, BRANTOK_STORE_BIN, s.dir(),
                            {"export", "mbox", mbox});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Exported 1 messages.\n");
    std::string text = read_text(mbox);
    EXPECT_LT(text.size(), 4096u);
    EXPECT_NE(text.find("filename=\"file\"\n\n--=_brantok_00000031--\n"), std::string::npos) << text;
}

// A file the user has is never overwritten, and nothing is left beside it.
TEST(Export, AnExistingMboxStays) {
    ExportStore f;
    TempDir out;
    std::string mbox = out / "backup.mbox";
    write_text(mbox, "mine\n");
    RunResult r = run_store_tool(f.s.dir.path(), {"export", "mbox", mbox});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("it is never overwritten"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(mbox), "mine\n");
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"backup.mbox"});
}

// Before the export ends with 0, the names it made are on the disk as well
// as the bytes: the directory that holds the mbox, or the Maildir's new/,
// is synced after the last name is made there, so that a power cut then
// leaves every file under its name (strace tells the calls).
TEST(Export, TheNamesAreOnTheDiskBeforeTheExportEnds) {
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: strace is not installed or cannot trace here";
    ExportStore f;
    TempDir out, traced;
    struct Case {
        std::string how, target, dir;  // dir: where the names are made
    } cases[] = {
        {"mbox", out / "backup.mbox", out / ""},
        {"maildir", out / "backup", out / "backup/new/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::string trace = traced / "trace";
        std::string cmd = "cd '" + f.s.dir.path() +
                          "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -o '" +
                          trace + "' -e trace=open,openat,link,linkat,rename,renameat,renameat2,fsync '" +
                          BRANTOK_STORE_BIN + "' export " + c.how + " '" + c.target + "' >/dev/null 2>&1 </dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(trace);
        std::string dir = c.dir.substr(0, c.dir.size() - 1);
        std::set<std::string> dir_fds;  // open descriptors of that directory
        int names = 0;
        bool synced = false;
        std::istringstream lines(read_text(trace));
        for (std::string line; std::getline(lines, line);) {
            size_t result = line.rfind(" = ");
            if (result == std::string::npos) continue;
            std::string value = line.substr(result + 3);
            value = value.substr(0, value.find(' '));
            if (line.find("open") != std::string::npos) {
                bool of_dir = line.find("\"" + dir + "\"") != std::string::npos ||
                              line.find("\"" + dir + "/\"") != std::string::npos;
                if (of_dir && line.find("O_DIRECTORY") != std::string::npos)
                    dir_fds.insert(value);
                else
                    dir_fds.erase(value);
            }
            if ((line.find("link") != std::string::npos || line.find("rename") != std::string::npos) &&
                line.find(", \"" + dir + "/") != std::string::npos && value == "0") {
                ++names;
                synced = false;
            }
            size_t fsync = line.find("fsync(");
            if (fsync != std::string::npos && value == "0")
                synced = synced || dir_fds.count(line.substr(fsync + 6, line.find(')', fsync) - fsync - 6)) > 0;
        }
        EXPECT_EQ(names, c.how == "mbox" ? 1 : 2) << read_text(trace);
        EXPECT_TRUE(synced) << read_text(trace);
    }
}

// Every write, sync, close and rename of the export failing in turn: each
// run ends with the error and leaves no file, or (a failure it may pass
// over, as the close of a file it read) writes the whole mbox.
TEST(Export, EveryFailingOperationLeavesTheWholeMboxOrNone) {
    ExportStore f;
    brantok::ExportSettings how(*brantok::CodePage::named("437"));
    how.media_types = brantok::MediaTypes::from_text("text/plain txt\n");
    TempDir out;
    std::string mbox = out / "backup.mbox";
    auto export_with = [&](brantok::Env& env) {
        brantok::Store store(f.s.cc(), 0, env);
        return brantok::export_command(store, std::nullopt, false, mbox, how);
    };
    brantok::Env clean = test_env();
    ASSERT_EQ(export_with(clean), 0);
    const std::string whole = read_text(mbox);
    // the text in quoted-printable of the code page, its "From " line
    // escaped; the import's note of the attachment in the text part, the
    // attachment in a part of its own
    ASSERT_EQ(whole,
              "From MAILER-DAEMON Sun Mar 17 08:00:00 1996\n"
              "From: lx@example.net\n"
              "Subject: Eight bit\n"
              "Date: Sun, 17 Mar 1996 08:00:00 +0000\n"
              "X-cc-Mail-Message: 00000001\n"
              "MIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=IBM437\n"
              "Content-Transfer-Encoding: quoted-printable\n"
              "\n"
              "caf=82 au lait\n"
              "=46rom the start of a line\n"
              "\n"
              "\n"
              "From MAILER-DAEMON Sat Mar 16 08:00:00 1996\n"
              "From: bob@example.net\n"
              "Subject: Notes\n"
              "Date: Sat, 16 Mar 1996 08:00:00 +0000\n"
              "X-cc-Mail-Message: 00000002\n"
              "MIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"=_brantok_00000002\"\n"
              "\n"
              "--=_brantok_00000002\n"
              "Content-Type: text/plain; charset=us-ascii\n"
              "Content-Transfer-Encoding: 7bit\n"
              "\n"
              "--b\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename=\"notes.txt\"\n"
              "\n"
              "\n"
              "<<Attachment: notes.txt {ccMail: " + f.s.att_path(1) + "}>>\n"
              "\n"
              "--=_brantok_00000002\n"
              "Content-Type: text/plain; name=\"notes.txt\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename=\"notes.txt\"\n"
              "\n"
              "aGVsbG8K\n"
              "--=_brantok_00000002--\n"
              "\n");
    fs::remove(mbox);

    sweep_faults({brantok::DosOp::Write, brantok::DosOp::Sync, brantok::DosOp::Close, brantok::DosOp::Rename},
                 [&](brantok::DosOp op, long n, const std::string& where) {
                     brantok::Env env = test_env();
                     env.faults().fail_at(op, n);
                     bool ended = false;
                     try {
                         export_with(env);
                     } catch (const brantok::FatalExit& e) {
                         ended = true;
                         EXPECT_EQ(e.status, 255) << where;
                     }
                     if (ended) {
                         EXPECT_TRUE(names_in(out.path()).empty()) << where;
                     } else {
                         EXPECT_EQ(read_text(mbox), whole) << where;
                         EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"backup.mbox"}) << where;
                     }
                     fs::remove(mbox);
                     return env.faults().count(op);
                 });
}

}  // namespace
