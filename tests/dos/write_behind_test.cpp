// Files written and closed on the writing thread: every byte in the order
// given, whatever the buffers and however two files take turns; a failing
// file is reported by wait() and stays reported; a failure the fault policy
// gives is taken on the thread as the system's would be.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <sys/resource.h>

#include "dos/write_behind.h"
#include "support/testutil.h"

namespace {

TEST(WriteBehind, TwoFilesTakingTurnsGetEveryByteInOrder) {
    testutil::TempDir dir;
    std::mt19937 rng(7);
    brantok::WriteBehind behind;
    const std::string paths[2] = {dir / "a", dir / "b"};
    // one stream handed over, one file the thread creates
    std::FILE* first = std::fopen(paths[0].c_str(), "wb");
    ASSERT_TRUE(first);
    brantok::WriteBehind::File* files[2] = {behind.adopt(first, paths[0], nullptr), behind.create(paths[1])};
    std::string want[2];
    // pieces from 1 byte to more than a buffer, so that buffers fill, go
    // out half full when the other file writes, and a piece spans several
    for (int i = 0; i < 200; ++i) {
        int k = static_cast<int>(rng() % 2);
        size_t n = rng() % 3 == 0 ? rng() % (brantok::WriteBehind::kBufferBytes + 5000) : 1 + rng() % 100;
        std::string piece(n, '\0');
        for (char& c : piece) c = static_cast<char>(rng());
        behind.write(files[k], piece.data(), piece.size());
        want[k] += piece;
    }
    behind.close(files[0]);
    behind.close(files[1]);
    EXPECT_FALSE(behind.wait());
    EXPECT_TRUE(testutil::read_text(paths[0]) == want[0]);
    EXPECT_TRUE(testutil::read_text(paths[1]) == want[1]);
}

TEST(WriteBehind, AFailedWriteIsReportedAndStaysReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "skipped: no /dev/full here";
    brantok::WriteBehind behind;
    std::string bytes(100000, 'x');
    brantok::WriteBehind::File* file = behind.adopt(full, "/dev/full", nullptr);
    behind.write(file, bytes.data(), bytes.size());
    behind.close(file);
    std::optional<brantok::WriteBehind::Failure> failed = behind.wait();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->path, "/dev/full");
    EXPECT_EQ(failed->error, ENOSPC);
    EXPECT_TRUE(behind.wait());
}

// A failure that the fault policy gives a step is taken on the thread: a
// create makes nothing, a write leaves the bytes before it and none after;
// the first is reported, and the files around them are written.
TEST(WriteBehind, AnInjectedFailureIsTakenOnTheThread) {
    testutil::TempDir dir;
    brantok::WriteBehind behind;
    brantok::WriteBehind::File* uncreated = behind.create(dir / "uncreated", true);
    behind.write(uncreated, "new", 3);
    behind.close(uncreated);
    brantok::WriteBehind::File* cut = behind.create(dir / "cut");
    behind.write(cut, "kept", 4);
    behind.fail_here(cut);
    behind.write(cut, "lost", 4);
    behind.close(cut);
    brantok::WriteBehind::File* after = behind.create(dir / "after");
    behind.write(after, "new", 3);
    behind.close(after);
    std::optional<brantok::WriteBehind::Failure> failed = behind.wait();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->path, dir / "uncreated");
    EXPECT_EQ(failed->error, EIO);
    EXPECT_TRUE(failed->create);
    EXPECT_FALSE(std::filesystem::exists(dir / "uncreated"));
    EXPECT_EQ(testutil::read_text(dir / "cut"), "kept");
    EXPECT_EQ(testutil::read_text(dir / "after"), "new");
}

// A file the thread is to create never goes over one that is there, nor
// through a symbolic link; it is reported as a create, and the files
// around it are written all the same.
TEST(WriteBehind, ACreateNeverGoesOverAFile) {
    testutil::TempDir dir;
    testutil::write_text(dir / "taken", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    brantok::WriteBehind behind;
    for (const char* name : {"before", "taken", "link", "after"}) {
        brantok::WriteBehind::File* file = behind.create(dir / name);
        behind.write(file, "new", 3);
        behind.close(file);
    }
    std::optional<brantok::WriteBehind::Failure> failed = behind.wait();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->path, dir / "taken");
    EXPECT_EQ(failed->error, EEXIST);
    EXPECT_TRUE(failed->create);
    EXPECT_EQ(testutil::read_text(dir / "taken"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    EXPECT_EQ(testutil::read_text(dir / "before"), "new");
    EXPECT_EQ(testutil::read_text(dir / "after"), "new");
}

// Many small files, each closed at once: none stays open for long (a
// buffer holds a few dozen of them at most), every one gets its bytes.
TEST(WriteBehind, ManySmallFilesAreClosedAsTheyGo) {
    testutil::TempDir dir;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit few = old;
    few.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    brantok::WriteBehind behind;
    for (int i = 0; i < 3000 && !HasFailure(); ++i) {
        std::string path = dir / std::to_string(i);
        // every other one created by the thread
        brantok::WriteBehind::File* file = nullptr;
        if (i % 2 == 0) {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            EXPECT_TRUE(f) << i;  // 200 open files at most
            if (!f) break;
            file = behind.adopt(f, path, nullptr);
        } else {
            file = behind.create(path);
        }
        std::string bytes = "file " + std::to_string(i);
        behind.write(file, bytes.data(), bytes.size());
        behind.close(file);
    }
    EXPECT_FALSE(behind.wait());
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(testutil::read_text(dir / "2998"), "file 2998");
    EXPECT_EQ(testutil::read_text(dir / "2999"), "file 2999");
}

}  // namespace
