// The palmtop's paths of attachment items, found on this host through the
// drive map: the drive that ccPath implies, drive.a ... drive.z, each name
// without regard to case, and nothing that leads out of a drive's
// directory.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "dos/directory.h"
#include "settings/settings.h"
#include "store/attachment_file.h"
#include "store/drive_map.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;
namespace fs = std::filesystem;

namespace {

class DriveMapping : public ::testing::Test {
protected:
    // A card with the store in _DAT and a file elsewhere, a directory
    // outside it that links point to, a second drive, and a copy of the
    // store in a directory of another name.
    void SetUp() override {
        for (const char* d : {"card/_DAT", "card/Docs", "outside", "c/WORK", "copy"}) fs::create_directories(dir / d);
        write_text(dir / "card/_DAT/0000000F.ATT", "att");
        write_text(dir / "card/_DAT/PLAN.TXT", "plan in ccPath");
        write_text(dir / "card/Docs/Report.txt", "report");
        write_text(dir / "outside/secret.txt", "secret");
        fs::create_directory_symlink("../../outside", dir / "card/Docs/out");
        fs::create_symlink(dir / "outside/secret.txt", dir / "card/Docs/secret.txt");
        write_text(dir / "c/WORK/plan.TXT", "plan");
        write_text(dir / "copy/0000000f.att", "copied att");
        ASSERT_EQ(::mkfifo((dir / "card/Docs/pipe.txt").c_str(), 0600), 0);
    }

    // The bytes of the attachment that `path` names with the settings
    // `words` ("(none)" when none opens), and what was said meanwhile.
    std::string opened(const std::vector<std::string>& words, const std::string& path, std::string* said = nullptr) {
        Settings settings;
        for (const std::string& w : words) {
            std::string value = w.substr(w.find('=') + 1);
            if (value.compare(0, 1, "/") != 0 && w.compare(0, 8, "palmtopp") != 0) value = dir / value;
            apply_setting(settings, w.substr(0, w.find('=')).c_str(), value.c_str());
        }
        Env env = test_env();
        Directory files(settings.cc_prefix(), env);
        DriveMap drives(settings);
        DosFile f;
        ::testing::internal::CaptureStderr();
        bool found = open_attachment(f, files, drives, path);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (said) *said = err;
        if (!found) return "(none)";
        std::string text(100, '\0');
        text.resize(f.read(&text[0], text.size()));
        return text;
    }
    TempDir dir;
};

TEST_F(DriveMapping, PalmtopPathsAreFoundThroughTheDrives) {
    const std::vector<std::string> card = {"ccPath=card/_DAT/", "palmtoppath=A:\\_DAT\\"};
    auto with = [&](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    struct Case {
        std::vector<std::string> words;
        std::string path, want;
    } cases[] = {
        // palmtoppath's drive is the directory ccPath lies in
        {card, "A:\\_DAT\\0000000F.ATT", "att"},
        {card, "a:\\docs\\REPORT.TXT", "report"},  // every name in any case
        {card, "A:/DOCS/Report.txt", "report"},    // DOS takes both separators
        {with(card, {"ccPath=card/_dat/"}), "A:\\DOCS\\REPORT.TXT", "report"},
        {with(card, {"ccPath=card/_DAT"}), "A:\\DOCS\\REPORT.TXT", "report"},
        // nothing leads out of the drive's directory
        {card, "A:\\DOCS\\..\\_DAT\\0000000F.ATT", "(none)"},
        {card, "A:\\_DAT\\..\\..\\outside\\secret.txt", "(none)"},
        {card, "A:\\DOCS/../../outside/secret.txt", "(none)"},
        {card, "A:\\DOCS\\.\\REPORT.TXT", "(none)"},
        {card, "A:\\DOCS\\\\REPORT.TXT", "(none)"},
        {card, "A:\\DOCS\\OUT\\SECRET.TXT", "(none)"},  // a linked directory
        {card, "A:\\DOCS\\SECRET.TXT", "(none)"},       // a linked file
        {card, "A:\\DOCS\\PIPE.TXT", "(none)"},  // no regular file, never waited for
        {card, "A:\\DOCS\\", "(none)"},
        {card, "A:\\DOCS", "(none)"},  // a directory is no file
        // found through the map or not at all: never by its name in ccPath
        {card, "A:\\WORK\\PLAN.TXT", "(none)"},
        // drive.x names any drive, and wins over what ccPath implies
        {with(card, {"drive.c=c/"}), "C:\\work\\PLAN.txt", "plan"},
        {with(card, {"drive.C=c"}), "C:\\WORK\\PLAN.TXT", "plan"},
        {with(card, {"drive.a=c/"}), "A:\\WORK\\PLAN.TXT", "plan"},
        {with(card, {"drive.a=c/"}), "A:\\DOCS\\REPORT.TXT", "(none)"},
        {with(card, {"drive.a=c/"}), "A:\\_DAT\\0000000F.ATT", "(none)"},
        // a drive without a directory: by its name in ccPath, as without a map
        {card, "C:\\WORK\\PLAN.TXT", "plan in ccPath"},
        {{"ccPath=card/_DAT/"}, "A:\\DOCS\\0000000F.ATT", "att"},
        {{"ccPath=card/_DAT/"}, "C:REPORT.TXT", "(none)"},
        // a copy of the store: palmtoppath is still ccPath
        {{"ccPath=copy/", "palmtoppath=A:\\_DAT\\"}, "A:\\_dat\\0000000F.ATT", "copied att"},
        {{"ccPath=copy/", "palmtoppath=A:\\"}, "A:\\0000000F.ATT", "copied att"},
    };
    ::alarm(30);  // ends the test should an open wait
    for (const Case& c : cases) {
        std::string said;
        std::string where = c.path + " with";
        for (const std::string& w : c.words) where += " " + w;
        EXPECT_EQ(opened(c.words, c.path, &said), c.want) << where;
        EXPECT_EQ(said, "") << where;
    }
    ::alarm(0);
}

// The walk itself refuses what the system would read otherwise: a name
// with a 0x00 in it is cut there by every call that takes a path, so
// "..\0x" would be "..".
TEST_F(DriveMapping, TheWalkRefusesANameWithANul) {
    Env env = test_env();
    for (const std::vector<std::string>& components : std::vector<std::vector<std::string>>{
             {std::string("..\0x", 4), std::string("..\0", 3), "outside", "secret.txt"},
             {"Report.txt", "x"},
             {std::string("Report.txt\0", 11)},
         }) {
        DosFile f;
        EXPECT_FALSE(f.open_below(dir / "card/Docs", components, env)) << components.back();
        EXPECT_FALSE(f.is_open());
    }
    DosFile f;
    EXPECT_TRUE(f.open_below(dir / "card/Docs", {"REPORT.TXT"}, env));
}

// A copy of the store in a directory of another name gives its drive no
// directory: the first of its paths outside palmtoppath says so, once.
TEST_F(DriveMapping, ADriveWithoutItsDirectoryIsSaidOnce) {
    Settings settings;
    apply_setting(settings, "ccpath", (dir / "copy/").c_str());
    apply_setting(settings, "palmtoppath", "A:\\_DAT\\");
    DriveMap drives(settings);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(drives.place_of("A:\\_DAT\\0000000F.ATT").root.empty());
    EXPECT_FALSE(drives.place_of("A:\\DOCS\\REPORT.TXT").mapped);
    EXPECT_FALSE(drives.place_of("A:\\DOCS\\OTHER.TXT").mapped);
    EXPECT_FALSE(drives.place_of("C:\\DOCS\\OTHER.TXT").mapped);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "brantok: drive A: has no directory here: ccPath '" + dir / "copy/" +
                  "' does not end in '_DAT/' of palmtoppath A:\\_DAT\\ (drive.a names it); A:\\DOCS\\REPORT.TXT is "
                  "looked for by its name in ccPath\n");
}

TEST(PalmtopDirectory, OnlyADosDirectoryIsOne) {
    for (const char* good : {"A:\\", "C:\\_DAT\\", "a:\\_dat\\", "C:\\CCMAIL\\DATA.1\\", "B:\\~$#!&'()\\"})
        EXPECT_TRUE(is_palmtop_directory(good)) << good;
    std::string deep = "C:";
    while (deep.size() + 9 <= 67) deep += "\\ABCDEFGH";
    deep += "\\";
    EXPECT_TRUE(is_palmtop_directory(deep)) << deep.size();
    for (const std::string& bad : std::vector<std::string>{"", "A:", "A:\\_DAT", "A:_DAT\\", "A:/_DAT/", "A:\\_DAT/", "1:\\_DAT\\", "\\_DAT\\",
                            "/media/card/_DAT/", "A:\\\\", "A:\\..\\", "A:\\.\\", "A:\\LONGNAME9\\",
                            "A:\\X.LONG\\", "A:\\A B\\", "A:\\A*\\", "A:\\X.\\", deep + "X\\"})
        EXPECT_FALSE(is_palmtop_directory(bad)) << bad;
}

// The attachment item records palmtoppath and the file's name in upper case.
TEST(PalmtopDirectory, RecordedPaths) {
    Settings settings;
    EXPECT_EQ(DriveMap(settings).recorded_path("./cc/0000000f.att"), "./cc/0000000f.att");
    apply_setting(settings, "palmtoppath", "C:\\_DAT\\");
    EXPECT_EQ(DriveMap(settings).recorded_path("./cc/0000000f.att"), "C:\\_DAT\\0000000F.ATT");
    EXPECT_EQ(DriveMap(settings).recorded_path("00000001.ATT"), "C:\\_DAT\\00000001.ATT");
}

}  // namespace
