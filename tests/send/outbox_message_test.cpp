// The file an attachment item names: the path as stored, else a palmtop
// path's name in ccPath.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "dos/directory.h"
#include "send/outbox_message.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

class AttachmentPath : public ::testing::Test {
protected:
    // The bytes of the attachment that `path` names (ccPath being `dir`);
    // "(none)" when it does not open.
    std::string opened(const std::string& path) {
        brantok::Env files_env = testutil::test_env();
        Directory files(dir.path(), files_env);
        DosFile f;
        DriveMap none;
        if (!open_attachment(f, files, none, path)) return "(none)";
        std::string text(100, '\0');
        text.resize(f.read(&text[0], text.size()));
        return text;
    }
    TempDir dir;
};

TEST_F(AttachmentPath, PalmtopPathsAreLookedForInCcPath) {
    write_text(dir / "00000005.att", "abc");
    write_text(dir / "report.txt", "ab");
    std::filesystem::create_directory(dir / "sub");
    write_text(dir / "sub/X.ATT", "x");
    EXPECT_EQ(opened(dir / "report.txt"), "ab");  // as stored
    EXPECT_EQ(opened("C:\\_DAT\\00000005.ATT"), "abc");
    EXPECT_EQ(opened("C:REPORT.TXT"), "ab");
    // a name behind the backslash that reaches into a directory of ccPath
    EXPECT_EQ(opened("C:\\_DAT\\sub/x.att"), "x");
    // neither as stored nor in ccPath
    EXPECT_EQ(opened("C:\\_DAT\\00000006.ATT"), "(none)");
    EXPECT_EQ(opened("C:\\_DAT\\"), "(none)");
    EXPECT_EQ(opened(""), "(none)");
    // a plain name is only looked for as it stands
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path("/");
    EXPECT_EQ(opened("00000005.ATT"), "(none)");
    std::filesystem::current_path(cwd);
}

// Only a regular file is an attachment. A FIFO would make the open wait
// for a writer and /dev/zero would be read without end: each is no file,
// and nothing is read from it. (The alarm ends a test that hangs.)
TEST_F(AttachmentPath, DevicesFifosAndDirectoriesAreNoFiles) {
    ASSERT_EQ(::mkfifo((dir / "pipe.att").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.att");
    write_text(dir / "real.att", "real");
    std::filesystem::create_symlink(dir / "real.att", dir / "link.att");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.att");
    std::filesystem::create_symlink(dir / "pipe.att", dir / "pipelink.att");
    ::alarm(30);
    EXPECT_EQ(opened(dir / "pipe.att"), "(none)");
    EXPECT_EQ(opened("C:\\_DAT\\PIPE.ATT"), "(none)");
    EXPECT_EQ(opened(dir / "pipelink.att"), "(none)");
    EXPECT_EQ(opened("/dev/zero"), "(none)");
    EXPECT_EQ(opened("C:\\_DAT\\ZERO.ATT"), "(none)");
    EXPECT_EQ(opened(dir / "folder.att"), "(none)");
    EXPECT_EQ(opened("C:\\_DAT\\FOLDER.ATT"), "(none)");
    EXPECT_EQ(opened(dir.path()), "(none)");
    // a link to a regular file is that file
    EXPECT_EQ(opened("C:\\_DAT\\LINK.ATT"), "real");
    ::alarm(0);
}

}  // namespace
