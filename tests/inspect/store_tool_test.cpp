// brantok-store on stores that an import filled: what list and show print,
// and every fault that check reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "inspect/shown_text.h"
#include "receive/recv_support.h"
#include "support/store_bytes.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Two mails, one filed into Friends by its newsgroup line (its folder
// entry takes number 2), one with an attachment.
struct FilledStore {
    // The newsgroup line matches folder 3, so the folder entry uses up number 2 and the second
    // mail becomes 00000003. Attachments are numbered apart, from 1. The tests below count on
    // these numbers.
    FilledStore() : s({{3, "Friends"}}) {
        s.mail(recvtest::mailbox(
            {"From: Jane <jane@example.com>\nTo: pat@example.org\nSubject: Hello\n"
             "Newsgroups: Friends\nDate: Fri, 15 Mar 1996 19:02:11 +0000\n\nHi Pat.\n",
             "From: bob@example.net\nSubject: Notes\nDate: Sat, 16 Mar 1996 08:00:00 +0000\n"
             "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n"
             "Content-Disposition: attachment; filename=\"notes.txt\"\n\naGVsbG8K\n--b--\nend\n"}));
        RunResult r = s.run({"recvmail"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    RunResult tool(const std::vector<std::string>& args) const { return run_store_tool(s.dir.path(), args); }
    recvtest::Store s;
};

TEST(StoreTool, ListShowsOneAlignedLinePerMessage) {
    FilledStore f;
    RunResult r = f.tool({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "NUMBER    FOLDER   DATE                 FROM                     SUBJECT  ATT\n"
              "00000001  Friends  1996-03-15 19:02:11  Jane <jane@example.com>  Hello      0\n"
              "00000003  -        1996-03-16 08:00:00  bob@example.net          Notes      1\n"
              "\n"
              "-: in no folder (a message filed without a folder choice)\n");
    // a folder by name or number
    EXPECT_EQ(f.tool({"list", "friends"}).out, f.tool({"list", "3"}).out);
    EXPECT_EQ(f.tool({"list", "3"}).out.find("Notes"), std::string::npos);
    RunResult bad = f.tool({"list", "Work"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("No folder Work"), std::string::npos);
}

// folders: every folder with its number and message count, the folders
// the index names beyond the list, the messages in no folder. list: the
// from setting is the sender of what the palmtop wrote (the outbox and the
// sent folder), as send writes it.
TEST(StoreTool, FoldersAndTheSenderOfOutboxMessages) {
    FilledStore f;
    // message 3 moves into the outbox (folder 1, which the list lacks)
    write_file(f.s.cc() + "inbox.ccm",
               concat({f.s.index(), index_record_bytes(1, 3, 3, RecordDate{16, 3, 1996, 8, 0, 0})}));
    RunResult r = f.tool({"folders"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "NUMBER  FOLDER             MESSAGES\n"
              "     3  Friends                   1\n"
              "     1  #1 (outboxfolder)         1\n"
              "     -  -                         0\n"
              "\n"
              "-: in no folder (a message filed without a folder choice)\n");
    EXPECT_EQ(f.tool({"folders", "x"}).status, 2);
    r = f.tool({"list"});
    EXPECT_EQ(r.out,
              "NUMBER    FOLDER   DATE                 FROM                     SUBJECT  ATT\n"
              "00000001  Friends  1996-03-15 19:02:11  Jane <jane@example.com>  Hello      0\n"
              "00000003  #1       1996-03-16 08:00:00  me@example.org           Notes      1\n");
    // a from setting written in UTF-8 is shown as the store's texts are
    r = run_store_tool(f.s.dir.path(), {"from=J\xC3\xBCrgen <j@example.org>", "--raw", "list", "1"});
    EXPECT_NE(r.out.find("  J\x81rgen <j@example.org>  Notes"), std::string::npos) << r.out;
}

// brantok-store finds its settings as brantok does: brantok.cfg here, else
// the user's; -q is taken as brantok takes it.
TEST(StoreTool, UsersSettingsFileAndQuiet) {
    FilledStore f;
    TempDir home, elsewhere;
    fs::create_directories(home / "brantok");
    fs::copy_file(f.s.dir / "brantok.cfg", home / "brantok/brantok.cfg");
    RunResult here = f.tool({"-q", "list"});
    RunResult r = run_store_tool(elsewhere.path(), {"list", "--quiet"}, {"XDG_CONFIG_HOME=" + home.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, here.out);
    EXPECT_EQ(r.err, "");
    fs::remove(home / "brantok/brantok.cfg");
    r = run_store_tool(elsewhere.path(), {"list"}, {"XDG_CONFIG_HOME=" + home.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot Find brantok.cfg. Aborting.\n");
    EXPECT_EQ(r.err, "brantok-store: no brantok.cfg in the current directory, nor " + home.path() +
                         "brantok/brantok.cfg\n");
}

TEST(StoreTool, ShowPrintsFieldsTextAndAttachments) {
    FilledStore f;
    RunResult r = f.tool({"show", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string att = f.s.att_path(1);
    // The headers of the MIME part stay in the text, and the encoded lines give way to a marker
    // with the path of the stored file, which the list at the end repeats with its size.
    EXPECT_EQ(r.out, "Message:  00000003 (" + f.s.cc() + "00000003.msg)\n"
                     "Folder:   -\n"
                     "Date:     1996-03-16 08:00:00\n"
                     "From:     bob@example.net\n"
                     "Subject:  Notes\n\n"
                     "--b\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"notes.txt\"\n\n"
                     "\n<<Attachment: notes.txt {ccMail: " + att + "}>>\n"
                     "end\n\n"
                     "Attachments:\n"
                     "  notes.txt  6 bytes  " + att + "\n");
    EXPECT_EQ(f.tool({"show", "00000001.MSG"}).out.rfind("Message:  00000001", 0), 0u);
    // A well-formed number without a message gives 1, a word that is no number gives 2.
    EXPECT_EQ(f.tool({"show", "7"}).status, 1);
    EXPECT_EQ(f.tool({"show", "xyz"}).status, 2);
}

// Of two message files whose names differ only in case, show reads the one
// that the send job mails (it asks for 00000001.MSG).
TEST(StoreTool, ShowReadsTheTwinThatSendMails) {
    FilledStore f;
    write_file(f.s.cc() + "00000001.MSG", read_file(f.s.cc() + "00000003.msg"));
    RunResult r = f.tool({"show", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Message:  00000001 (" + f.s.cc() + "00000001.MSG)\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Subject:  Notes\n"), std::string::npos) << r.out;
}

TEST(StoreTool, CheckReportsEveryFault) {
    FilledStore f;
    RunResult clean = f.tool({"check"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "No problems found.\n");

    // a fragment behind the records, a counter behind the files, a record
    // of an unknown folder, a message file cut short, an attachment gone
    Bytes index = f.s.index();
    // A copy of the first record with another folder: only the folder is wrong, the message it
    // names is the same.
    Bytes rec = recvtest::records(index)[0].raw;
    rec[0] = 9;  // folder 9
    write_file(f.s.cc() + "inbox.ccm", concat({index, rec, hex("01 02 03")}));
    write_file(f.s.cc() + "00000009.msg", hex("00"));
    write_file(f.s.cc() + "inbox.att", le32(0));
    Bytes first = f.s.msg(1);
    // Cutting ten bytes ends the file inside item 62. An item that runs past the end is not taken,
    // so no body is found either, and one damage gives two lines.
    write_file(f.s.cc() + "00000001.msg", Bytes(first.begin(), first.end() - 10));
    fs::remove(f.s.att_path(1));
    RunResult r = f.tool({"check"});
    EXPECT_EQ(r.status, 1);
    // The seven lines, in this order: two from the index, two from the cut message, one from the
    // removed attachment, and two from 00000009.msg, which is both past the last number 3 and
    // named by no record.
    EXPECT_EQ(r.out,
              "inbox.ccm: 3 bytes behind the last whole record\n"
              "folder 9 of the index is not in inbox.fld\n"
              "00000001.msg: item 62 at offset 247 runs past the end of the file\n"
              "00000001.msg: no body item\n"
              "00000003.msg: attachment file " + f.s.att_path(1) + " is missing\n"
              "inbox.ccm: last number 00000003 is behind the message file 00000009\n"
              "00000009.msg: no record of the index names this message file\n"
              "7 problems found.\n");
}

TEST(StoreTool, CcPathWordAndLock) {
    FilledStore f;
    TempDir elsewhere;  // no brantok.cfg here
    // A ccpath= word ahead of the command replaces the configuration file; without it the missing
    // brantok.cfg gives 255. Help needs neither.
    RunResult r = run_store_tool(elsewhere.path(), {"ccpath=" + f.s.cc(), "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello"), std::string::npos);
    EXPECT_EQ(run_store_tool(elsewhere.path(), {"list"}).status, 255);  // no brantok.cfg
    EXPECT_EQ(run_store_tool(elsewhere.path(), {"ccpath=" + f.s.cc()}).status, 2);
    EXPECT_EQ(run_store_tool(elsewhere.path(), {"--help"}).status, 0);
}

}  // namespace

namespace {

// Runs brantok-store (or any program) with standard output on a terminal
// of its own, with `env` words ("LC_ALL=C.UTF-8") in its environment;
// the terminal's CR LF line ends are read back as LF.
RunResult run_on_terminal(const std::string& cwd, const std::vector<std::string>& env,
                          const std::vector<std::string>& args) {
    RunResult r;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    // ptsname() returns a buffer of its own that a later call may overwrite, so the name is
    // copied, and before the fork.
    std::string slave_name = ::ptsname(master);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // The child leads a new session, so on Linux the first terminal it opens, this one,
        // becomes its controlling terminal.
        int slave = ::open(slave_name.c_str(), O_RDWR);
        int null = ::open("/dev/null", O_RDWR);
        // _exit() leaves alone the buffers and exit handlers copied from the test process; exit()
        // could print pending test output twice.
        if (slave < 0 || null < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(slave, 1);
        ::dup2(null, 2);
        // env sets the given variables and then becomes the tool, so they do not touch the test
        // process.
        std::vector<std::string> words{"env"};
        words.insert(words.end(), env.begin(), env.end());
        words.push_back(BRANTOK_STORE_BIN);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers lead into words, which must not grow or change from here to the exec.
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        ::execvp("env", argv.data());
        ::_exit(127);
    }
    char buf[4096];
    ssize_t n;
    // The parent drains the terminal before it waits: a child that fills the terminal's buffer
    // would block, and waitpid() with it. Once the child's side is closed, read() gives -1 with
    // EIO on Linux rather than 0, and > 0 ends the loop for both.
    while ((n = ::read(master, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] != '\r') r.out += buf[i];
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult run_with_env(const std::string& cwd, const std::vector<std::string>& env,
                       const std::vector<std::string>& args) {
    return run_store_tool(cwd, args, env);
}

// A mail whose sender, subject and text hold terminal commands (ESC ] to
// retitle the window, ESC [ 2 J to clear it, BEL) and a letter of code
// page 437 (0x81, u with diaeresis).
struct HostileStore {
    HostileStore() {
        s.mail(recvtest::mailbox({"From: Eve \x1b]0;owned\x07 <eve@example.com>\n"
                                  "Subject: J\x81rgen \x1b[2J bell\x07\n"
                                  "Date: Fri, 15 Mar 1996 19:02:11 +0000\n\nText \x1b[31mred\n"}));
        RunResult r = s.run({"recvmail"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    recvtest::Store s;
};

TEST(StoreTool, ControlCharactersAreShownAsQuestionMarksOnATerminal) {
    HostileStore h;
    const std::vector<std::string> c = {"LC_ALL=C"};
    RunResult list = run_on_terminal(h.s.dir.path(), c, {"list"});
    EXPECT_EQ(list.status, 0);
    // 0x81 (the ü of 437) is a C1 control byte to a terminal of the C locale
    EXPECT_NE(list.out.find("  Eve ?]0;owned? <eve@example.c~  J?rgen ?[2J bell?  "), std::string::npos)
        << list.out;
    RunResult show = run_on_terminal(h.s.dir.path(), c, {"show", "1"});
    EXPECT_NE(show.out.find("From:     Eve ?]0;owned? <eve@example.com>\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Subject:  J?rgen ?[2J bell?\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\nText ?[31mred\n"), std::string::npos) << show.out;
    for (const RunResult& r : {list, show}) EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

    // elsewhere (a pipe, a file) a line stays a line and the text is as stored
    RunResult piped = run_with_env(h.s.dir.path(), c, {"show", "1"});
    EXPECT_NE(piped.out.find("Subject:  J\x81rgen  [2J bell \n"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("\nText \x1b[31mred\n"), std::string::npos) << piped.out;
}

TEST(StoreTool, CodePageTextIsShownInTheLocalesCharset) {
    HostileStore h;
    struct Case {
        std::vector<std::string> env, args;
        const char* subject;  // as the line shows it
    } cases[] = {
        {{"LC_ALL=C.UTF-8"}, {"show", "1"}, "Subject:  J\xC3\xBCrgen  [2J bell \n"},
        {{"LC_ALL=C.UTF-8"}, {"--raw", "show", "1"}, "Subject:  J\x81rgen  [2J bell \n"},
        {{"LC_ALL=C"}, {"show", "1"}, "Subject:  J\x81rgen  [2J bell \n"},  // no charset chosen
        // a locale this host lacks still names its charset
        {{"LC_ALL=xx_YY.UTF-8@euro"}, {"show", "1"}, "Subject:  J\xC3\xBCrgen  [2J bell \n"},
        // 0x81 is no character of code page 1252
        {{"LC_ALL=C.UTF-8", "codepage=1252"}, {"show", "1"}, "Subject:  J\xEF\xBF\xBDrgen  [2J bell \n"},
        {{"LC_ALL=C.UTF-8", "codepage=850"}, {"show", "1"}, "Subject:  J\xC3\xBCrgen  [2J bell \n"},
        // a setting that names no code page (as a run refuses it) keeps the bytes
        {{"LC_ALL=C.UTF-8", "codepage=UTF-8"}, {"show", "1"}, "Subject:  J\x81rgen  [2J bell \n"},
        {{"LC_ALL=C.UTF-8", "codepage=bogus"}, {"show", "1"}, "Subject:  J\x81rgen  [2J bell \n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (const std::string& e : c.env)
            if (e.rfind("codepage=", 0) == 0) args.insert(args.begin(), e);
        std::vector<std::string> env;
        for (const std::string& e : c.env)
            if (e.rfind("codepage=", 0) != 0) env.push_back(e);
        RunResult r = run_with_env(h.s.dir.path(), env, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.subject), std::string::npos) << c.subject << "\n" << r.out;
    }
    // the columns of list stay aligned: one character of the code page is
    // one column, however many bytes it takes in UTF-8
    RunResult list = run_with_env(h.s.dir.path(), {"LC_ALL=C.UTF-8"}, {"list"});
    EXPECT_NE(list.out.find("SUBJECT            ATT\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("J\xC3\xBCrgen  [2J bell     0\n"), std::string::npos) << list.out;
}

// export writes the texts in a charset of the code page: a setting that
// names none (as a run refuses it) ends it before it writes anything
TEST(StoreTool, ExportRefusesWhatNamesNoCodePage) {
    FilledStore f;
    for (const char* setting : {"codepage=UTF-8", "codepage=ascii", "codepage=bogus"}) {
        RunResult r = f.tool({setting, "export", "mbox", f.s.dir / "out.mbox"});
        EXPECT_EQ(r.status, 2) << setting;
        EXPECT_EQ(r.err, std::string("Unknown code page: ") + setting + "\n");
        EXPECT_FALSE(fs::exists(f.s.dir / "out.mbox")) << setting;
    }
}

TEST(StoreTool, CheckNamesFilesThatNoRecordNames) {
    FilledStore f;
    // what a killed import leaves: a message file it had begun, the
    // attachment of that message, its temporary file
    Bytes index = f.s.index();
    Bytes taken = le32(4);
    // The first four bytes of the index hold the last number. With it at 4, and the attachment
    // counter at 2, the leftover files are not ahead of the counters, and each gives just the line
    // about its missing record.
    std::copy(taken.begin(), taken.end(), index.begin());
    write_file(f.s.cc() + "inbox.ccm", index);
    write_file(f.s.cc() + "inbox.att", le32(2));
    write_file(f.s.cc() + "00000004.msg", {});
    write_text(f.s.cc() + "00000002.ATT", "half an attachment");
    write_text(f.s.cc() + "BR000001.TMP", "spilled text");
    // A name that is not of the store's own kinds is passed over, so check prints nothing about
    // it.
    write_text(f.s.cc() + "NOTES.TXT", "a file of the user");
    RunResult r = f.tool({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "00000004.msg: no record of the index names this message file\n"
              "00000002.ATT: no message of the index names this attachment file\n"
              "BR000001.TMP: a temporary file of a run that did not end\n"
              "3 problems found.\n");
}

// A killed run leaves its temporary files in the spool directory (a spool
// file being written) and in ccPath (a spilled text): check names them,
// and the next run, which holds both directories, removes them; nothing
// else that looks like one.
TEST(StoreTool, TemporariesOfAKilledRunAreNamedAndRemoved) {
    FilledStore f;
    write_text(f.s.spool() + "BR00A1B2.TMP", "half a spool file");
    write_text(f.s.spool() + "br00a1b3.tmp", "the same, as FAT spells it");
    write_text(f.s.cc() + "BR123456.TMP", "spilled text");
    write_text(f.s.spool() + "BRANTOK1.TMP", "a file of the user");
    write_text(f.s.spool() + "BR00001.TMP", "one digit short");
    fs::create_directory(f.s.spool() + "BR00ABCD.TMP");
    RunResult r = f.tool({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "BR123456.TMP: a temporary file of a run that did not end\n" + f.s.spool() +
                  "BR00A1B2.TMP: a temporary file of a run that did not end\n" + f.s.spool() +
                  "br00a1b3.tmp: a temporary file of a run that did not end\n"
                  "3 problems found.\n");

    EXPECT_EQ(f.s.run({"recvnews"}).status, 0);
    EXPECT_EQ(f.tool({"check"}).out, "No problems found.\n");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(f.s.spool())) left.insert(e.path().filename().string());
    // the journal is that of the fixture's recvmail
    EXPECT_EQ(left, (std::set<std::string>{"BR00001.TMP", "BR00ABCD.TMP", "BRANTOK1.TMP", "incoming.jma",
                                           "incoming.mai"}));
    EXPECT_FALSE(fs::exists(f.s.cc() + "BR123456.TMP"));
}

// Every command reads the index in one pass: 200,000 records of messages
// whose files are gone (a search of the messages read so far at each
// record would take minutes), and the message asked for among them still
// shows its folder; the other commands read them all too.
TEST(StoreTool, AnIndexOfManyRecordsIsReadInOnePass) {
    FilledStore f;
    Bytes index = f.s.index();
    for (uint32_t n = 10; n < 200010; ++n) {
        Bytes r = index_record_bytes(0, 0, n, RecordDate{});
        index.insert(index.end(), r.begin(), r.end());
    }
    write_file(f.s.cc() + "inbox.ccm", index);
    RunResult r = f.tool({"show", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Folder:   Friends\n"), std::string::npos) << r.out;
    TempDir out;
    const std::vector<std::string> commands[] = {
        {"folders"}, {"list", "friends"}, {"check"}, {"export", "friends", "mbox", out / "friends.mbox"}};
    for (const std::vector<std::string>& c : commands) {
        r = f.tool(c);
        EXPECT_EQ(r.status, c[0] == "check" ? 1 : 0) << c[0] << ": " << r.err;
        EXPECT_NE(r.out.find(c[0] == "check" ? "200000 problems found" : c[0] == "export" ? "Exported 1 " : "Friends"),
                  std::string::npos)
            << c[0] << ": " << r.out.substr(0, 500);
    }
}

// brantok-store only looks: every file of the store it opens, it opens for
// reading, and it writes, creates, renames or removes nothing there
// (strace tells each open's flags, which a root's permissions would not).
TEST(StoreTool, EveryCommandOnlyReadsTheStore) {
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "skipped: strace is not installed or cannot trace here";
    FilledStore f;
    TempDir out;  // export's own output, apart
    std::string mbox = out / "out.mbox";
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"list"}, {"folders"}, {"show", "3"}, {"check"}, {"export", "mbox", mbox}}) {
        std::string trace = out / "trace";
        // (a sanitizer's leak check cannot run under strace)
        std::string cmd = "cd '" + f.s.dir.path() +
                          "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -o '" +
                          trace + "' -e trace=open,openat,creat,truncate,ftruncate,rename,renameat,renameat2,unlink,"
                          "unlinkat,mkdir,mkdirat '" + BRANTOK_STORE_BIN + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        cmd += " >'" + out / "said" + "' 2>&1 </dev/null";
        SCOPED_TRACE(args[0]);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(out / "said");
        std::istringstream lines(read_text(trace));
        int store_opens = 0;
        for (std::string line; std::getline(lines, line);) {
            // the store's files: below its directory, or named relative to
            // it (the current one) or to a directory opened there
            size_t quote = line.find('"');
            if (quote == std::string::npos) continue;
            bool absolute = line.compare(quote + 1, 1, "/") == 0;
            if (absolute && line.compare(quote + 1, f.s.dir.path().size(), f.s.dir.path()) != 0) continue;
            bool open = line.find("open") != std::string::npos;
            store_opens += open;
            EXPECT_TRUE(open && line.find("O_RDONLY") != std::string::npos && line.find("O_CREAT") == std::string::npos)
                << line;
        }
        EXPECT_GT(store_opens, 0);
    }
}

// Store files and attachments that are no regular files: a FIFO (an open
// would wait for a writer without end), a link to /dev/zero (a read would
// never end), a directory. Nothing hangs; each is taken as missing.
TEST(StoreTool, FilesThatAreNoRegularFilesAreNeverRead) {
    enum Kind { Fifo, DevZero, Dir };
    auto put = [](const std::string& path, Kind kind) {
        fs::remove(path);
        if (kind == Fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (kind == DevZero) fs::create_symlink("/dev/zero", path);
        if (kind == Dir) fs::create_directory(path);
    };
    auto limited = [](const std::string& cwd, const std::string& bin, const std::vector<std::string>& args) {
        std::vector<std::string> words = {"10", bin};
        words.insert(words.end(), args.begin(), args.end());
        RunResult r;
        std::string cmd = "cd '" + cwd + "' && timeout";
        for (const std::string& w : words) cmd += " '" + w + "'";
        TempDir cap;
        cmd += " >'" + cap / "out" + "' 2>'" + cap / "err" + "' </dev/null";
        int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read_text(cap / "out");
        r.err = read_text(cap / "err");
        return r;
    };
    for (Kind kind : {Fifo, DevZero, Dir}) {
        SCOPED_TRACE(kind);
        {
            // an attachment file
            FilledStore f;
            put(f.s.att_path(1), kind);
            RunResult check = limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"check"});
            EXPECT_EQ(check.status, 1);
            EXPECT_NE(check.out.find("00000003.msg: attachment file " + f.s.att_path(1) + " is missing"),
                      std::string::npos)
                << check.out;
            RunResult show = limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"show", "3"});
            EXPECT_NE(show.out.find("  notes.txt  missing  "), std::string::npos) << show.out;
            RunResult exported =
                limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"export", "mbox", f.s.dir / "backup.mbox"});
            EXPECT_EQ(exported.status, 1);
            EXPECT_NE(exported.err.find("Message 00000003 exported without its missing attachment"),
                      std::string::npos)
                << exported.err;
            EXPECT_EQ(read_text(f.s.dir / "backup.mbox").find("multipart/mixed"), std::string::npos);
        }
        {
            // a message file
            FilledStore f;
            put(f.s.cc() + "00000001.msg", kind);
            RunResult check = limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"check"});
            EXPECT_EQ(check.status, 1);
            EXPECT_NE(check.out.find("00000001.msg: cannot be opened\n"), std::string::npos) << check.out;
            EXPECT_EQ(limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"show", "1"}).status, 1);
            RunResult list = limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"list"});
            EXPECT_NE(list.out.find("(message file cannot be opened)"), std::string::npos) << list.out;
        }
        {
            // the folder list, the index, the counter
            FilledStore f;
            put(f.s.cc() + "inbox.fld", kind);
            RunResult store_tool = limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"list"});
            EXPECT_EQ(store_tool.status, 2);
            EXPECT_NE(store_tool.err.find("inbox.fld is no regular file"), std::string::npos) << store_tool.err;
            RunResult run = limited(f.s.dir.path(), BRANTOK_BIN, {"recvmail"});
            EXPECT_EQ(run.status, 255);
            EXPECT_NE(run.out.find("inbox.fld not found."), std::string::npos) << run.out;
        }
        {
            FilledStore f;
            put(f.s.cc() + "inbox.ccm", kind);
            EXPECT_EQ(limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"list"}).status, 2);
            RunResult check = limited(f.s.dir.path(), BRANTOK_STORE_BIN, {"check"});
            EXPECT_NE(check.out.find("inbox.ccm is missing or shorter"), std::string::npos) << check.out;
            // (the mailbox is filed already: filed again)
            RunResult run = limited(f.s.dir.path(), BRANTOK_BIN, {"recvmail", "refile=1"});
            EXPECT_EQ(run.status, 255);
            EXPECT_NE(run.out.find("Unable to open " + f.s.cc() + "inbox.ccm. Aborting"), std::string::npos)
                << run.out;
        }
        {
            FilledStore f;
            put(f.s.cc() + "inbox.att", kind);
            RunResult run = limited(f.s.dir.path(), BRANTOK_BIN, {"recvmail", "refile=1"});
            EXPECT_EQ(run.status, 255);
            EXPECT_NE(run.err.find("File error while opening attachment file. Aborting"), std::string::npos)
                << run.err;
        }
    }
}

}  // namespace

namespace {

// The conversions of ShownText, one table: the code page, where it goes,
// whether that is a terminal.
TEST(ShownText, ControlCharactersAndCharsets) {
    using brantok::CodePage;
    using brantok::ShownText;
    std::optional<CodePage> cp437 = CodePage::named("437"), latin1 = CodePage::named("latin1");
    ASSERT_TRUE(cp437 && latin1);
    ShownText raw(std::nullopt, std::nullopt, false, false);
    ShownText raw_terminal(std::nullopt, std::nullopt, false, true);
    ShownText utf8_terminal(cp437, std::nullopt, true, true);
    ShownText latin1_utf8_terminal(latin1, std::nullopt, true, true);
    ShownText to_latin1(cp437, latin1, false, false);
    struct Case {
        const ShownText& shown;
        std::string stored, line, text;
    } cases[] = {
        {raw, "a\x1b[2J\x07\tb\x81", "a [2J  b\x81", "a\x1b[2J\x07\tb\x81"},
        // as stored, but C1 controls (0x9B CSI, 0x9D OSC) and their UTF-8
        // forms (U+009B) act on a terminal as ESC does
        {raw_terminal, "a\x1b[2J\x07\tb\x81\n", "a?[2J??b??", "a?[2J?\tb?\n"},
        {raw_terminal, "\x9B" "2J \x9D" "0;t\x07 \xC2\x9B" "2J \xC2\xA0\xC3\xA9", "?2J ?0;t? ?2J \xC2\xA0\xC3\xA9",
         "?2J ?0;t? ?2J \xC2\xA0\xC3\xA9"},
        {utf8_terminal, "J\x81rgen\x7f\r\n", "J\xC3\xBCrgen???", "J\xC3\xBCrgen??\n"},
        // in latin1 0x9B is U+009B, the C1 form of ESC [
        {latin1_utf8_terminal, "\x9B" "2J caf\xE9", "?2J caf\xC3\xA9", "?2J caf\xC3\xA9"},
        // 0xE2 of 437 is a capital gamma, which latin1 lacks
        {to_latin1, "J\x81rgen \xE2", "J\xFCrgen ?", "J\xFCrgen ?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown.line(c.stored), c.line) << c.stored;
        EXPECT_EQ(c.shown.text(c.stored), c.text) << c.stored;
    }
}

}  // namespace
