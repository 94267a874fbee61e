// Whole imports with the built binary: the spool mailbox is split into
// messages, each becomes a message file with its index record, byte for
// byte.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "receive/recv_support.h"

using namespace testutil;
using namespace recvtest;

namespace {

const std::string kDated = "Date: Fri, 15 Mar 1996 14:30:05 GMT";
const Bytes kDate = hex("0F 03 CC 07 00 05 1E 0E");  // 15 March 1996, 14:30:05

TEST(Import, TheWorkedExampleIsWrittenByteForByte) {
    Store s;
    std::string spool = mailbox({lines({kDated, "From: alice", "To: bob", "Subject: Hi", "", "x"})});
    s.mail(spool);
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "\nThreaded 1 incoming email messages.\n");

    Bytes want = concat({
        hex("01 00 22 F0 2D 00 00 00 0F 03 CC 07 00 05 1E 0E 02 00 01 00 BD 01 00 00"),
        hex("09 00 56 49 4D 5F 4D 41 49 4C 00"),
        hex("03 00 48 69 00"),
        hex("22 00 00 00 14 00 00 00"), Bytes(24, 0),
        hex("1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00 06 00 61 6C 69 63 65 00 01 00 00"),
        hex("61 00 00 00 12 00 00 00"), Bytes(24, 0),
        hex("1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00 04 00 62 6F 62 00 01 00 00"),
        hex("3E 00 00 00 04 00 00 00 00 00 00 00"),
        hex("56 49 4D 5F 55 4E 57 52 41 50 50 45 44 5F 54 45 58 54 00 00 78 0D 0A 00"),
    });
    ASSERT_EQ(want.size(), 190u);
    EXPECT_EQ(to_hex(s.msg(1)), to_hex(want));
    EXPECT_EQ(to_hex(s.index()),
              to_hex(concat({le32(1), hex("00 00 01 00 22 F0 00 00 00 00 01 00 00 00 2D 00 00 00"), kDate})));
    EXPECT_EQ(s.made(), std::vector<std::string>{"00000001.msg"});  // no temporary file left
    EXPECT_EQ(read_text(s.spool() + "incoming.mai"), spool);     // the mailbox is only read
}

// The progress line is for the eye: only on a terminal, each count over
// the last one; with trace lines each on a line of its own.
TEST(Import, ProgressLineOnlyOnATerminal) {
    Store s;
    s.mail(mailbox({lines({kDated, "Subject: one", "", "1"}), lines({kDated, "Subject: two", "", "2"})}));
    auto terminal = [](testutil::Host& h) { h.env = brantok::Env(testutil::kTestNow, testutil::kTestSeed, true); };
    RunResult r = testutil::run_inprocess(s.dir.path(), {"recvmail"}, terminal);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "MESSAGE #1 completed.\rMESSAGE #2 completed.\r\nThreaded 2 incoming email messages.\n");
    Store v;
    v.mail(mailbox({lines({"Subject: one", "", "1"})}));
    RunResult t = testutil::run_inprocess(v.dir.path(), {"recvmail", "verbose=2"}, terminal);
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_EQ(t.out, "MESSAGE #1 completed.\n\nThreaded 1 incoming email messages.\n");
}

TEST(Import, MessagesStandBetweenMarkerPairs) {
    Store s;
    s.mail("text before the first marker\n" + M + lines({kDated, "Subject: one", "", "1"}) +
           "\x01\x01\x01\x01 and more on the closing marker\n" + "between two messages\n" +
           "\x01\x01\x01\x01junk\n" + lines({kDated, "Subject: two", "", "2"}) + M + M +
           lines({kDated, "Subject: three", "", "3"}) + M);
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // not a terminal: no progress line
    EXPECT_EQ(r.out, "\nThreaded 3 incoming email messages.\n");
    const char* subjects[] = {"one", "two", "three"};
    for (uint32_t n = 1; n <= 3; ++n) {
        Message m = parse(s.msg(n));
        ASSERT_TRUE(m.whole) << n;
        EXPECT_EQ(m.subject, subjects[n - 1]);
        EXPECT_EQ(m.body()->text, std::to_string(n) + "\r\n" + std::string(1, '\0'));
    }
    EXPECT_EQ(records(s.index()).size(), 3u);
}

TEST(Import, MissingMailboxesImportNothing) {
    Store s;
    RunResult r = s.run({"recvmail", "recvnews"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "\nThreaded 0 incoming email messages.\n\nThreaded 0 incoming newsgroup messages.\n");
    EXPECT_TRUE(s.made().empty());
    EXPECT_EQ(s.index(), le32(0));
}

// Which header lines start which field, with continuation lines, repeated
// fields, and the item codes of mail and news.
TEST(Import, HeaderFieldsBecomeSubjectAndAddressItems) {
    Store s;
    std::string msg = lines({
        "From somebody Fri Mar 15 14:30:05 1996",  // no colon: starts nothing
        "FROM:  Alice <alice@x>, second@x",
        kDated,
        "Reply-To: reply@x",
        "X-To: xto@x",
        "to:ann@x, bob@x",
        "Subject: Hello",
        " World",
        "cc: carl@x",
        "\tdora@x",
        "bcc: eve@x",
        "Newsgroups: comp.a,comp.b",
        "To: fred@x",
        "",
        "body",
    });
    s.mail(mailbox({msg}));
    s.news(mailbox({msg}));
    RunResult r = s.run({"recvmail", "recvnews"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    using A = std::vector<std::pair<uint32_t, std::string>>;
    Message mail = parse(s.msg(1));
    ASSERT_TRUE(mail.whole);
    EXPECT_EQ(mail.subject, "Hello World");
    // the cc continuation is unfolded with one blank
    EXPECT_EQ(mail.addresses(), (A{{34, "Alice <alice@x>"},
                                   {97, "ann@x"}, {97, "bob@x"}, {97, "fred@x"},
                                   {10, "carl@x dora@x"},
                                   {9, "eve@x"},
                                   {10, "comp.a"}, {10, "comp.b"}}));
    EXPECT_EQ(mail.header_count(), 8);
    EXPECT_EQ(mail.attach_count(), 1);
    EXPECT_EQ(mail.body()->text, std::string("body\r\n") + '\0');
    for (const Item& it : mail.items) {
        if (it.code == 6 || it.code == 0x3E) continue;
        EXPECT_EQ(it.length, it.text.size() + 1 + 14) << it.text;
        EXPECT_EQ(it.block, Bytes(24, 0));
        EXPECT_EQ(it.head_rest, hex("1A 00 00 00 0B 00 00 00 00 00 00 00 01 00 00"));
        EXPECT_EQ(it.trailer, hex("01 00 00"));
    }

    // news: newsgroups in the To slot with 97, To addresses last with 10
    Message nws = parse(s.msg(2));
    EXPECT_EQ(nws.addresses(), (A{{34, "Alice <alice@x>"},
                                  {97, "comp.a"}, {97, "comp.b"},
                                  {10, "carl@x dora@x"},
                                  {9, "eve@x"},
                                  {10, "ann@x"}, {10, "bob@x"}, {10, "fred@x"}}));
}

TEST(Import, HeaderCopyIsAppendedToTheText) {
    Store s({}, 0, "append=1\n");
    s.mail(mailbox({lines({kDated, "To: Ann", "Subject: hi", "  there", "X-Mailer: m", "", "text"}),
                    lines({kDated})}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string sep = "\r\n\r\n-----------HEADER INFORMATION-----------\r\n\r\n";
    Message m = parse(s.msg(1));
    EXPECT_EQ(m.subject, "hi there");
    EXPECT_EQ(m.body()->text, "text\r\n" + sep + "Date:Fri, 15 Mar 1996 14:30:05 GMT\r\nTo:Ann\r\nSubject:hi\r\n"
                                                 "  there\r\nX-Mailer: m\r\n\r\n" + std::string(1, '\0'));
    // a message that ends in its header: the copy holds what was read
    Message m2 = parse(s.msg(2));
    EXPECT_EQ(m2.body()->text, sep + "Date:Fri, 15 Mar 1996 14:30:05 GMT\r\n" + std::string(1, '\0'));
    EXPECT_EQ(s.made(), (std::vector<std::string>{"00000001.msg", "00000002.msg"}));
}

// Folded header lines are unfolded as RFC 5322 does: the line break goes,
// the white space stays as one blank where the continuation begins. The
// header copy keeps the lines as they came.
TEST(Import, FoldedHeaderLinesKeepTheirBlank) {
    Store s({}, 0, "append=1\n");
    s.mail(mailbox({lines({kDated,
                           "Subject: [oss-security] CVE-2016-0001: Linux kernel: recovery from",
                           " attacks on the stack  ",
                           "\tguard",
                           "From: \"Dr. Jane\"",
                           "   \"Smith-Jones\" <jane@example.org>",
                           "To: Very Long Display",
                           "  Name <v@example.org>,",
                           " other@example.org",
                           "", "text"}),
                    lines({kDated, "Subject:", "  only on the next line", "", "x"})}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    using A = std::vector<std::pair<uint32_t, std::string>>;
    Message m = parse(s.msg(1));
    EXPECT_EQ(m.subject, "[oss-security] CVE-2016-0001: Linux kernel: recovery from attacks on the stack guard");
    EXPECT_EQ(m.addresses(), (A{{34, "\"Dr. Jane\" \"Smith-Jones\" <jane@example.org>"},
                                {97, "Very Long Display Name <v@example.org>"},
                                {97, "other@example.org"}}));
    std::string sep = "\r\n\r\n-----------HEADER INFORMATION-----------\r\n\r\n";
    EXPECT_EQ(m.body()->text,
              "text\r\n" + sep + "Date:Fri, 15 Mar 1996 14:30:05 GMT\r\n"
              "Subject:[oss-security] CVE-2016-0001: Linux kernel: recovery from\r\n"
              " attacks on the stack  \r\n\tguard\r\nFrom:\"Dr. Jane\"\r\n   \"Smith-Jones\" <jane@example.org>\r\n"
              "To:Very Long Display\r\n  Name <v@example.org>,\r\n other@example.org\r\n\r\n" + std::string(1, '\0'));
    // a field that is empty on its own line takes the continuation without a blank
    EXPECT_EQ(parse(s.msg(2)).subject, "only on the next line");
}

TEST(Import, BodyLinesKeepTheirBytes) {
    Store s;
    std::string longline(1500, 'a');
    longline[998] = 'B';
    longline[999] = 'C';
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
    // CR LF ends become LF when read and CR LF again in the text; a lone CR
    // stays; the Ctrl-Z bytes at the end end the mailbox
    s.mail(M + kDated + "\r\n\r\n" + longline + "\r\n" + high + "\n" + "cr\ronly\r\n" +
           "  indented\t\r\n\r\n" + M + "\x1A\x1A");
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Threaded 1 incoming"), std::string::npos) << r.out;
    Message m = parse(s.msg(1));
    EXPECT_EQ(m.body()->text,
              longline + "\r\n" + high + "\r\n" + "cr\ronly\r\n" + "  indented\t\r\n\r\n" + std::string(1, '\0'));
}

// A Ctrl-Z inside the mailbox, as 8-bit mail carries one now and then, is
// dropped like a NUL byte: the rest of its message and the messages behind
// it are imported. Only the Ctrl-Z bytes at the very end end the mailbox.
TEST(Import, CtrlZInsideTheMailboxIsDropped) {
    Store s;
    s.mail(M + lines({kDated, "Subject: one\x1A", "", "before\x1A" "after", "x"}) + M + "\x1A\n" + M +
           lines({kDated, "Subject: two", "", "second"}) + M + std::string(3, '\x1A'));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Threaded 2 incoming"), std::string::npos) << r.out;
    Message one = parse(s.msg(1));
    EXPECT_EQ(one.subject, "one");
    EXPECT_EQ(one.body()->text, std::string("beforeafter\r\nx\r\n") + '\0');
    Message two = parse(s.msg(2));
    EXPECT_EQ(two.subject, "two");
    EXPECT_EQ(two.body()->text, std::string("second\r\n") + '\0');
}

// The text with its 0x00 is kept up to 20500 bytes; beyond, it becomes an
// attachment file "Message Body", behind the decoded attachments.
TEST(Import, OverlongTextBecomesAnAttachment) {
    for (size_t total : {20500u, 20501u}) {
        Store s;
        // lines of 100 bytes in the text (98 and CR LF), then one shorter
        std::string body, spool_body;
        auto add = [&](const std::string& line) {
            body += line + "\r\n";
            spool_body += line + "\n";
        };
        while (total - 1 - body.size() > 200) add(std::string(98, 'x'));
        add(std::string(total - 1 - body.size() - 2, 'y'));
        ASSERT_EQ(body.size() + 1, total);
        s.mail(mailbox({lines({kDated, "Subject: big", ""}) + spool_body}));
        RunResult r = s.run({"recvmail", "verbose=2"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Message m = parse(s.msg(1));
        ASSERT_TRUE(m.whole);
        if (total == 20500) {
            EXPECT_EQ(m.body()->length, 20500u);
            EXPECT_EQ(m.body()->text, body + std::string(1, '\0'));
            EXPECT_EQ(m.attach_count(), 1);
            EXPECT_EQ(r.out.find("RECEIVED"), std::string::npos);
        } else {
            EXPECT_EQ(m.attach_count(), 2);
            ASSERT_EQ(m.attachments().size(), 1u);
            EXPECT_EQ(m.attachments()[0]->desc, "Message Body");
            EXPECT_EQ(m.attachments()[0]->path, s.att_path(1));
            EXPECT_EQ(str(s.att(1)), body + std::string(1, '\0'));
            EXPECT_EQ(m.body()->length, 38u);
            EXPECT_EQ(m.body()->text, "Message too long. Added as attachment.");
            EXPECT_NE(r.out.find("RECEIVED ATTACHMENT: Message Body Saved as: " + s.att_path(1) + "\n"),
                      std::string::npos);
        }
        EXPECT_EQ(m.size_field(), s.msg(1).size() + 255);
    }
}

// With palmtoppath, every attachment item and every note in the text names
// the file as the palmtop does, its name in upper case; the trace line
// names it on this host. Nothing else of the message changes.
TEST(Import, PalmtopPathNamesTheAttachmentsAsThePalmtopDoes) {
    for (const char* decode : {"decode=0", "decode=1"}) {
        Store s({}, 0, "palmtoppath = A:\\_DAT\\\n");
        std::string part = lines({"--b", "Content-Transfer-Encoding: base64",
                                  "Content-Disposition: attachment; filename=\"a.bin\"", "", "QUJD", ""});
        std::string text;
        for (int i = 0; i < 300; ++i) text += std::string(70, 'z') + "\n";
        s.mail(mailbox({lines({kDated, "Subject: big", kMixed, ""}) + part + "--b\n\n" + text + "--b--\n"}));
        RunResult r = s.run({"recvmail", "verbose=2", decode});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Bytes file = s.msg(1);
        // the first item behind the header, the class tag and the subject
        // field "big": code 6, D + P = 6 + 21, the block, the texts
        Bytes item = concat({hex("06 00 00 00 1B 00 00 00"), Bytes(24, 0), cstr("a.bin"),
                             cstr("A:\\_DAT\\00000001.ATT")});
        ASSERT_GE(file.size(), 41 + item.size());
        EXPECT_EQ(to_hex(Bytes(file.begin() + 41, file.begin() + 41 + static_cast<long>(item.size()))), to_hex(item))
            << decode;
        Message m = parse(file);
        ASSERT_TRUE(m.whole) << decode;
        ASSERT_EQ(m.attachments().size(), 2u) << decode;
        EXPECT_EQ(m.attachments()[1]->desc, "Message Body");
        EXPECT_EQ(m.attachments()[1]->path, "A:\\_DAT\\00000002.ATT");
        EXPECT_EQ(str(s.att(1)), "ABC");
        EXPECT_NE(str(s.att(2)).find("\r\n<<Attachment: a.bin {ccMail: A:\\_DAT\\00000001.ATT}>>\r\n"),
                  std::string::npos)
            << decode;
        EXPECT_NE(r.out.find("RECEIVED ATTACHMENT: a.bin Saved as: " + s.att_path(1) + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("RECEIVED ATTACHMENT: Message Body Saved as: " + s.att_path(2) + "\n"),
                  std::string::npos);
    }
}

TEST(Import, OverlongTextWithAttachmentsAndHeaderCopy) {
    Store s({}, 0, "append=1\n");
    std::string part = lines({"--b", "Content-Transfer-Encoding: base64",
                              "Content-Disposition: attachment; filename=\"a.bin\"", "", "QUJD", ""});
    std::string text;
    for (int i = 0; i < 300; ++i) text += std::string(70, 'z') + "\n";
    s.mail(mailbox({lines({kDated, "Subject: big", "Content-Type: multipart/mixed; boundary=b", ""}) + part +
                    part + "--b--\n" + text}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Message m = parse(s.msg(1));
    ASSERT_TRUE(m.whole);
    EXPECT_EQ(m.attach_count(), 4);
    ASSERT_EQ(m.items.size(), 4u);  // no address items here
    EXPECT_EQ(m.items[0].path, s.att_path(1));
    EXPECT_EQ(m.items[1].path, s.att_path(2));
    EXPECT_EQ(m.items[2].desc, "Message Body");
    EXPECT_EQ(m.items[2].path, s.att_path(3));
    EXPECT_EQ(m.items[3].text, "Message too long. Added as attachment.");
    std::string whole = str(s.att(3));
    // the notes stand where the data stood, the header copy at the end
    std::string note1 = "\r\n<<Attachment: a.bin {ccMail: " + s.att_path(1) + "}>>\r\n";
    EXPECT_NE(whole.find("\r\n" + note1), std::string::npos);
    EXPECT_NE(whole.find("HEADER INFORMATION-----------\r\n\r\nDate:Fri, 15 Mar 1996 14:30:05 GMT\r\nSubject:big"
                         "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + std::string(1, '\0')),
              std::string::npos);
    EXPECT_EQ(whole.back(), '\0');
    EXPECT_EQ(str(s.att(1)), "ABC");
}

// A message without a Date field is dated when it is imported, not with the
// date of the message before it.
TEST(Import, MessageWithoutDateTakesTheLocalClock) {
    Store s;
    s.mail(mailbox({lines({kDated, "Subject: dated", "", "a"}), lines({"Subject: undated", "", "b"})}));
    std::time_t before = std::time(nullptr);
    RunResult r = s.run({"recvmail"});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Bytes h = parse(s.msg(2)).header;
    std::tm t{};
    t.tm_mday = h[8];
    t.tm_mon = h[9] - 1;
    t.tm_year = (h[10] | h[11] << 8) - 1900;
    t.tm_sec = h[13];
    t.tm_min = h[14];
    t.tm_hour = h[15];
    t.tm_isdst = -1;
    std::time_t stamp = std::mktime(&t);
    EXPECT_GE(stamp, before - 1);
    EXPECT_LE(stamp, after + 1);
    EXPECT_EQ(h[12], 0);  // hundredths
    auto recs = records(s.index());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].date, kDate);
    EXPECT_EQ(recs[1].date, Bytes(h.begin() + 8, h.begin() + 16));
}

// Only a line that begins with the four bytes is a marker line: a long line
// whose 1000th character starts with them is text, and NUL bytes, which a
// text line cannot carry, are dropped without joining lines.
TEST(Import, MarkersOnlyStartPhysicalLines) {
    Store s;
    std::string fake = std::string(999, 'a') + "\x01\x01\x01\x01 not a marker";
    s.mail(mailbox({lines({kDated, "Subject: one", "", fake, std::string("n\0u\0l", 5)}),
                    lines({kDated, "Subject: two", "", "2"})}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Threaded 2 incoming"), std::string::npos) << r.out;
    EXPECT_EQ(parse(s.msg(1)).body()->text, fake + "\r\nnul\r\n" + std::string(1, '\0'));
    EXPECT_EQ(parse(s.msg(2)).subject, "two");
}

// A marker line closes the open message in every state, and the end of the
// mailbox completes it: what is pending is finished first, and the message
// after it comes out whole.
TEST(Import, MarkerOrEndOfMailboxClosesTheMessageInEveryState) {
    using A = std::vector<std::pair<uint32_t, std::string>>;
    struct Case {
        const char* state;
        std::vector<std::string> cut;  // the message up to the cut
        A addresses;
        std::string subject;
        std::string text;              // body text without its 0x00
        std::vector<std::string> atts; // attachment contents
    } cases[] = {
        {"HEADER", {kDated, "X-Other: 1"}, {}, "", "", {}},
        {"FROM", {kDated, "From: a@x, b@x"}, {{34, "a@x"}}, "", "", {}},
        {"TO", {kDated, "To: a@x,", " b@x"}, {{97, "a@x"}, {97, "b@x"}}, "", "", {}},
        {"SUBJ", {kDated, "Subject: cut"}, {}, "cut", "", {}},
        {"DATE", {"To: t@x", "Date: Fri, 15 Mar 1996 14:30:05 GMT"}, {{97, "t@x"}}, "", "", {}},
        {"BODY", {kDated, "", "text"}, {}, "", "text\r\n", {}},
        {"NEEDFILENAME",
         {kDated, kMixed, "", "--b", "Content-Transfer-Encoding: base64",
          "Content-Disposition: attachment; filename=\"n.bin\""},
         {}, "", "--b\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"n.bin\"\r\n",
         {""}},
        {"BASE64", {kDated, kMixed, "", "--b", "Content-Transfer-Encoding: base64", ""}, {}, "",
         "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n", {""}},
        // the carry "QUJ" of the cut gives its whole bytes
        {"in the data", {kDated, kMixed, "", "--b", "Content-Transfer-Encoding: base64", "", "QUJD", "QUJ"}, {}, "",
         "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n", {"ABCAB"}},
        {"after the data", {kDated, kMixed, "", "--b", "Content-Transfer-Encoding: base64", "", "QUI="}, {}, "",
         "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n", {"AB"}},
    };
    for (const Case& c : cases) {
        for (bool at_end : {false, true}) {
            SCOPED_TRACE(std::string(c.state) + (at_end ? " at the end of the mailbox" : " at a marker"));
            Store s;
            std::string next = lines({kDated, "Subject: next", "", "n"});
            // cut by the marker that opens the next message, or by the end
            s.mail(at_end ? M + lines(c.cut) : M + lines(c.cut) + M + M + next + M);
            s.news(mailbox({next}));
            RunResult r = s.run({"recvmail", "recvnews"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            int count = at_end ? 1 : 2;
            EXPECT_NE(r.out.find("Threaded " + std::to_string(count) + " incoming email"), std::string::npos)
                << r.out;
            Message m = parse(s.msg(1));
            ASSERT_TRUE(m.whole);
            EXPECT_EQ(m.addresses(), c.addresses);
            EXPECT_EQ(m.subject, c.subject);
            std::string text = c.text;
            for (size_t i = 0; i < c.atts.size(); ++i) {
                EXPECT_EQ(str(s.att(static_cast<uint32_t>(i + 1))), c.atts[i]);
                EXPECT_EQ(m.attachments().at(i)->desc, std::string(c.state) == "NEEDFILENAME" ? "n.bin" : "default");
                text += "\r\n<<Attachment: " + m.attachments()[i]->desc + " {ccMail: " +
                        s.att_path(static_cast<uint32_t>(i + 1)) + "}>>\r\n";
            }
            EXPECT_EQ(m.body()->text, text + std::string(1, '\0'));
            EXPECT_EQ(Bytes(m.header.begin() + 8, m.header.begin() + 16), kDate);
            // the next message, in this mailbox or the news one, is whole
            // and owes nothing to the one before
            Message n = parse(s.msg(2));
            EXPECT_EQ(n.subject, "next");
            EXPECT_TRUE(n.addresses().empty());
            EXPECT_EQ(n.body()->text, std::string("n\r\n") + '\0');
            EXPECT_EQ(records(s.index()).size(), at_end ? 2u : 3u);
            for (const std::string& f : s.made()) EXPECT_EQ(f.find(".TMP"), std::string::npos) << f;
        }
    }
}

// A message or attachment number whose file is there already (a counter
// behind the files) is passed over: no file of the store is written over,
// whatever the case of its name.
TEST(Import, NumbersInUseArePassedOver) {
    Store s({}, 0, "verbose=1\n");
    write_text(s.cc() + "00000001.msg", "old message");
    write_text(s.cc() + "00000001.ATT", "old attachment 1");
    write_text(s.cc() + "00000002.att", "old attachment 2");
    write_text(s.cc() + "00000004.ATT", "old attachment 4");
    write_file(s.cc() + "inbox.att", le32(0));  // behind the files (a missing one goes on past them)
    std::string text;
    for (int i = 0; i < 300; ++i) text += std::string(70, 'z') + "\n";
    s.mail(mailbox({lines({kDated, "Subject: one", kMixed, "", "--b", "Content-Transfer-Encoding: base64", "", "QUJD",
                           ""}),
                    lines({kDated, "Subject: long", ""}) + text}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_text(s.cc() + "00000001.msg"), "old message");
    EXPECT_EQ(read_text(s.cc() + "00000001.ATT"), "old attachment 1");
    EXPECT_EQ(read_text(s.cc() + "00000002.att"), "old attachment 2");
    EXPECT_EQ(read_text(s.cc() + "00000004.ATT"), "old attachment 4");
    Message one = parse(s.msg(2));
    ASSERT_EQ(one.attachments().size(), 1u);
    EXPECT_EQ(one.attachments()[0]->path, s.att_path(3));
    EXPECT_EQ(str(s.att(3)), "ABC");
    Message two = parse(s.msg(3));
    ASSERT_EQ(two.attachments().size(), 1u);
    EXPECT_EQ(two.attachments()[0]->desc, "Message Body");
    EXPECT_EQ(two.attachments()[0]->path, s.att_path(5));
    EXPECT_EQ(str(s.att(5)).substr(0, 72), std::string(70, 'z') + "\r\n");
    auto recs = records(s.index());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].fileref, 2u);
    EXPECT_EQ(recs[1].fileref, 3u);
    for (const char* trace : {"IN USE: 00000001.msg, message number moved on\n",
                              "IN USE: 00000001.ATT, attachment number moved on\n",
                              "IN USE: 00000002.ATT, attachment number moved on\n",
                              "IN USE: 00000004.ATT, attachment number moved on\n"})
        EXPECT_NE(r.out.find(trace), std::string::npos) << trace << r.out;
}

}  // namespace

namespace {

// A UTF-8 newsletter as mail programs send it today: an encoded subject and
// display name, a quoted-printable body with characters split over soft
// line breaks. With decode=1 the palmtop reads it in code page 437; without
// it the message is stored as it stands.
const std::string kNewsletter = lines({
    "Date: Tue, 03 Jun 2014 08:44:38 -0400",
    "From: =?utf-8?q?Zo=C3=AB_M=C3=BCller?= <news@example.org>",
    "To: pat@example.org",
    "Subject: =?utf-8?b?Q2Fmw6kgbmV3cyDigJMg4oCcUsOpc3Vtw6nigJ0=?= tips for the",
    " week ahead",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=\"utf-8\"",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "Gr=C3=BC=C3=9Fe aus K=C3=B6ln!",
    "The =E2=80=9Cquoted=E2=80=9D text =E2=80=94 a dash=E2=80=A6 and caf=C3=",
    "=A9 =3D coffee, 5 =E2=82=AC, =E2=9C=93",
});

TEST(Import, DecodeReadsAUtf8NewsletterInCodePage437) {
    Store s({}, 0, "decode=1\n");
    s.mail(mailbox({kNewsletter}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Message m = parse(s.msg(1));
    ASSERT_TRUE(m.whole);
    EXPECT_EQ(m.subject, "Caf\x82 news - \"R\x82sum\x82\" tips for the week ahead");
    using A = std::vector<std::pair<uint32_t, std::string>>;
    EXPECT_EQ(m.addresses(), (A{{34, "Zo\x89 M\x81ller <news@example.org>"}, {97, "pat@example.org"}}));
    EXPECT_EQ(m.body()->text, std::string("Gr\x81\xE1" "e aus K\x94ln!\r\n"
                                          "The \"quoted\" text - a dash... and caf\x82 = coffee, 5 EUR, ?\r\n") +
                                  '\0');
    // the same message without decode: as it stands, unfolded
    Store raw;
    raw.mail(mailbox({kNewsletter}));
    ASSERT_EQ(raw.run({"recvmail"}).status, 0);
    Message w = parse(raw.msg(1));
    EXPECT_EQ(w.subject, "=?utf-8?b?Q2Fmw6kgbmV3cyDigJMg4oCcUsOpc3Vtw6nigJ0=?= tips for the week ahead");
    EXPECT_EQ(w.body()->text, "Gr=C3=BC=C3=9Fe aus K=C3=B6ln!\r\n"
                              "The =E2=80=9Cquoted=E2=80=9D text =E2=80=94 a dash=E2=80=A6 and caf=C3=\r\n"
                              "=A9 =3D coffee, 5 =E2=82=AC, =E2=9C=93\r\n" + std::string(1, '\0'));
}

// Under decode=1 the 20500-byte rule counts the decoded text; the parts of
// a multipart message are what a person reads; the code page is the
// setting's.
TEST(Import, DecodedTextParts) {
    // 8000 "é" are 48000 bytes of quoted-printable and 8000 of code page 437
    std::string qp;
    for (int i = 0; i < 8000; ++i) qp += i % 12 == 11 ? "=C3=A9=\n" : "=C3=A9";
    std::string body = lines({"Subject: long", "Content-Type: text/plain; charset=utf-8",
                              "Content-Transfer-Encoding: quoted-printable", ""}) + qp + "\n";
    std::string mixed = lines({
        "Subject: mixed", "Content-Type: multipart/mixed; boundary=\"b1\"", "", "preamble",
        "--b1", "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: base64", "",
        "Y2Fm6SAtLSBub3QgYSBib3VuZGFyeQo=", "", "--b1",
        "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
        "caf=C3=A9", "--=20", "--b1x is no boundary of this message", "--b1",
        "Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
        "<p>caf=C3=A9</p>", "--b1", "Content-Type: image/png; name=\"dot.png\"",
        "Content-Transfer-Encoding: base64", "", "iVBO", "--b1--", "epilogue"});
    for (const std::string& cp : {std::string("437"), std::string("1252")}) {
        SCOPED_TRACE(cp);
        Store s({}, 0, "decode=1\ncodepage=" + cp + "\n");
        s.mail(mailbox({body, mixed}));
        RunResult r = s.run({"recvmail"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Message m = parse(s.msg(1));
        ASSERT_TRUE(m.whole);
        EXPECT_TRUE(m.attachments().empty());  // 8000 bytes stay in the message file
        std::string e = cp == "437" ? "\x82" : "\xE9";
        std::string want;
        for (int i = 0; i < 8000; ++i) want += e;
        EXPECT_EQ(m.body()->text, want + "\r\n" + std::string(1, '\0'));
        Message x = parse(s.msg(2));
        ASSERT_EQ(x.attachments().size(), 1u);
        EXPECT_EQ(x.attachments()[0]->desc, "dot.png");
        std::string cafe = cp == "437" ? "caf\x82" : "caf\xE9";
        // the parts as a person reads them: the preamble, the boundaries,
        // the part headers and the epilogue go, the HTML is rendered
        EXPECT_EQ(x.body()->text, cafe + " -- not a boundary\r\n\r\n" + cafe +
                                      "\r\n-- \r\n--b1x is no boundary of this message\r\n\r\n" + cafe +
                                      "\r\n\r\n<<Attachment: dot.png {ccMail: " + s.att_path(1) + "}>>\r\n" +
                                      std::string(1, '\0'));
    }
}

}  // namespace
