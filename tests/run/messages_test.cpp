// What a run says about its command line, its settings and the failed
// system calls behind its messages: the built binary in a temporary
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "run/usage.h"
#include "settings/settings.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// standard error without the banner's two lines
std::string notes(const RunResult& r) {
    // The banner's second line serves as the marker, and all text up to and including it is
    // dropped. Where the marker is absent the text comes back whole, so a check through notes()
    // does not show whether a banner was printed.
    const std::string end = "See the README for usage.\n";
    size_t at = r.err.find(end);
    return at == std::string::npos ? r.err : r.err.substr(at + end.size());
}

// A copy of the example store: brantok.cfg, spool/, ccmail/ (two outbox
// messages, so a send writes spool files).
std::string example_store(const TempDir& d) {
    // The copy is made under a name without a slash, but the returned path ends with one, so
    // callers append file names to it directly.
    std::string root = d / "store";
    fs::copy(std::string(BRANTOK_SOURCE_DIR) + "/examples/store", root, fs::copy_options::recursive);
    return root + "/";
}

TEST(Messages, TyposAreSaidAndTheRulesStay) {
    TempDir d;
    make_minimal_store(d.path());
    std::string cfg = read_text(d / "brantok.cfg");
    // Each case expects this same output: an ignored key must neither select a job nor stop one,
    // and the store has nothing to move.
    const std::string kCounts =
        "Generated 0 outgoing messages.\n\nThreaded 0 incoming email messages.\n"
        "\nThreaded 0 incoming newsgroup messages.\n";
    struct Case {
        std::string before, after;  // lines around the minimal store's own
        std::vector<std::string> args;
        std::string notes;
    } cases[] = {
        {"", "", {"decod=1", "x=send"},
         "brantok: unknown key 'decod' ignored\n"
         "brantok: unknown key 'x' ignored\n"},
        {"# a comment\r\n\r\nverbose=0\ntimzone = -0500\n", "", {},
         "brantok: brantok.cfg:4: unknown key 'timzone' ignored\n"},
        {"decod = 1   ; typo\rbrantok.lockwaitt=3\n", "", {},
         "brantok: brantok.cfg:1: unknown key 'decod' ignored\n"
         "brantok: brantok.cfg:2: unknown key 'brantok.lockwaitt' ignored\n"},
        {"", "\n\n\n\nappend=0\nverbose=1", {}, "brantok: brantok.cfg:9: last line has no line end; not applied\n"},
        {"", "# no line end, nothing to apply", {}, ""},
    };
    for (const Case& c : cases) {
        // The file is built from the saved text each time, so one case's typos do not reach the
        // next.
        write_text(d / "brantok.cfg", c.before + cfg + c.after);
        RunResult r = run_binary(d.path(), c.args);
        EXPECT_EQ(r.status, 0) << c.before << c.after;
        EXPECT_EQ(notes(r), c.notes) << c.before << c.after;
        // the keys are still ignored: all three jobs run
        EXPECT_EQ(r.out, kCounts) << c.before << c.after;
    }
}

TEST(Messages, PrefixWithoutSeparatorIsSaid) {
    TempDir d;
    std::string root = example_store(d);
    // The file name is appended to ccPath as it stands: "./ccmail" and "inbox.fld" give
    // "./ccmailinbox.fld". The note about the separator explains the odd name in the two messages
    // after it.
    RunResult r = run_binary(root, {"ccPath=./ccmail"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "inbox.fld not found. ccPath=./ccmailinbox.fld");
    EXPECT_EQ(notes(r),
              "brantok: ccPath './ccmail' does not end with '/'\n"
              "brantok: ./ccmailinbox.fld: No such file or directory\n");
    // Only the note is compared here; the status and the job's output are left open.
    r = run_binary(root, {"spooldir=./spool", "recvnews"});
    EXPECT_EQ(notes(r), "brantok: spooldir './spool' does not end with '/'\n");
    // a prefix that ends with its separator says nothing
    r = run_binary(root, {"recvnews", "spooldir=./spool/"});
    EXPECT_EQ(notes(r), "");
}

TEST(Messages, FailedSystemCallsGiveTheirReason) {
    TempDir d;
    std::string root = example_store(d);
    // a settings file that cannot be read keeps the message and gives the reason
    fs::rename(root + "brantok.cfg", root + "saved.cfg");
    // A directory can be opened for reading but a read of it fails, also for root, so this half
    // needs no check of the user.
    fs::create_directory(root + "brantok.cfg");
    RunResult r = run_binary(root, {});
    EXPECT_EQ(r.status, 255);
    // Standard output is the same whatever made the file unreadable; the reason is found on
    // standard error alone.
    EXPECT_EQ(r.out, "Cannot Find brantok.cfg. Aborting.\n");
    EXPECT_EQ(notes(r), "brantok: brantok.cfg: Is a directory\n");
    // The directory has to go first, since copy_file cannot replace a directory with a file.
    fs::remove(root + "brantok.cfg");
    fs::copy_file(root + "saved.cfg", root + "brantok.cfg");
    if (geteuid() != 0) {  // root reads a file of mode 000
        ::chmod((root + "brantok.cfg").c_str(), 0);
        r = run_binary(root, {});
        EXPECT_EQ(r.out, "Cannot Find brantok.cfg. Aborting.\n");
        EXPECT_EQ(notes(r), "brantok: brantok.cfg: Permission denied\n");
    }
}

TEST(Messages, ConfigOptionNamesTheSettingsFile) {
    TempDir d;
    std::string root = example_store(d);
    fs::create_directory(root + "conf");
    // relative spooldir and ccPath stay relative to the current directory
    fs::rename(root + "brantok.cfg", root + "conf/palm.cfg");
    // Three spellings are tried, before and after the job word. Their first words differ, so
    // args[0] is enough to tell which one failed.
    for (std::vector<std::string> args : {std::vector<std::string>{"-c", "conf/palm.cfg", "recvnews"},
                                          {"recvnews", "--config", "conf/palm.cfg"},
                                          {"--config=conf/palm.cfg", "recvnews"}}) {
        // The store is copied once for all three runs, so the count of 1 also depends on a run
        // leaving the incoming news in the spool.
        RunResult r = run_binary(root, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.out.find("\nThreaded 1 incoming newsgroup messages.\n"), std::string::npos) << args[0];
        EXPECT_EQ(notes(r), "") << args[0];
    }
    // A file named with -c is reported with the system's reason, and the message gives that name
    // instead of the default one.
    RunResult r = run_binary(root, {"-c", "conf/none.cfg"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot Find conf/none.cfg. Aborting.\n");
    EXPECT_EQ(notes(r), "brantok: conf/none.cfg: No such file or directory\n");
    // line numbers name the file that was read
    std::string palm = read_text(root + "conf/palm.cfg");
    write_text(root + "conf/typo.cfg", palm + "timzone=0\n");
    r = run_binary(root, {"-c", "conf/typo.cfg", "recvnews"});
    std::string line = std::to_string(std::count(palm.begin(), palm.end(), '\n') + 1);
    EXPECT_EQ(notes(r), "brantok: conf/typo.cfg:" + line + ": unknown key 'timzone' ignored\n");
    // a usage error, before anything is read
    r = run_binary(root, {"recvnews", "-c"});
    EXPECT_EQ(r.status, 2);
    // Standard error is compared whole, without notes(), because a usage error is printed without
    // the banner.
    EXPECT_EQ(r.err, std::string("brantok: option -c (--config) needs the name of a settings file\n") + brantok::kUsageSynopsis);

    // brantok-store takes the same option
    r = run_store_tool(root, {"-c", "conf/palm.cfg", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Photos of the trip"), std::string::npos) << r.out;
    r = run_store_tool(root, {"list", "--config", "conf/none.cfg"});
    EXPECT_EQ(r.out, "Cannot Find conf/none.cfg. Aborting.\n");
    // The store tool prints no banner either, and puts its own name before the reason.
    EXPECT_EQ(r.err, "brantok-store: conf/none.cfg: No such file or directory\n");
}

TEST(Messages, RequiredSettingsAndLockwaitEndWith255) {
    TempDir d;
    make_minimal_store(d.path());
    // A missing setting is reported on standard error, a lockwait out of range on standard output
    // with the value as it was typed. 2147483648 is one past the limit: wrapped to 32 bits it
    // would turn negative, and a negative wait such as -1 is accepted below.
    struct Case {
        std::string word, out, notes;
    } cases[] = {
        {"from=", "", "No definition for brantok.from\n"},
        {"lockwait=999999999999", "lockwait=999999999999 is out of range (at most 2147483647 seconds). Aborting\n", ""},
        {"lockwait=-99999999999", "lockwait=-99999999999 is out of range (at most 2147483647 seconds). Aborting\n",
         ""},
        {"lockwait=2147483648", "lockwait=2147483648 is out of range (at most 2147483647 seconds). Aborting\n", ""},
    };
    for (const Case& c : cases) {
        // The store is otherwise complete, so the one word given is what ends the run.
        RunResult r = run_binary(d.path(), {c.word});
        EXPECT_EQ(r.status, 255) << c.word;
        EXPECT_EQ(r.out, c.out) << c.word;
        EXPECT_EQ(notes(r), c.notes) << c.word;
    }
    // a number too large for any integer does not wrap either
    EXPECT_EQ(run_binary(d.path(), {"lockwait=99999999999999999999999999"}).status, 255);
    // the largest wait and "no wait" still run
    for (const char* word : {"lockwait=2147483647", "lockwait=-1", "lockwait=0"})
        EXPECT_EQ(run_binary(d.path(), {word, "recvmail"}).status, 0) << word;
}

TEST(Messages, HelpListsEverySettingKey) {
    TempDir d;
    RunResult r = run_binary(d.path(), {"--help"});
    EXPECT_EQ(r.out, brantok::usage_text());
    std::string readme = read_text(std::string(BRANTOK_SOURCE_DIR) + "/README.md");
    std::string page = read_text(std::string(BRANTOK_SOURCE_DIR) + "/man/brantok.cfg.5");
    // A key added to setting_keys() fails here until the help text, the README table and the
    // manual page all have it.
    for (const brantok::SettingKey& k : brantok::setting_keys()) {
        std::string key = k.key;
        // The leading space keeps a key from matching the tail of a longer word. Only the first
        // match is examined.
        size_t at = r.out.find(" " + key);
        ASSERT_NE(at, std::string::npos) << key;
        // This looks at the character just after the key, which must be one that ends a word. With
        // "from" found at 10, the space is at 10, the key at 11 to 14 and the character tested at
        // 15. A longer word that merely begins with the key fails.
        EXPECT_NE(std::string("*, [\n").find(r.out[at + 1 + key.size()]), std::string::npos) << key;
        EXPECT_NE(readme.find("| `" + key + "` |"), std::string::npos) << "README lacks " << key;
        EXPECT_NE(page.find(".BI " + key + "="), std::string::npos) << "brantok.cfg(5) lacks " << key;
    }
}

TEST(Messages, EveryProgramAnswersVersion) {
    TempDir d;
    // The first program's answer is kept and compared with the others, so both programs must
    // report the same version.
    std::string line = run_binary(d.path(), {"--version"}).out;
    EXPECT_EQ(line, "BRANTOK 2.01\n");
    RunResult r = run_store_tool(d.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, line);
    // The option is also answered behind a command word, and the list is not run: this directory
    // has no store.
    EXPECT_EQ(run_store_tool(d.path(), {"list", "-V"}).out, line);
    EXPECT_TRUE(list_dir(d.path()).empty());
}

}  // namespace

namespace {

TEST(Messages, OnlyAsciiCompatibleSingleByteCodePagesAreTaken) {
    TempDir d;
    make_minimal_store(d.path());
    // multi-byte, stateful, EBCDIC and Unicode charsets end the run at its start
    for (const char* name : {"SHIFT_JIS", "BIG5", "CP932", "EBCDIC-US", "IBM1047", "UTF-8", "UTF-7", "ISO-2022-JP",
                             "UTF-16", "ASCII", "nonsense"}) {
        // A single job is named to keep the run short; a refused code page must end it with 255
        // before that job prints its count.
        RunResult r = run_binary(d.path(), {std::string("codepage=") + name, "recvmail"});
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_EQ(r.out, std::string("Unknown code page: codepage=") + name + ". Aborting\n") << name;
    }
    // Bare numbers and charset names are both accepted spellings. The label includes standard
    // output because a refusal is printed there.
    for (const char* name : {"437", "850", "1252", "latin1", "KOI8-R", "ISO-8859-15"}) {
        RunResult r = run_binary(d.path(), {std::string("codepage=") + name, "recvmail"});
        EXPECT_EQ(r.status, 0) << name << r.out;
    }
}

}  // namespace
