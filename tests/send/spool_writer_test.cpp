// The spool file being written and the numbering of the spool files.
#include <gtest/gtest.h>

#include <filesystem>

#include "dos/directory.h"
#include "send/spool_writer.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

TEST(LastOutgoing, HighestNumberOfEachKind) {
    struct Case {
        std::vector<std::string> files;
        int mail, news;
    } cases[] = {
        {{}, -1, -1},
        {{"outgoing.m00", "outgoing.m01", "outgoing.m02", "outgoing.m03", "outgoing.m04", "outgoing.m09"}, 9, -1},
        {{"outgoing.m03", "outgoing.n07"}, 3, 7},
        {{"outgoing.mab"}, 0, -1},
        {{"outgoing.m"}, 0, -1},
        {{"outgoing.m7", "OUTGOING.M05"}, 7, -1},
        {{"Outgoing.N42"}, -1, 42},
        {{"outgoing.m-5"}, -1, -1},
        {{"outgoing.mail", "outgoing.m123", "xoutgoing.m05", "outgoing.x05"}, -1, -1},
    };
    for (const Case& c : cases) {
        TempDir d;
        for (const std::string& f : c.files) write_text(d / f, "x");
        brantok::Env spool_env = testutil::test_env();
        Directory spool(d.path(), spool_env);
        EXPECT_EQ(last_outgoing(spool, 'm'), c.mail) << (c.files.empty() ? "" : c.files[0]);
        EXPECT_EQ(last_outgoing(spool, 'n'), c.news) << (c.files.empty() ? "" : c.files[0]);
    }
}

TEST(LastOutgoing, DirectoriesAreNotCounted) {
    TempDir d;
    std::filesystem::create_directory(d / "outgoing.m50");
    write_text(d / "outgoing.m02", "x");
    brantok::Env spool_env = testutil::test_env();
    Directory spool(d.path(), spool_env);
    EXPECT_EQ(last_outgoing(spool, 'm'), 2);
}

// Text gets CR LF line ends, the message text a CR only where it lacks one
// (also when the CR ended the piece before), raw bytes go as they are; a
// piece large enough to be written straight to the file keeps its place
// among the small ones.
TEST(SpoolWriter, LineEndsAndTheOrderOfPieces) {
    TempDir d;
    brantok::Env spool_env = testutil::test_env();
    Directory spool(d.path(), spool_env);
    std::string big(200000, 'x');
    big[5] = '\n';
    {
        SpoolWriter out(spool, "outgoing.m00");
        EXPECT_EQ(out.path(), d / "outgoing.m00");
        out.text("a\nb\r\n");
        out.printf("%s=%d\n", "n", 5);
        out.text("x\r", 2);
        out.text("\ny\n\r\n", 5);
        out.text("\n", 1);
        out.raw(big.data(), big.size());
        out.text("end\n");
        out.raw("\r", 1);
        out.text("\n", 1);
        out.finish();
        SpoolBatch batch(spool);
        batch.add(out);
        batch.put_in_place();
    }
    EXPECT_EQ(list_dir(d.path()), std::vector<std::string>{"outgoing.m00"});
    EXPECT_TRUE(read_text(d / "outgoing.m00") == "a\r\nb\r\nn=5\r\nx\r\ny\r\n\r\n\r\n" + big + "end\r\n\r\n");
}

// A spool file that is not finished leaves nothing behind, whether it is
// discarded or dropped, and its number is free for the next one.
TEST(SpoolWriter, AnUnfinishedFileLeavesNothing) {
    TempDir d;
    brantok::Env spool_env = testutil::test_env();
    Directory spool(d.path(), spool_env);
    {
        SpoolWriter out(spool, "outgoing.m00");
        out.text(std::string(100000, 'h'));
        ASSERT_EQ(list_dir(d.path()).size(), 1u);
        EXPECT_NE(list_dir(d.path())[0].find(".TMP"), std::string::npos);
    }
    EXPECT_TRUE(list_dir(d.path()).empty());
    {
        SpoolWriter out(spool, "outgoing.m00");
        out.text("x");
        out.discard();
        EXPECT_TRUE(list_dir(d.path()).empty());
    }
    SpoolBatch batch(spool);
    EXPECT_EQ(batch.next_name(false), "outgoing.m00");
    EXPECT_EQ(batch.next_name(true), "outgoing.n00");
}

// The files of a batch stay under their temporary names until they are put
// in place together; each kind is numbered on past the files present and
// the files the batch holds, a name asked for but not taken is given
// again, and past 99 there is none. A batch dropped leaves nothing.
TEST(SpoolBatch, NumbersAndPutsInPlaceTogether) {
    TempDir d;
    write_text(d / "outgoing.m96", "old");
    brantok::Env spool_env = testutil::test_env();
    Directory spool(d.path(), spool_env);
    auto add = [&](SpoolBatch& batch, bool news, const std::string& text) {
        SpoolWriter out(spool, batch.next_name(news));
        out.text(text);
        out.finish();
        batch.add(out);
    };
    {
        SpoolBatch batch(spool);
        EXPECT_EQ(batch.next_name(false), "outgoing.m97");
        EXPECT_EQ(batch.next_name(false), "outgoing.m97");  // not taken
        add(batch, false, "a\n");
        add(batch, true, "b\n");
        add(batch, false, "c\n");
        EXPECT_EQ(batch.next_name(false), "outgoing.m99");
        EXPECT_EQ(batch.next_name(true), "outgoing.n01");
        EXPECT_EQ(list_dir(d.path()).size(), 4u);
        batch.put_in_place();
        EXPECT_TRUE(batch.empty());
        EXPECT_EQ(list_dir(d.path()),
                  (std::vector<std::string>{"outgoing.m96", "outgoing.m97", "outgoing.m98", "outgoing.n00"}));
        EXPECT_EQ(read_text(d / "outgoing.m98"), "c\r\n");
        EXPECT_EQ(read_text(d / "outgoing.n00"), "b\r\n");
        add(batch, false, "d\n");
        EXPECT_EQ(batch.next_name(false), "");
        EXPECT_EQ(batch.next_name(true), "outgoing.n01");
    }
    // the file of m99 was never put in place
    EXPECT_EQ(list_dir(d.path()),
              (std::vector<std::string>{"outgoing.m96", "outgoing.m97", "outgoing.m98", "outgoing.n00"}));
}

}  // namespace
