// A rename that never replaces a file, on a file system without hard links
// (a FAT drive): a file that takes the name just before the move stays as
// it is. The drive is played here: while `on_fat` is set, link() fails as
// the vfat driver has it, and every rename first makes the file that a user
// makes meanwhile.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "dos/dos.h"
#include "support/testutil.h"

using namespace brantok;
using namespace testutil;

namespace {

bool on_fat = false;
std::string users_file;  // made just before a rename to it

void make_users_file(const char* to) {
    if (users_file != to) return;
    if (std::FILE* f = std::fopen(to, "wx")) {
        std::fputs("mine\n", f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int link(const char* from, const char* to) noexcept {
    if (on_fat) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (on_fat) make_users_file(to);
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
    if (on_fat) make_users_file(to);
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace {

TEST(DosRenameNew, AFileMadeJustBeforeTheMoveStaysOnADriveWithoutLinks) {
    TempDir d;
    Env env = test_env();
    write_text(d / "mbox.tmp", "export\n");
    users_file = d / "mbox";
    on_fat = true;
    bool moved = dos_rename_new(d / "mbox.tmp", d / "mbox", env);
    on_fat = false;
    EXPECT_FALSE(moved);
    EXPECT_EQ(read_text(d / "mbox"), "mine\n");
    EXPECT_EQ(read_text(d / "mbox.tmp"), "export\n");

    // a free name takes the file
    users_file.clear();
    write_text(d / "mbox.tmp", "export\n");
    on_fat = true;
    moved = dos_rename_new(d / "mbox.tmp", d / "other", env);
    on_fat = false;
    EXPECT_TRUE(moved);
    EXPECT_EQ(read_text(d / "other"), "export\n");
    EXPECT_FALSE(exists(d / "mbox.tmp"));
}

}  // namespace
