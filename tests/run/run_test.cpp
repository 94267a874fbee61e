// The run sequence, end to end: the built binary in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/testutil.h"

using namespace testutil;

namespace {

// The banner goes to standard error, which leaves standard output to the jobs. Tests here compare
// it byte for byte, so a change of version or wording has to be made here too.
const char kBanner[] =
    "\n\nBRANTOK 2.01  - moves mail between cc:Mail on the HP 100LX/200LX and an internet mail spool\n"
    "See the README for usage.\n";

// The order is fixed: send, then mail, then news. Both receive lines begin with a line end of
// their own, so a run of recvnews alone starts with an empty line.
const char kAllCounts[] =
    "Generated 0 outgoing messages.\n"
    "\nThreaded 0 incoming email messages.\n"
    "\nThreaded 0 incoming newsgroup messages.\n";

TEST(Run, NoArgumentsRunsAllThreeJobsInOrder) {
    TempDir d;
    make_minimal_store(d.path());
    RunResult r = run_binary(d.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.out, kAllCounts);
}

TEST(Run, CommandWordsSelectJobs) {
    TempDir d;
    make_minimal_store(d.path());
    // Job words form a set, not a sequence: "recvnews send" still sends first, and a repeated
    // recvmail runs once. Letter case does not matter. "x=send" is a setting with an unknown key,
    // so no job is named and all three run.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"RecvNews"}, "\nThreaded 0 incoming newsgroup messages.\n"},
        {{"RECVNEWS"}, "\nThreaded 0 incoming newsgroup messages.\n"},
        {{"recvnews", "send"}, "Generated 0 outgoing messages.\n\nThreaded 0 incoming newsgroup messages.\n"},
        {{"recvmail", "recvmail"}, "\nThreaded 0 incoming email messages.\n"},
        {{"x=send"}, kAllCounts},
    };
    for (const Case& c : cases) {
        RunResult r = run_binary(d.path(), c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST(Run, MissingConfigFileEndsBeforeTheCommandLine) {
    TempDir d;
    // These words supply each required setting, yet the run still ends: the command line adds to a
    // settings file and does not replace it.
    RunResult r = run_binary(d.path(), {"spooldir=" + d.path(), "ccpath=" + d.path(), "from=a@b"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot Find brantok.cfg. Aborting.\n");
    // The second place named lies under /nonexistent, so a settings file in the tester's own home
    // cannot change the result.
    EXPECT_EQ(r.err, std::string(kBanner) +
                         "brantok: no brantok.cfg in the current directory, nor "
                         "/nonexistent/.config/brantok/brantok.cfg\n");
}

// -q (--quiet) leaves the banner out and changes nothing else; it is no
// word of the command line, and the FILE of -c is never taken for it.
TEST(Run, QuietLeavesTheBannerOut) {
    TempDir d;
    make_minimal_store(d.path());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-q"}, {"--quiet"}, {"send", "-q", "recvmail", "recvnews"}, {"-c", "brantok.cfg", "--quiet"}}) {
        RunResult r = run_binary(d.path(), args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, kAllCounts) << args[0];
    }
    // The word after -c is taken as the file name even when it looks like an option, so this run
    // is not quiet.
    RunResult r = run_binary(d.path(), {"-c", "-q"});  // a settings file named -q
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot Find -q. Aborting.\n");
    // A search from position 0 that returns 0 is a test for the beginning; the reason printed
    // behind the banner is not compared.
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u);
}

// Without brantok.cfg here and without -c, the user's settings file is read
// ($XDG_CONFIG_HOME/brantok/brantok.cfg, else ~/.config/brantok/brantok.cfg),
// and what is said of it names it.
TEST(Run, UsersSettingsFileWhenTheCurrentDirectoryHasNone) {
    // The data, the settings and the current directory are kept apart, so a run can succeed only
    // by finding the settings in home and the store through the paths they hold.
    TempDir store, home, elsewhere;
    make_minimal_store(store.path());
    std::filesystem::create_directories(home / ".config/brantok");
    // HOME is tried without its final slash here and with it below, and XDG_CONFIG_HOME with two.
    // The expected note is the same each time, so surplus slashes must not show in the name.
    const std::string home_dir = home.path().substr(0, home.path().size() - 1);  // without its '/
    std::filesystem::rename(store / "brantok.cfg", home / ".config/brantok/brantok.cfg");
    std::ofstream(home / ".config/brantok/brantok.cfg", std::ios::app) << "timzone=1\n";
    const std::string user_file = home / ".config/brantok/brantok.cfg";
    const std::string note = "brantok: " + user_file + ":4: unknown key 'timzone' ignored\n";
    // An empty XDG_CONFIG_HOME and a relative one are both passed over in favour of HOME.
    for (const std::vector<std::string>& env : std::vector<std::vector<std::string>>{
             {"XDG_CONFIG_HOME=" + home / ".config//"},
             {"XDG_CONFIG_HOME=", "HOME=" + home_dir},
             {"XDG_CONFIG_HOME=relative/is/ignored", "HOME=" + home.path()}}) {
        RunResult r = run_binary(elsewhere.path(), {"-q"}, env);
        EXPECT_EQ(r.status, 0) << env[0];
        EXPECT_EQ(r.out, kAllCounts) << env[0];
        EXPECT_EQ(r.err, note) << env[0];
    }
    // brantok.cfg in the current directory comes first
    write_text(elsewhere / "brantok.cfg", "verbose=0\n");
    // Without ccPath the folder list is looked for in the current directory; this one lets the run
    // get as far as the check of the settings.
    write_file(elsewhere / "inbox.fld", hex("00 00"));
    RunResult r = run_binary(elsewhere.path(), {"-q"}, {"XDG_CONFIG_HOME=" + home / ".config"});
    // The user's file does define spooldir, so this error shows that the two files are not merged:
    // the one found first is the only one read.
    EXPECT_EQ(r.err, "No definition for brantok.spooldir\n");
    // neither: both places are named
    std::filesystem::remove(elsewhere / "brantok.cfg");
    std::filesystem::remove(user_file);
    r = run_binary(elsewhere.path(), {"-q"}, {"XDG_CONFIG_HOME=" + home / ".config"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot Find brantok.cfg. Aborting.\n");
    EXPECT_EQ(r.err, "brantok: no brantok.cfg in the current directory, nor " + user_file + "\n");
    // Variables that are present but empty count as not set, and the message then has no second
    // place to name.
    r = run_binary(elsewhere.path(), {"-q"}, {"XDG_CONFIG_HOME=", "HOME="});
    EXPECT_EQ(r.err, "brantok: no brantok.cfg in the current directory (and neither XDG_CONFIG_HOME nor HOME is set)\n");
}

TEST(Run, RequiredSettingsAreCheckedInOrder) {
    TempDir d;
    write_file(d / "inbox.fld", hex("00 00"));
    write_text(d / "brantok.cfg", "verbose=0\n");
    // The order is spooldir, ccpath, from, and the first one missing is reported alone. The second
    // case sets ccpath and still gets the message for spooldir.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "No definition for brantok.spooldir\n"},
        {{"ccpath=" + d.path()}, "No definition for brantok.spooldir\n"},
        {{"spooldir=" + d.path()}, "No definition for brantok.ccpath\n"},
        {{"spooldir=" + d.path(), "ccpath=" + d.path()}, "No definition for brantok.from\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_binary(d.path(), c.args);
        EXPECT_EQ(r.status, 255);  // a run that did nothing never reports success
        // These messages go to standard error, unlike the one for a missing folder list, which is
        // printed on standard output.
        EXPECT_EQ(r.err, std::string(kBanner) + c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Run, EmptyValueOnTheCommandLineUndefinesASetting) {
    TempDir d;
    make_minimal_store(d.path());
    // The settings file defines from, so the error can only come from the empty word taking that
    // value away.
    RunResult r = run_binary(d.path(), {"from="});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string(kBanner) + "No definition for brantok.from\n");
}

TEST(Run, LaterCommandLineWordWins) {
    TempDir d;
    make_minimal_store(d.path());
    // the folder list is read from the ccPath in force after the command line
    RunResult r = run_binary(d.path(), {"ccpath=/nonexistent/", "ccpath=" + d.path()});
    EXPECT_EQ(r.status, 0);
    // Keys match without regard to case, so CCPATH replaces the ccpath given before it.
    r = run_binary(d.path(), {"ccpath=" + d.path(), "CCPATH=/nonexistent/"});
    EXPECT_EQ(r.status, 255);
    // The message shows the whole path that was tried, not the bare setting, and ends without a
    // line end.
    EXPECT_EQ(r.out, "inbox.fld not found. ccPath=/nonexistent/inbox.fld");
}

TEST(Run, FolderListIsLookedForInTheCurrentDirectoryWithoutCcPath) {
    TempDir d;
    write_text(d / "brantok.cfg", "spooldir=" + d.path() + "\n");
    RunResult r = run_binary(d.path(), {});
    EXPECT_EQ(r.status, 255);
    // With ccPath undefined nothing is put before the file name, so the path shown is just
    // "inbox.fld".
    EXPECT_EQ(r.out, "inbox.fld not found. ccPath=inbox.fld");
    write_file(d / "inbox.fld", hex("00 00"));
    r = run_binary(d.path(), {});
    EXPECT_EQ(r.status, 255);
    // The missing ccpath is reported only now that the folder list is there: the list is read
    // before the required settings are checked.
    EXPECT_EQ(r.err, std::string(kBanner) + "No definition for brantok.ccpath\n");
}

TEST(Run, FileNamesMatchWithoutRegardToCase) {
    TempDir d;
    // None of the three files has the spelling the program uses in its messages, so each must be
    // found by a search that ignores case.
    write_file(d / "INBOX.CCM", le32(0));
    write_file(d / "Inbox.Fld", hex("00 00"));
    write_text(d / "BRANTOK.CFG", "spooldir=" + d.path() + "\nccPath=" + d.path() + "\nfrom=me@x\n");
    RunResult r = run_binary(d.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAllCounts);
}

TEST(Run, HelpAndVersionReadNoFile) {
    TempDir d;  // no brantok.cfg: nothing is read
    for (const char* word : {"--help", "-h"}) {
        // The job word comes first, yet help is given and no job is run.
        RunResult r = run_binary(d.path(), {"send", word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out.rfind("Usage: brantok [-q] [-c FILE] [send] [recvmail] [recvnews] [key=value ...]\n", 0), 0u)
            << r.out;
        EXPECT_NE(r.out.find("brantok.cfg"), std::string::npos);
        // Help and version leave out the banner without -q.
        EXPECT_EQ(r.err, "");
    }
    for (const char* word : {"--version", "-V"}) {
        RunResult r = run_binary(d.path(), {word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "BRANTOK 2.01\n");
    }
    // An empty directory afterwards shows that these runs created no file either.
    EXPECT_TRUE(list_dir(d.path()).empty());
    // other words keep their meaning: "help" and "--helpme" are no words of
    // the program
    make_minimal_store(d.path());
    // The store is complete by now, so the status 2 is due to the word itself; a missing settings
    // file would have given 255. The empty output shows that no job ran.
    for (const char* word : {"help", "--helpme"}) {
        RunResult r = run_binary(d.path(), {word});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.out, "") << word;
    }
}

}  // namespace
