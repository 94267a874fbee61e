// The directory index: names found in any case, the exact spelling first,
// kept current through creates, renames and removes, also when it holds
// many names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/directory.h"
#include "dos/dos.h"
#include "support/testutil.h"

using namespace testutil;
using brantok::Directory;

namespace {

TEST(Directory, NamesInAnyCaseExactSpellingFirst) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    write_text(d / "Inbox.CCM", "a");
    write_text(d / "inbox.ccm", "b");
    write_text(d / "other.txt", "c");
    std::filesystem::create_directory(d / "Sub");
    Directory dir(d.path(), env);
    EXPECT_EQ(dir.path_of("inbox.ccm"), d / "inbox.ccm");
    EXPECT_EQ(dir.path_of("Inbox.CCM"), d / "Inbox.CCM");
    EXPECT_EQ(dir.path_of("INBOX.CCM"), d / "Inbox.CCM");  // the first in byte order
    EXPECT_EQ(dir.path_of("OTHER.TXT"), d / "other.txt");
    EXPECT_EQ(dir.path_of("new.msg"), d / "new.msg");
    EXPECT_TRUE(dir.exists("sub"));
    EXPECT_FALSE(dir.is_regular_file("sub"));
    EXPECT_TRUE(dir.is_regular_file("OTHER.txt"));
    EXPECT_FALSE(dir.exists("inbox.cc"));
    EXPECT_EQ(dir.find_files("*.ccm"), (std::vector<std::string>{"Inbox.CCM", "inbox.ccm"}));

    // removing one spelling leaves the other
    ASSERT_TRUE(dir.remove("inbox.ccm"));
    EXPECT_EQ(dir.path_of("INBOX.CCM"), d / "Inbox.CCM");
    ASSERT_TRUE(dir.remove("INBOX.ccm"));
    EXPECT_FALSE(dir.exists("inbox.ccm"));
    EXPECT_FALSE(exists(d / "Inbox.CCM"));
}

// Every lookup without regard to case finds the same one of a set of twins:
// the exact spelling, else the first in byte order, whether the directory
// is read through or each spelling is tried (a short name in a directory of
// more entries than it has spellings).
TEST(Directory, OneRuleForTwinsInEveryLookup) {
    struct Case {
        std::vector<std::string> entries;
        std::string asked, found;
    } cases[] = {
        {{"inbox.ccm", "Inbox.Ccm", "INBOX.CCM"}, "inbox.ccm", "inbox.ccm"},
        {{"inbox.ccm", "Inbox.Ccm", "INBOX.CCM"}, "iNBOX.CCM", "INBOX.CCM"},
        {{"inbox.ccm", "Inbox.Ccm"}, "INBOX.CCM", "Inbox.Ccm"},
        {{"00000001.msg", "00000001.Msg"}, "00000001.MSG", "00000001.Msg"},
        {{"ab", "aB", "Ab", "f1", "f2", "f3", "f4"}, "AB", "Ab"},
        {{"ab", "aB", "f1", "f2", "f3", "f4"}, "AB", "aB"},
        {{"ab", "aB", "Ab", "f1", "f2", "f3", "f4"}, "ab", "ab"},
    };
    for (const Case& c : cases) {
        brantok::Env env = testutil::test_env();
        TempDir d;
        for (const std::string& e : c.entries) write_text(d / e, e);
        std::string want = d / c.found;
        EXPECT_EQ(brantok::dos_findname(d / c.asked), want) << c.asked;
        brantok::DosFile f;
        EXPECT_TRUE(f.open_below(d.path(), {c.asked}, env)) << c.asked;
        EXPECT_EQ(f.path(), want);
        Directory dir(d.path(), env);
        EXPECT_EQ(dir.path_of(c.asked), want) << c.asked;
    }
}

// What a new file is called on a FAT card (the run itself on one is
// tested through the vfat driver, tests/fat).
TEST(Directory, DosSpellingOfNewNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"0000002A.msg", "0000002A.MSG"}, {"inbox.att", "INBOX.ATT"},   {"outgoing.m00", "OUTGOING.M00"},
        {"BR00C0DE.TMP", "BR00C0DE.TMP"}, {"a", "A"},                   {"x_{1}~.$$$", "X_{1}~.$$$"},
        // not of the 8.3 form: a long name whatever its spelling
        {"outgoing.m100", "outgoing.m100"}, {"longername.att", "longername.att"}, {".lock", ".lock"},
        {"inbox.", "inbox."},               {"a.b.c", "a.b.c"},                   {"two words", "two words"},
        {"a+b.txt", "a+b.txt"},             {"\xe9t\xe9.txt", "\xe9t\xe9.txt"},     {"", ""},
    };
    for (const auto& [name, spelled] : cases) EXPECT_EQ(brantok::dos_spelling(name), spelled) << name;
    // the host's temporary directory is no FAT card: names stay as asked
    brantok::Env env = testutil::test_env();
    TempDir d;
    Directory dir(d.path(), env);
    EXPECT_FALSE(dir.on_fat());
}

TEST(Directory, RenamesAndTemporaryFiles) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    write_text(d / "a.tmp", "x");
    write_text(d / "taken.att", "y");
    Directory dir(d.path(), env);
    EXPECT_FALSE(dir.rename_new("a.tmp", "TAKEN.ATT"));
    ASSERT_TRUE(dir.rename_new("a.tmp", "00000001.ATT"));
    EXPECT_FALSE(dir.exists("a.tmp"));
    EXPECT_EQ(dir.path_of("00000001.att"), d / "00000001.ATT");
    EXPECT_EQ(read_text(d / "00000001.ATT"), "x");

    brantok::DosFile f;
    ASSERT_TRUE(dir.create_unique(f));
    std::string temp = f.path();
    ASSERT_TRUE(f.write("z", 1));
    ASSERT_TRUE(f.close());
    brantok::dos_untrack_temp(temp);
    EXPECT_TRUE(dir.exists(dir.name_of(temp)));
    std::optional<std::string> other = dir.create_unique();
    ASSERT_TRUE(other);
    brantok::dos_untrack_temp(*other);
    EXPECT_NE(*other, temp);
    EXPECT_EQ(read_text(temp), "z");
    EXPECT_EQ(dir.find_files("BR*.TMP").size(), 2u);
}

// Thousands of names, many removed and some added again: every lookup
// still answers as a plain list of the names would.
TEST(Directory, ManyNamesStayTrue) {
    brantok::Env env = testutil::test_env();
    TempDir d;
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.msg", i);
        write_text(d / name, "");
    }
    Directory dir(d.path(), env);
    brantok::DosFile f;
    for (int i = 0; i < 3000; i += 3) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.MSG", i);
        ASSERT_TRUE(dir.remove(name)) << name;
    }
    for (int i = 3000; i < 6000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.msg", i);
        ASSERT_TRUE(dir.open(f, name, brantok::OpenMode::CreateNew)) << name;
        ASSERT_TRUE(f.close());
    }
    for (int i = 0; i < 3000; i += 6) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.Msg", i);
        ASSERT_TRUE(dir.open(f, name, brantok::OpenMode::CreateNew)) << name;
        ASSERT_TRUE(f.close());
    }
    size_t present = 0;
    for (int i = 0; i < 6000; ++i) {
        char lower[16], upper[16];
        std::snprintf(lower, sizeof lower, "%8.8X.msg", i);
        std::snprintf(upper, sizeof upper, "%8.8X.MSG", i);
        bool removed = i < 3000 && i % 3 == 0;
        bool again = removed && i % 6 == 0;
        bool there = !removed || again;
        ASSERT_EQ(dir.exists(upper), there) << upper;
        ASSERT_EQ(exists(d / lower) || exists(d / (std::string(lower, 8) + ".Msg")), there) << lower;
        if (there) {
            ++present;
            std::string want = again ? d / (std::string(lower, 8) + ".Msg") : d / lower;
            ASSERT_EQ(dir.path_of(upper), want);
        }
    }
    EXPECT_EQ(dir.find_files("*.MSG").size(), present);

    // names the run made go again, one here and there and a whole stretch,
    // and come back
    for (int i = 4000; i < 4400; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.MSG", i);
        if (i % 7 == 0 || (i >= 4100 && i < 4200)) {
            ASSERT_TRUE(dir.remove(name)) << name;
        }
    }
    for (int i = 4150; i < 4160; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.msg", i);
        ASSERT_TRUE(dir.open(f, name, brantok::OpenMode::CreateNew)) << name;
        ASSERT_TRUE(f.close());
    }
    for (int i = 3990; i < 4410; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%8.8x.mSG", i);
        bool removed = i >= 4000 && i < 4400 && (i % 7 == 0 || (i >= 4100 && i < 4200));
        bool there = !removed || (i >= 4150 && i < 4160);
        ASSERT_EQ(dir.exists(name), there) << name;
    }
}

}  // namespace
