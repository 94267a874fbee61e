// A store on a card as the palmtop names it (A:\_DAT\), with the built
// programs: the import records its attachments under the palmtop's path,
// the send job finds a file of another directory of the card through the
// drive that ccPath implies, and brantok-store finds both.
#include <gtest/gtest.h>

#include <filesystem>

#include "receive/recv_support.h"
#include "send/fixture.h"
#include "support/testutil.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

TEST(PalmtopPaths, ReceivedSentAndShownThroughTheCardsDrive) {
    TempDir d;
    // the card: the store in _DAT, a document in docs/, spelled as a host
    // may show a FAT name
    for (const char* dir : {"card/_DAT", "card/docs", "spool"}) fs::create_directories(d / dir);
    write_text(d / "card/docs/Report.txt", "report");
    write_text(d / "brantok.cfg",
               "spooldir=./spool/\nccPath=./card/_DAT/\nfrom=pat@example.org\npalmtoppath=A:\\_DAT\\\n");
    write_file(d / "card/_DAT/inbox.fld", recvtest::folder_list({{1, "Outbox"}, {2, "Sent"}}));
    write_file(d / "card/_DAT/inbox.ccm", sendfix::message_index(0x40, {}));
    write_text(d / "spool/incoming.mai",
               recvtest::mailbox({recvtest::lines({"From: alice@example.org", "Subject: notes", recvtest::kMixed, "",
                                                   "--b", "", "see attached", "--b",
                                                   "Content-Transfer-Encoding: base64",
                                                   "Content-Disposition: attachment; filename=\"notes.txt\"", "",
                                                   "aGVsbG8=", "", "--b--"})}));

    RunResult r = run_binary(d.path(), {"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    recvtest::Message got = recvtest::parse(read_file(d / "card/_DAT/00000041.msg"));
    ASSERT_EQ(got.attachments().size(), 1u);
    EXPECT_EQ(got.attachments()[0]->path, "A:\\_DAT\\00000001.ATT");
    EXPECT_EQ(read_text(d / "card/_DAT/00000001.ATT"), "hello");

    // composed on the palmtop: a document of the card, and the received
    // attachment forwarded (it goes out under the name it came with)
    sendfix::OutboxMessage m;
    m.to("bob@example.org").attach_file("A:\\DOCS\\REPORT.TXT").attach_file("A:\\_DAT\\00000001.ATT", "notes.txt");
    m.body = "Two files\r\n";
    write_file(d / "card/_DAT/00000040.MSG", m.bytes());
    Bytes index = read_file(d / "card/_DAT/inbox.ccm");
    Bytes outbox = sendfix::index_record(1, 0x40);
    index.insert(index.end(), outbox.begin(), outbox.end());
    write_file(d / "card/_DAT/inbox.ccm", index);

    r = run_binary(d.path(), {"send"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    std::string sent = read_text(d / "spool/outgoing.m00");
    EXPECT_NE(sent.find("filename=\"REPORT.TXT\"\r\n\r\ncmVwb3J0\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("filename=\"notes.txt\"\r\n\r\naGVsbG8=\r\n"), std::string::npos) << sent;

    RunResult shown = run_store_tool(d.path(), {"show", "41"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("<<Attachment: notes.txt {ccMail: A:\\_DAT\\00000001.ATT}>>"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("  notes.txt  5 bytes  ./card/_DAT/00000001.ATT\n"), std::string::npos) << shown.out;
    shown = run_store_tool(d.path(), {"show", "40"});
    EXPECT_NE(shown.out.find("  file  6 bytes  ./card/docs/Report.txt\n"), std::string::npos) << shown.out;
    RunResult checked = run_store_tool(d.path(), {"check"});
    EXPECT_EQ(checked.out, "No problems found.\n");
    EXPECT_EQ(checked.status, 0);

    // without palmtoppath the drive has no directory: the document is
    // missing, and the message stays in the outbox
    write_file(d / "card/_DAT/inbox.ccm", index);
    r = run_binary(d.path(), {"send", "palmtoppath="});
    EXPECT_EQ(r.out, "Attachment A:\\DOCS\\REPORT.TXT not found, message 00000040.MSG left in the outbox\n"
                     "Generated 0 outgoing messages.\n");
}

// A palmtoppath that no DOS could name is refused before anything is read
// or written.
TEST(PalmtopPaths, APalmtoppathThatIsNoDosDirectoryIsRefused) {
    TempDir d;
    make_minimal_store(d.path());
    write_text(d / "incoming.mai", "\x01\x01\x01\x01\nSubject: x\n\ny\n\x01\x01\x01\x01\n");
    std::vector<std::string> before = list_dir(d.path());
    for (const char* value : {"/media/card/_DAT/", "A:\\_DAT", "A:\\LONG_NAME\\"}) {
        RunResult r = run_binary(d.path(), {std::string("palmtoppath=") + value});
        EXPECT_EQ(r.status, 255) << value;
        EXPECT_EQ(r.out, std::string("palmtoppath=") + value + " is no DOS directory such as A:\\_DAT\\. Aborting\n");
        EXPECT_EQ(list_dir(d.path()), before) << value;
        RunResult t = run_store_tool(d.path(), {"check", std::string("palmtoppath=") + value});
        EXPECT_EQ(t.status, 2) << value;
        EXPECT_EQ(t.err, std::string("palmtoppath=") + value + " is no DOS directory such as A:\\_DAT\\\n");
    }
}

}  // namespace
