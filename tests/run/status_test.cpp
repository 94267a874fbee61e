// The exit status of a whole run, as a script sees it: the built binary on
// a copy of the example store in a temporary directory.
//
//   0    every job done
//   1    every job done, a message left in the outbox (said on standard output)
//   2    a command line the program does not understand; nothing read or written
//   255  ended on an error
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "run/usage.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const char kBanner[] =
    "\n\nBRANTOK 2.01  - moves mail between cc:Mail on the HP 100LX/200LX and an internet mail spool\n"
    "See the README for usage.\n";

const char kExampleCounts[] =
    "Generated 2 outgoing messages.\n"
    "\nThreaded 2 incoming email messages.\n"
    "\nThreaded 1 incoming newsgroup messages.\n";

// A copy of the example store (brantok.cfg, brantok.fld, spool/ with both
// spool mailboxes, ccmail/ with two outbox messages), open to every user.
std::string example_store(const TempDir& d) {
    std::string root = d / "store";
    fs::copy(std::string(BRANTOK_SOURCE_DIR) + "/examples/store", root, fs::copy_options::recursive);
    fs::permissions(d.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    return root + "/";
}

// Every file and directory under `root` with what it holds.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string key = e.path().string().substr(root.size());
        t[key] = e.is_regular_file() ? read_text(e.path().string()) : "<dir>";
    }
    return t;
}

std::string usage(const std::string& line) {
    return "brantok: " + line + "\n" + brantok::kUsageSynopsis;
}

std::string no_word(const std::string& word) {
    return usage("word '" + word + "' is neither a job, nor key=value, nor an option");
}

// a directory whose files can be reached but not listed; a file that can
// only be read
constexpr fs::perms kReachOnly = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const std::string& root)> prepare;
    int status;
    std::string out;
    std::string err;  // standard error, behind the banner but for status 2
    bool unprivileged = false;  // file modes must hold for the run
};

TEST(Status, EachCaseEndsWithItsStatus) {
    auto remove = [](const char* name) { return [name](const std::string& root) { fs::remove(root + name); }; };
    auto fifo = [](const char* name) {
        return [name](const std::string& root) {
            fs::remove(root + name);
            ASSERT_EQ(::mkfifo((root + name).c_str(), 0600), 0);
        };
    };
    auto zero = [](const char* name) {
        return [name](const std::string& root) {
            fs::remove(root + name);
            fs::create_symlink("/dev/zero", root + name);
        };
    };
    const Case cases[] = {
        // a word that names no job never runs every job
        {"a misspelt job", {"recvmial"}, {}, 2, "", no_word("recvmial")},
        {"beside a job", {"send", "sendmail"}, {}, 2, "", no_word("sendmail")},
        {"an option the program lacks", {"-send"}, {}, 2, "", no_word("-send")},
        {"an empty word", {""}, {}, 2, "", no_word("")},
        {"before the settings file is read", {"recvmial"}, remove("brantok.cfg"), 2, "", no_word("recvmial")},
        {"-c without its file", {"-c"}, {}, 2, "", usage("option -c (--config) needs the name of a settings file")},
        {"an unknown key is still only said", {"x=send"}, {}, 0, kExampleCounts, "brantok: unknown key 'x' ignored\n"},

        // spooldir and ccPath are looked at before any job
        {"no spool directory, send", {"spooldir=./nospool/", "send"}, {}, 255,
         "Cannot read the directory spooldir=./nospool/: No such file or directory. Aborting\n", ""},
        {"no spool directory, recvmail", {"spooldir=./nospool/", "recvmail"}, {}, 255,
         "Cannot read the directory spooldir=./nospool/: No such file or directory. Aborting\n", ""},
        {"a file for a spool directory", {"spooldir=./brantok.fld/"}, {}, 255,
         "Cannot read the directory spooldir=./brantok.fld/: Not a directory. Aborting\n", ""},
        {"no ccPath: the folder list's message", {"ccPath=./nocc/"}, {}, 255,
         "inbox.fld not found. ccPath=./nocc/inbox.fld", "brantok: ./nocc/inbox.fld: No such file or directory\n"},
        {"a ccPath that cannot be listed", {},
         [](const std::string& root) { fs::permissions(root + "ccmail", kReachOnly); }, 255,
         "Cannot read the directory ccPath=./ccmail/: Permission denied. Aborting\n", "", true},

        // a message left in the outbox: every job is done, then status 1
        {"a name of no address", {}, remove("ccmail/vim_priv.idx"), 1,
         "Address John Smith not found, message 0000001E.MSG left in the outbox\n"
         "Generated 1 outgoing messages.\n"
         "\nThreaded 2 incoming email messages.\n"
         "\nThreaded 1 incoming newsgroup messages.\n",
         ""},
        {"a message file that cannot be opened", {"send"}, remove("ccmail/0000001E.MSG"), 1,
         "Message file cannot be opened, message 0000001E.MSG left in the outbox\n"
         "Generated 1 outgoing messages.\n",
         "brantok: ./ccmail/0000001E.MSG: No such file or directory\n"},
        {"the same without the send job", {"recvmail"}, remove("ccmail/vim_priv.idx"), 0,
         "\nThreaded 2 incoming email messages.\n", ""},

        // an index that cannot be written is no empty outbox
        {"a read-only index", {"send"},
         [](const std::string& root) { fs::permissions(root + "ccmail/inbox.ccm", kReadOnly); }, 255,
         "Unable to open ./ccmail/inbox.ccm. Aborting", "brantok: ./ccmail/inbox.ccm: Permission denied\n", true},
        {"a directory for the index", {"send"},
         [](const std::string& root) {
             fs::remove(root + "ccmail/inbox.ccm");
             fs::create_directory(root + "ccmail/INBOX.CCM");
         },
         255, "Unable to open ./ccmail/INBOX.CCM. Aborting", "brantok: ./ccmail/INBOX.CCM: Is a directory\n"},
        {"no index: nothing to send", {"send"}, remove("ccmail/inbox.ccm"), 0, "Generated 0 outgoing messages.\n", ""},
        {"every job done", {}, {}, 0, kExampleCounts, ""},

        // a FIFO (an open would wait for a writer) or a device (/dev/zero
        // never ends) where a text file is read: never opened or read
        {"a FIFO for the mailbox", {"recvmail"}, fifo("spool/incoming.mai"), 255,
         "./spool/incoming.mai is no regular file. Aborting\n", ""},
        {"/dev/zero for the mailbox", {"recvnews"}, zero("spool/incoming.nws"), 255,
         "./spool/incoming.nws is no regular file. Aborting\n", ""},
        // a mailbox that is there and cannot be read is no empty one: a
        // client would remove it after a status of 0
        {"an unreadable mailbox", {"recvmail"},
         [](const std::string& root) { fs::permissions(root + "spool/incoming.mai", fs::perms::none); }, 255,
         "Read error on ./spool/incoming.mai. Aborting", "brantok: ./spool/incoming.mai: Permission denied\n", true},
        {"a FIFO for the rules file", {"recvmail"}, fifo("brantok.fld"), 255,
         "brantok.fld is no regular file. Aborting\n", ""},
        {"/dev/zero for the rules file", {"recvmail"}, zero("brantok.fld"), 255,
         "brantok.fld is no regular file. Aborting\n", ""},
        {"a FIFO for the settings file", {}, fifo("brantok.cfg"), 255, "Cannot Find brantok.cfg. Aborting.\n",
         "brantok: brantok.cfg is no regular file\n"},
        {"-c /dev/zero", {"-c", "/dev/zero"}, {}, 255, "Cannot Find /dev/zero. Aborting.\n",
         "brantok: /dev/zero is no regular file\n"},
        {"-c of a file of many megabytes", {"-c", "big.cfg"},
         [](const std::string& root) { write_text(root + "big.cfg", std::string(3 << 20, '#')); }, 255,
         "Cannot Find big.cfg. Aborting.\n", "brantok: big.cfg: File too large\n"},
    };
    for (const Case& c : cases) {
        TempDir d;
        std::string root = example_store(d);
        if (c.prepare) c.prepare(root);
        auto before = tree(root);
        std::optional<RunResult> run =
            c.unprivileged ? run_binary_unprivileged(root, c.args) : run_binary(root, c.args);
        fs::permissions(root + "ccmail", fs::perms::owner_all, fs::perm_options::add);  // to look and remove
        if (!run) {
            std::printf("skipped: %s (root, and no setpriv to run without privileges)\n", c.what);
            continue;
        }
        const RunResult& r = *run;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, (c.status == 2 ? "" : kBanner) + c.err) << c.what;
        // a run that cannot begin changes nothing
        if (c.status == 2 || c.status == 255) {
            EXPECT_EQ(tree(root), before) << c.what;
        }
    }
}

// A usage error takes no lock: it ends at once beside a run that holds the
// store.
TEST(Status, AUsageErrorWaitsForNoLock) {
    TempDir d;
    std::string root = example_store(d);
    int fd = ::open((root + "ccmail").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(run_binary(root, {"recvmial", "lockwait=0"}).status, 2);
    EXPECT_EQ(run_binary(root, {"recvmail", "lockwait=0"}).status, 255);  // as a run would
    ::close(fd);
}

}  // namespace
