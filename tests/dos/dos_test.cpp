// The DOS file layer: text mode, file names without regard to case,
// wildcard search, unique files and the fault policy.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "dos/directory.h"
#include "dos/dos.h"
#include "support/testutil.h"

using namespace brantok;
using namespace testutil;

namespace {

// The n passed on to gets() is the size of the buffer, terminator included, so the default of 1000
// gives pieces of at most 999 characters.
std::vector<std::string> read_lines(const std::string& path, int n = 1000) {
    Env env = test_env();
    DosFile f;
    EXPECT_TRUE(f.open(path, OpenMode::ReadText, env));
    std::vector<std::string> lines;
    std::vector<char> buf(static_cast<size_t>(n));
    while (f.gets(buf.data(), n)) lines.emplace_back(buf.data());
    return lines;
}

TEST(DosText, LineEndsAndCtrlZ) {
    TempDir d;
    write_text(d / "t", "a\r\nb\n\rc\r\r\nd\x1A\x1A\x1A");
    // Only the CR right before an LF goes: c\r\r\n keeps its first CR, and the CR in front of the
    // c, with no LF behind it, stays. The run of Ctrl-Z at the end is dropped whole, so the last
    // piece is a d without a line end.
    EXPECT_EQ(read_lines(d / "t"), (std::vector<std::string>{"a\n", "b\n", "\rc\r\n", "d"}));
    // a Ctrl-Z with text behind it is no end of the file: it is dropped
    write_text(d / "t", "d\x1A" "after\n\x1A\x1A\r\nlast\n\x1A");
    // The literal written above is split after \x1A because the letter a is a hex digit and would
    // be read into the escape.
    EXPECT_EQ(read_lines(d / "t"), (std::vector<std::string>{"dafter\n", "\n", "last\n"}));
}

TEST(DosText, LongLinesComeInPieces) {
    TempDir d;
    write_text(d / "t", std::string(1500, 'x') + "\r\n" + std::string(999, 'y') + "\n");
    auto lines = read_lines(d / "t");
    // 1500 = 999 + 501, so the first line takes two reads. The second fills the buffer with its
    // 999 characters, and its line end comes alone in a read of its own.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(999, 'x'));
    EXPECT_EQ(lines[1], std::string(501, 'x') + "\n");
    EXPECT_EQ(lines[2], std::string(999, 'y'));
    EXPECT_EQ(lines[3], "\n");
}

TEST(DosNames, ExistingFilesAreFoundWithoutRegardToCase) {
    TempDir d;
    write_text(d / "INBOX.CCM", "x");
    EXPECT_EQ(dos_findname(d / "inbox.ccm"), d / "INBOX.CCM");
    EXPECT_EQ(dos_findname(d / "Inbox.Ccm"), d / "INBOX.CCM");
    EXPECT_EQ(dos_findname(d / "new.att"), d / "new.att");
    // the exact spelling wins over another case
    write_text(d / "inbox.ccm", "y");
    EXPECT_EQ(dos_findname(d / "inbox.ccm"), d / "inbox.ccm");
}

TEST(DosNames, CreatingNeverMakesATwin) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    write_text(d / "INBOX.ATT", "old");
    DosFile f;
    // Creating looks for an existing name first, so INBOX.ATT is emptied and written in place; on
    // a file system that tells case apart, a plain create would leave two files.
    ASSERT_TRUE(f.open(d / "inbox.att", OpenMode::CreateBinary, env));
    ASSERT_TRUE(f.write(std::string("new")));
    ASSERT_TRUE(f.close());
    EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"INBOX.ATT"});
    EXPECT_EQ(read_text(d / "INBOX.ATT"), "new");
    // rename onto a name that exists in another case replaces that file
    write_text(d / "tmp", "moved");
    ASSERT_TRUE(Directory(d.path(), env).rename("tmp", "inbox.att"));
    EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"INBOX.ATT"});
    EXPECT_EQ(read_text(d / "INBOX.ATT"), "moved");
}

TEST(DosNames, MissingFilesAndDirectoriesDoNotOpen) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    DosFile f;
    EXPECT_FALSE(f.open(d / "nothing", OpenMode::ReadBinary, env));
    EXPECT_FALSE(f.open(d / "nothing", OpenMode::UpdateBinary, env));
    std::filesystem::create_directory(d / "dir");
    // Linux lets a directory be opened for reading and fails only at the first read, so open()
    // itself has to refuse it.
    EXPECT_FALSE(f.open(d / "dir", OpenMode::ReadText, env));
}

TEST(DosSearch, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"outgoing.m??", "outgoing.m07", true},  {"outgoing.m??", "OUTGOING.M07", true},
        {"outgoing.m??", "outgoing.m", true},    {"outgoing.m??", "outgoing.m7", true},
        {"outgoing.m??", "outgoing.mab", true},  {"outgoing.m??", "outgoing.m123", false},
        {"outgoing.m??", "outgoing.n07", false}, {"outgoing.m??", "outgoing", false},
        {"outgoing.m??", "outgoingx.m07", false}, {"*.att", "00000001.ATT", true},
        {"*.att", "00000001.MSG", false},        {"a?", "a", true},
        {"a", "a.b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos_wildmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosSearch, OnlyOrdinaryFilesAreListed) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    write_text(d / "outgoing.m03", "");
    write_text(d / "Outgoing.M7", "");
    write_text(d / "outgoing.n01", "");
    std::filesystem::create_directory(d / "outgoing.m50");
    // The names come back as spelled on disk and in byte order, capital O (0x4F) before small o
    // (0x6F). outgoing.m50 fits the pattern but is a directory.
    EXPECT_EQ(Directory(d.path(), env).find_files("outgoing.m??"), (std::vector<std::string>{"Outgoing.M7", "outgoing.m03"}));
    EXPECT_TRUE(Directory(d / "nowhere/", env).find_files("outgoing.m??").empty());
}

TEST(DosTemp, UniqueFilesAreNewAndRemovedOnRequest) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    Directory dir(d.path(), env);
    auto a = dir.create_unique();
    auto b = dir.create_unique();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->compare(0, d.path().size(), d.path()), 0);
    EXPECT_TRUE(exists(*a));
    EXPECT_EQ(read_file(*a).size(), 0u);
    dos_untrack_temp(*b);
    dos_remove_temps();
    EXPECT_FALSE(exists(*a));
    EXPECT_TRUE(exists(*b));
    EXPECT_FALSE(Directory(d / "missing/", env).create_unique());
}

TEST(DosFaults, TheNthOperationFails) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    FaultPolicy& faults = env.faults();
    DosFile f;
    ASSERT_TRUE(f.open(d / "f", OpenMode::CreateBinary, env));
    // The number counts from this call: 2 lets the next write pass and fails the one after it,
    // once.
    faults.fail_at(DosOp::Write, 2);
    EXPECT_TRUE(f.write(std::string("a")));
    errno = 0;
    EXPECT_FALSE(f.write(std::string("b")));
    EXPECT_EQ(errno, EIO);  // the reason a failed write gives
    EXPECT_TRUE(f.write(std::string("c")));  // only the one
    faults.fail_at(DosOp::Close, 1);
    EXPECT_FALSE(f.close());
    // One open has already gone through in this test, yet 1 means the next one: earlier operations
    // do not use up the number.
    faults.fail_at(DosOp::Open, 1);
    EXPECT_FALSE(f.open(d / "f", OpenMode::ReadBinary, env));
    EXPECT_TRUE(f.open(d / "f", OpenMode::ReadBinary, env));
    faults.fail_at(DosOp::Seek, 1);
    EXPECT_FALSE(f.seek(0));
    faults.fail_at(DosOp::Rename, 1);
    EXPECT_FALSE(dos_rename_exact(d / "f", d / "g", env));
    EXPECT_EQ(faults.count(DosOp::Write), 3);
    // another Env counts on its own, and a file keeps the Env it was opened
    // with
    Env other = test_env();
    EXPECT_EQ(other.faults().count(DosOp::Write), 0);
    ASSERT_TRUE(f.open(d / "h", OpenMode::CreateBinary, other));
    EXPECT_TRUE(f.write(std::string("x")));
    EXPECT_EQ(other.faults().count(DosOp::Write), 1);
    EXPECT_EQ(faults.count(DosOp::Write), 3);
}

TEST(DosFaults, AFullDiskIsReportedAtClose) {
    brantok::Env env = testutil::test_env();
    if (!exists("/dev/full")) GTEST_SKIP();
    DosFile f;
    ASSERT_TRUE(f.open("/dev/full", OpenMode::UpdateBinary, env));
    EXPECT_TRUE(f.write(std::string("buffered")));  // still in the buffer
    // /dev/full refuses writes with ENOSPC, but eight bytes fit into the buffer and reach the
    // device only when close() flushes it. A caller that ignores this result would take lost data
    // for written.
    EXPECT_FALSE(f.close());
}

TEST(DosFile, SizeAndTell) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    write_text(d / "f", "abcdef");
    DosFile f;
    ASSERT_TRUE(f.open(d / "f", OpenMode::UpdateBinary, env));
    EXPECT_EQ(f.size(), 6);
    char b[4];
    EXPECT_EQ(f.read(b, 4), 4u);
    EXPECT_EQ(f.tell(), 4);
    // Only 2 of the 6 bytes are left, so the read is short and the position is at the end; the
    // write below therefore appends, 6 + 2 = 8.
    EXPECT_EQ(f.read(b, 4), 2u);
    ASSERT_TRUE(f.write(std::string("gh")));
    EXPECT_EQ(f.size(), 8);  // buffered bytes count
    EXPECT_TRUE(f.close());
}

}  // namespace

namespace {

// /proc/self/mem opens, and reading its first bytes (an address that is
// never mapped) fails with an I/O error: a real read error without a
// broken disk.
TEST(DosFile, ReadErrorsAreToldFromTheEnd) {
    brantok::Env env = testutil::test_env();
    if (!exists("/proc/self/mem")) GTEST_SKIP();
    DosFile f;
    ASSERT_TRUE(f.open("/proc/self/mem", OpenMode::ReadBinary, env));
    char b[16];
    EXPECT_EQ(f.read(b, sizeof b), 0u);
    EXPECT_TRUE(f.read_failed());
    DosFile t;
    ASSERT_TRUE(t.open("/proc/self/mem", OpenMode::ReadText, env));
    EXPECT_FALSE(t.gets(b, sizeof b));
    EXPECT_TRUE(t.read_failed());

    TempDir d;
    write_text(d / "f", "abc");
    DosFile g;
    ASSERT_TRUE(g.open(d / "f", OpenMode::ReadText, env));
    // gets() returns false at the end as well as on an error, so the loop stops the same way for
    // both and read_failed() has to be asked after it.
    while (g.gets(b, sizeof b)) {
    }
    EXPECT_FALSE(g.read_failed());
}

}  // namespace

namespace {

// The opens for files that must be regular, and the file only its owner
// reads: a FIFO, a device or a directory in the name's place never opens
// (and never waits); a private file is new, mode 0600, never through a
// link.
TEST(DosOpen, RegularAndPrivateFiles) {
    Env env = test_env();
    TempDir d;
    write_text(d / "plain", "abcd");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", d / "zero");
    std::filesystem::create_directory(d / "dir");
    for (OpenMode mode : {OpenMode::ReadRegular, OpenMode::UpdateRegular}) {
        DosFile f;
        EXPECT_TRUE(f.open_exact(d / "plain", mode, env));
        // Opening a FIFO for reading normally waits for a writer, so a plain open would hang the
        // test here. The link zero leads to a character device: what counts is the file behind the
        // link.
        for (const char* name : {"fifo", "zero", "dir", "none"}) EXPECT_FALSE(f.open_exact(d / name, mode, env)) << name;
    }
    DosFile u;
    ASSERT_TRUE(u.open_exact(d / "plain", OpenMode::UpdateRegular, env));
    EXPECT_TRUE(u.write_at(1, "XY", 2));
    EXPECT_TRUE(u.close());
    EXPECT_EQ(read_text(d / "plain"), "aXYd");

    // With a umask of 022 an ordinary create would give 0644, so the 0600 found below must come
    // from the mode that the open asks for.
    mode_t old = ::umask(022);
    DosFile p;
    // The result is kept and checked only after the umask is back: a failed ASSERT returns at once
    // and would leave the changed umask to the whole process.
    bool opened = p.open_exact(d / "private", OpenMode::CreatePrivate, env);
    ::umask(old);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(p.write("mail"));
    EXPECT_TRUE(p.close());
    EXPECT_EQ(std::filesystem::status(d / "private").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The link points to a name that does not exist, so a create that followed it would make
    // target.
    std::filesystem::create_symlink(d / "target", d / "link");
    for (const char* name : {"private", "plain", "link"}) EXPECT_FALSE(p.open_exact(d / name, OpenMode::CreatePrivate, env));
    EXPECT_FALSE(exists(d / "target"));
}

TEST(DosOpen, DirectoriesMadeOrRefusedAsLinks) {
    TempDir d;
    std::filesystem::create_directory(d / "real");
    std::filesystem::create_directory_symlink(d / "real", d / "link");
    EXPECT_TRUE(dos_make_directory(d / "new", false));
    EXPECT_TRUE(dos_make_directory(d / "new/", false));  // there already
    EXPECT_TRUE(dos_make_directory(d / "real", false));
    EXPECT_FALSE(dos_make_directory(d / "link", false));
    // A trailing slash makes the system resolve the link, so a check of link/ as given would see a
    // plain directory; the slash must not change the answer.
    EXPECT_FALSE(dos_make_directory(d / "link/", false));
    EXPECT_TRUE(dos_make_directory(d / "link/", true));
    write_text(d / "file", "");
    EXPECT_FALSE(dos_make_directory(d / "file", true));
}

}  // namespace
