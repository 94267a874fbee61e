// brantok-store on stores that an import filled: what list and show print,
// and every fault that check reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "receive/recv_support.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Two mails, one filed into Friends by its newsgroup line (its folder
// entry takes number 2), one with an attachment.
struct FilledStore {
    FilledStore() : s({{3, "Friends"}}) {
        s.mail(recvtest::mailbox(
            {"From: Jane <jane@example.com>\nTo: pat@example.org\nSubject: Hello\n"
             "Newsgroups: Friends\nDate: Fri, 15 Mar 1996 19:02:11 +0000\n\nHi Pat.\n",
             "From: bob@example.net\nSubject: Notes\nDate: Sat, 16 Mar 1996 08:00:00 +0000\n"
             "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n"
             "Content-Disposition: attachment; filename=\"notes.txt\"\n\naGVsbG8K\n--b--\nend\n"}));
        RunResult r = s.run({"recvmail"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    RunResult tool(const std::vector<std::string>& args) const { return run_store_tool(s.dir.path(), args); }
    recvtest::Store s;
};

TEST(StoreTool, ListShowsOneAlignedLinePerMessage) {
    FilledStore f;
    RunResult r = f.tool({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "NUMBER    FOLDER   DATE                 FROM                     SUBJECT  ATT\n"
              "00000001  Friends  1996-03-15 19:02:11  Jane <jane@example.com>  Hello      0\n"
              "00000003  -        1996-03-16 08:00:00  bob@example.net          Notes      1\n");
    // a folder by name or number
    EXPECT_EQ(f.tool({"list", "friends"}).out, f.tool({"list", "3"}).out);
    EXPECT_EQ(f.tool({"list", "3"}).out.find("Notes"), std::string::npos);
    RunResult bad = f.tool({"list", "Work"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("No folder Work"), std::string::npos);
}

TEST(StoreTool, ShowPrintsFieldsTextAndAttachments) {
    FilledStore f;
    RunResult r = f.tool({"show", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string att = f.s.att_path(1);
    EXPECT_EQ(r.out, "Message:  00000003 (" + f.s.cc() + "00000003.msg)\n"
                     "Folder:   -\n"
                     "Date:     1996-03-16 08:00:00\n"
                     "From:     bob@example.net\n"
                     "Subject:  Notes\n\n"
                     "--b\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"notes.txt\"\n\n"
                     "\n<<Attachment: notes.txt {ccMail: " + att + "}>>\n"
                     "end\n\n"
                     "Attachments:\n"
                     "  notes.txt  6 bytes  " + att + "\n");
    EXPECT_EQ(f.tool({"show", "00000001.MSG"}).out.rfind("Message:  00000001", 0), 0u);
    EXPECT_EQ(f.tool({"show", "7"}).status, 1);
    EXPECT_EQ(f.tool({"show", "xyz"}).status, 2);
}

TEST(StoreTool, CheckReportsEveryFault) {
    FilledStore f;
    RunResult clean = f.tool({"check"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out, "No problems found.\n");

    // a fragment behind the records, a counter behind the files, a record
    // of an unknown folder, a message file cut short, an attachment gone
    Bytes index = f.s.index();
    Bytes rec = recvtest::records(index)[0].raw;
    rec[0] = 9;  // folder 9
    write_file(f.s.cc() + "inbox.ccm", concat({index, rec, hex("01 02 03")}));
    write_file(f.s.cc() + "00000009.msg", hex("00"));
    write_file(f.s.cc() + "inbox.att", le32(0));
    Bytes first = f.s.msg(1);
    write_file(f.s.cc() + "00000001.msg", Bytes(first.begin(), first.end() - 10));
    fs::remove(f.s.att_path(1));
    RunResult r = f.tool({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "inbox.ccm: 3 bytes behind the last whole record\n"
              "folder 9 of the index is not in inbox.fld\n"
              "00000001.msg: item 62 at offset 247 runs past the end of the file\n"
              "00000001.msg: no body item\n"
              "00000003.msg: attachment file " + f.s.att_path(1) + " is missing\n"
              "inbox.ccm: last number 00000003 is behind the message file 00000009\n"
              "6 problems found.\n");
}

TEST(StoreTool, CcPathWordAndLock) {
    FilledStore f;
    TempDir elsewhere;  // no brantok.cfg here
    RunResult r = run_store_tool(elsewhere.path(), {"ccpath=" + f.s.cc(), "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello"), std::string::npos);
    EXPECT_EQ(run_store_tool(elsewhere.path(), {"list"}).status, 255);  // no brantok.cfg
    EXPECT_EQ(run_store_tool(elsewhere.path(), {"ccpath=" + f.s.cc()}).status, 2);
    EXPECT_EQ(run_store_tool(elsewhere.path(), {"--help"}).status, 0);
}

}  // namespace
