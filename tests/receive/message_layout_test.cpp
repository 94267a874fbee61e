// The message file as the import lays it out: a message of so many items
// that its first blocks are written before it closes has the same bytes as
// one written at once, and its header counts every item.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "dos/dos.h"
#include "receive/message_layout.h"
#include "store/message_file.h"
#include "support/testutil.h"

namespace {

// A message with `addresses` address items and one attachment, laid out
// into `path`; `ahead`: its blocks go out as they gather.
std::string laid_out(const std::string& path, int addresses, bool ahead, brantok::MessageHeader* header) {
    brantok::Env env = testutil::test_env();
    brantok::DosFile file;
    EXPECT_TRUE(file.open(path, brantok::OpenMode::CreateBinary, env));
    std::tm local{};
    local.tm_year = 124, local.tm_mon = 1, local.tm_mday = 29, local.tm_hour = 23;
    brantok::MessageLayout layout;
    layout.begin(local);
    layout.subject("many recipients");
    for (int i = 0; i < addresses; ++i) {
        layout.address(brantok::kAddressCodes[1], "user" + std::to_string(i) + "@example.org");
        if (ahead) layout.write_block(file);
    }
    layout.attachment("C:\\_CCMAIL\\A0000001.ATT", "report.pdf");
    layout.body("text\r\n");
    EXPECT_EQ(layout.written_ahead(), ahead && addresses > 1000);
    layout.write_rest(file);
    EXPECT_TRUE(file.close());
    *header = layout.header();
    std::string bytes;
    for (uint8_t b : testutil::read_file(path)) bytes += static_cast<char>(b);
    return bytes;
}

TEST(MessageLayout, BlocksWrittenAheadGiveTheSameFile) {
    testutil::TempDir dir;
    for (int addresses : {3, 2000}) {
        brantok::MessageHeader at_once, in_blocks;
        std::string whole = laid_out(dir / "whole", addresses, false, &at_once);
        std::string blocks = laid_out(dir / "blocks", addresses, true, &in_blocks);
        EXPECT_EQ(whole, blocks) << addresses;
        EXPECT_EQ(in_blocks.header, addresses);
        EXPECT_EQ(in_blocks.attach, 2);
        EXPECT_EQ(in_blocks.size, whole.size() + 255);
        // the header's bytes in the file hold the final values
        std::string head;
        brantok::put_message_header(head, in_blocks);
        EXPECT_EQ(blocks.substr(0, head.size()), head) << addresses;
    }
}

}  // namespace
