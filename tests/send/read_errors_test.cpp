// An I/O error while a message, its signature or the address
// book is read ends the run: the message is not sent cut short.
#include <gtest/gtest.h>

#include <filesystem>

#include "send/fixture.h"
#include "send/store.h"
#include "support/testutil.h"

using namespace testutil;
using namespace sendfix;
namespace fs = std::filesystem;

namespace {

// /proc/self/mem opens, and reading its first bytes fails with an I/O error.
// (As an attachment it tells the length 0 and goes out empty, since an
// attachment is never longer than its file was when it was opened; the
// read error of an attachment is one of the failed reads of
// Faults.EveryFailingReadEndsTheRunWithItsPath.)
const char kUnreadable[] = "/proc/self/mem";

TEST(SendReadErrors, EndTheRunAndKeepTheMessageInTheOutbox) {
    if (!exists(kUnreadable)) GTEST_SKIP();
    struct Case {
        const char* what;
        std::string cfg;
        const char* link;  // a store file made unreadable
        std::string reported;
    } cases[] = {
        {"signature", std::string("sigfile=") + kUnreadable + "\n", nullptr, kUnreadable},
        {"address book data", "", "vim_priv", "./ccmail/vim_priv"},
        {"message file", "", "00000021.MSG", "./ccmail/00000021.MSG"},
    };
    for (const Case& c : cases) {
        SendStore s(c.cfg);
        s.index({index_record(1, 0x21)});
        OutboxMessage m;
        m.to("John Smith").body = "text\r\n";
        s.message(0x21, m);
        AddressBook book;
        book.person("h1", "Smith, John", "john@example.org");
        book.write(s.cc());
        if (c.link) {
            fs::remove(s.cc(c.link));
            fs::create_symlink(kUnreadable, s.cc(c.link));
        }
        RunResult r = s.run();
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, "Read error on " + c.reported + ". Aborting") << c.what;
        EXPECT_TRUE(s.spool_files().empty()) << c.what;
        EXPECT_EQ(s.folder(0), 1) << c.what;
    }
}

}  // namespace
