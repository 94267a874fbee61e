// The bundled example store imports its two spool mailboxes: the mail from
// Smith goes to Friends by the rules file, the news article to its
// newsgroup's folder, and both attachments arrive as they were sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "receive/recv_support.h"

using namespace testutil;
using namespace recvtest;
namespace fs = std::filesystem;

namespace {

TEST(Example, BothImportsFileIntoTheExampleStore) {
    TempDir d;
    fs::copy(std::string(BRANTOK_SOURCE_DIR) + "/examples/store/", d.path(), fs::copy_options::recursive);
    std::string cc = d / "ccmail/";
    size_t before = records(read_file(cc + "inbox.ccm")).size();

    RunResult r = run_binary(d.path(), {"recvmail", "recvnews"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Threaded 2 incoming email messages."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Threaded 1 incoming newsgroup messages."), std::string::npos) << r.out;

    // the messages' own records, in import order, and the folders chosen
    std::vector<Message> msgs;
    std::vector<int> folders;
    auto recs = records(read_file(cc + "inbox.ccm"));
    for (size_t i = before; i < recs.size(); ++i) {
        if (recs[i].folder != 0) {
            folders.push_back(recs[i].folder);
            continue;
        }
        if (recs[i].message_number == 0) folders.push_back(0);
        char name[16];
        std::snprintf(name, sizeof name, "%8.8X.msg", recs[i].fileref);
        msgs.push_back(parse(read_file(cc + name)));
        EXPECT_TRUE(msgs.back().whole) << name;
    }
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(folders, (std::vector<int>{4, 0, 3}));  // Friends, none, comp.sys.palmtops

    EXPECT_EQ(msgs[0].subject, "Photos and trail notes for Saturday");
    EXPECT_EQ(msgs[2].subject, "Re: 200LX battery life");
    const char* files[] = {"Trail notes, Saturday\r\n- start at the north car park, 9:00\r\n- 14 km, two climbs\r\n"
                           "- lunch at the lake\r\n",
                           "Battery tips for the 200LX:\r\n- NiMH cells charge in the unit\r\n"
                           "- keep a spare backup cell\r\n"};
    const char* names[] = {"notes.txt", "battery.txt"};
    const Message* with[] = {&msgs[0], &msgs[2]};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(with[i]->attachments().size(), 1u);
        const Item* a = with[i]->attachments()[0];
        EXPECT_EQ(a->desc, names[i]);
        // recorded as the palmtop names it (palmtoppath), the file in ccmail/
        ASSERT_EQ(a->path.substr(0, 8), "C:\\_DAT\\");
        EXPECT_EQ(read_text(cc + a->path.substr(8)), files[i]);
    }
}

}  // namespace
