// The parser without a store: header fields and part names in the shapes
// that hostile or careless mail gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "receive/parsed_mailbox.h"
#include "util/charset.h"

namespace {

using brantok::MessageHead;
using brantok::ParsedMessage;

const std::string M = "\x01\x01\x01\x01\n";

ParsedMessage parse(const std::string& message, bool append = false) {
    static const brantok::CodePage cp = *brantok::CodePage::named("1252");
    brantok::ParseOptions o;
    o.append = append;
    o.codepage = &cp;
    std::vector<ParsedMessage> all = brantok::parse_mailbox_text(M + message + M, o);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? ParsedMessage() : all[0];
}

// A header ends at its blank line, or at the first line that is no field,
// no continuation and not blank: that line is the first of the text (a
// digest that begins with text, a body that no blank line divides from the
// header). A "From " envelope line may stand first. The same in both modes;
// the header copy holds the header lines alone.
TEST(MessageParser, AHeaderEndsAtALineThatIsNoHeaderLine) {
    struct {
        const char* name;
        std::string message;
        std::string subject, text, copy;
        std::vector<std::string> to;
    } cases[] = {
        {"no blank line before the text", "Subject: hi\nTo: ann@x\ncounter to RFC 2822, no newline here\nsecond\n",
         "hi", "counter to RFC 2822, no newline here\r\nsecond\r\n", "Subject:hi\r\nTo:ann@x\r\n", {"ann@x"}},
        {"a continuation, then text", "To: ann@x,\n bob@x\nSubject: s\n X-Folded: t\nDear Ann:\n\nrest\n",
         "s X-Folded: t", "Dear Ann:\r\n\r\nrest\r\n", "To:ann@x,\r\n bob@x\r\nSubject:s\r\n X-Folded: t\r\n",
         {"ann@x", "bob@x"}},
        {"a digest that begins with text",
         "Send Ppp mailing list submissions to\n\tppp@zzz.org\n\nTo: not@header\n", "",
         "Send Ppp mailing list submissions to\r\n\tppp@zzz.org\r\n\r\nTo: not@header\r\n", "", {}},
        {"a leading From line is header, a later one is not",
         "From ann@x Fri Mar 15 14:30:05 1996\nSubject: s\nFrom here on it is text\n\nend\n", "s",
         "From here on it is text\r\n\r\nend\r\n", "From ann@x Fri Mar 15 14:30:05 1996\r\nSubject:s\r\n", {}},
        {"a field name holds no blank", "Subject: s\nX Mailer: m\n\nend\n", "s", "X Mailer: m\r\n\r\nend\r\n",
         "Subject:s\r\n", {}},
        {"unusual but printable names are fields", "X-{Odd}_Name!: v\nDate:\nSubject: s\n\nend\n", "s",
         "end\r\n", "X-{Odd}_Name!: v\r\nDate:\r\nSubject:s\r\n\r\n", {}},
        {"the blank line ends it as before", "Subject: s\n\nno header: here\n", "s", "no header: here\r\n",
         "Subject:s\r\n\r\n", {}},
    };
    static const brantok::CodePage cp = *brantok::CodePage::named("437");
    for (const auto& c : cases) {
        for (bool decode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (decode ? ", decode=1" : ", decode=0"));
            brantok::ParseOptions o;
            o.decode = decode;
            o.append = true;
            o.codepage = &cp;
            std::vector<ParsedMessage> all = brantok::parse_mailbox_text(M + c.message + M, o);
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].head.subject.value_or(""), c.subject);
            EXPECT_EQ(all[0].head.addresses[MessageHead::kTo], c.to);
            EXPECT_EQ(all[0].text, c.text);
            EXPECT_EQ(all[0].header_copy, c.copy);
        }
    }
}

// A header line longer than a piece of the reader (999 characters) is one
// field: a To line of 70 addresses keeps all 70, a long subject all of its
// text, and the copy of append keeps the line whole.
TEST(MessageParser, HeaderLinesLongerThanAPieceAreOneField) {
    std::string to = "To: ";
    for (int i = 0; i < 70; ++i) to += (i ? ", " : "") + std::string("user0") + (i < 10 ? "0" : "") +
                                       std::to_string(i) + "@example.org";
    std::string subject(3000, 's');
    ParsedMessage m = parse(to + "\nSubject: " + subject + "\nFrom: a@b.c\n\ntext\n", true);
    const auto& list = m.head.addresses[MessageHead::kTo];
    ASSERT_EQ(list.size(), 70u);
    EXPECT_EQ(list[47], "user047@example.org");
    EXPECT_EQ(list[69], "user069@example.org");
    ASSERT_TRUE(m.head.subject);
    EXPECT_EQ(*m.head.subject, subject);
    EXPECT_EQ(m.head.addresses[MessageHead::kFrom], std::vector<std::string>{"a@b.c"});
    EXPECT_EQ(m.header_copy, "To:" + to.substr(4) + "\r\nSubject:" + subject + "\r\nFrom:a@b.c\r\n\r\n");
}

// A piece of a long line that happens to begin with a field name starts no
// field.
TEST(MessageParser, APieceInsideALineStartsNoField) {
    std::string line = "X-Junk: " + std::string(991, 'x') + "Subject: forged";
    ParsedMessage m = parse(line + "\nSubject: real\n\ntext\n");
    ASSERT_TRUE(m.head.subject);
    EXPECT_EQ(*m.head.subject, "real");
}

// A field grows to 64 KiB at most; the rest is dropped, and verbose=1
// says so, once for the field.
TEST(MessageParser, AFieldKeepsAtMost64KiB) {
    std::string subject = "Subject: " + std::string(70000, 'a');
    static const brantok::CodePage cp = *brantok::CodePage::named("437");
    brantok::ParseOptions o;
    o.codepage = &cp;
    o.verbose = 1;
    testing::internal::CaptureStdout();
    std::vector<ParsedMessage> all = brantok::parse_mailbox_text(M + subject + "\n\ntext\n" + M, o);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FIELD Subject: longer than 65536 characters: the rest is dropped\n");
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all[0].head.subject);
    EXPECT_EQ(all[0].head.subject->size(), 65536u);
}

// Limits never drop data without a word: a Date line beyond 64 KiB is cut
// as any field (verbose=1 says so), an address longer than an item holds
// is cut to it instead of dropped, the addresses beyond a kind's bound are
// said to be dropped, and the rest of an opening marker line longer than a
// piece is no header line.
TEST(MessageParser, LimitsCutAndSaySo) {
    static const brantok::CodePage cp = *brantok::CodePage::named("437");
    std::string many = "To: ";
    for (int i = 0; i < 2000; ++i) many += (i ? ", u" : "u") + std::to_string(100000 + i) + "@example.org";
    struct Case {
        const char* what;
        std::string mailbox;
        std::string out;  // with verbose=1
        std::function<void(const ParsedMessage&)> check;
    } cases[] = {
        {"a Date line of 70,000 characters", M + "Date: " + std::string(70000, '1') + "\n\ntext\n" + M,
         "FIELD Date: longer than 65536 characters: the rest is dropped\n",
         [](const ParsedMessage& m) {
             ASSERT_EQ(m.head.dates.size(), 1u);
             EXPECT_EQ(m.head.dates[0], std::string(65536, '1'));
         }},
        {"one address of 65,521 characters", M + "To: " + std::string(65521, 'a') + "\n\ntext\n" + M,
         "FIELD To: an address longer than 32766 characters is cut there\n",
         [](const ParsedMessage& m) {
             EXPECT_EQ(m.head.addresses[MessageHead::kTo], std::vector<std::string>{std::string(32766, 'a')});
         }},
        {"addresses beyond the bound of their kind", M + many + "\n\ntext\n" + M,
         "FIELD To: addresses beyond 65536 characters: the rest is dropped\n",
         [](const ParsedMessage& m) {
             // each costs its 19 characters and 16: 1872 fit
             ASSERT_EQ(m.head.addresses[MessageHead::kTo].size(), 1872u);
             EXPECT_EQ(m.head.addresses[MessageHead::kTo].back(), "u101871@example.org");
         }},
        {"an opening marker line of 1,500 characters", "\x01\x01\x01\x01" + std::string(1496, 'x') +
                                                         "\nSubject: s\n\ntext\n" + M,
         "",
         [](const ParsedMessage& m) {
             EXPECT_EQ(m.header_copy, "Subject:s\r\n\r\n");
             ASSERT_TRUE(m.head.subject);
             EXPECT_EQ(*m.head.subject, "s");
         }},
    };
    for (const Case& c : cases) {
        brantok::ParseOptions o;
        o.codepage = &cp;
        o.verbose = 1;
        o.append = true;
        testing::internal::CaptureStdout();
        std::vector<ParsedMessage> all = brantok::parse_mailbox_text(c.mailbox, o);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
        ASSERT_EQ(all.size(), 1u) << c.what;
        c.check(all[0]);
    }
}

// A part name that grows on conversion (0x99 is "(TM)" in the code page's
// close forms) is cut to what cc:Mail shows, 255 bytes.
TEST(MessageParser, AttachmentDescriptionsAreCutTo255Bytes) {
    std::string name = "Content-Disposition: attachment; filename*0*=windows-1252''";
    for (int i = 0; i < 300; ++i) name += "%99";
    ParsedMessage m = parse("Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Transfer-Encoding: base64\n" + name + "\n\nQUJD\n\n");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].description.size(), 255u);
    EXPECT_EQ(m.attachments[0].bytes, "ABC");
}

// Below the data of a base64 part, the headers of a part count only after
// a boundary line: without one they are text, and so is a "--" line that
// ends the data but is no boundary line (as any line after a "=" is). A
// boundary line is a whole physical line: neither a line that goes on past
// the reader's piece nor the rest of a long line is one.
TEST(MessageParser, BelowBase64DataOnlyABoundaryLineStartsAPart) {
    const std::string head = "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n";
    const std::string part = "--b\nContent-Transfer-Encoding: base64\n\n";
    const std::string note = "\r\n<<Attachment: default {ccMail: ATT1}>>\r\n";
    const std::string blanks(999, ' '), long_line(999, 'y');
    struct {
        const char* name;
        std::string body, text;
    } cases[] = {
        {"part headers without a boundary line", part + "QUJD\n\nContent-Transfer-Encoding: base64\n\nQUJD\n",
         "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"},
        {"a \"--\" line that is no boundary line", part + "QUJD\n-- \nlist footer\n--b--\n",
         "-- \r\nlist footer\r\n--b--\r\n"},
        {"a boundary line is dropped as before", part + "QUJD\n--b\nContent-Type: text/plain\n\nsecond\n--b--\n",
         "Content-Type: text/plain\r\n\r\nsecond\r\n--b--\r\n"},
        {"a line that goes on after a boundary and 999 blanks",
         part + "QUJD\n--b" + blanks + "x\nContent-Transfer-Encoding: base64\n\nQUJD\n--b--\n",
         "--b" + blanks + "x\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n"},
        {"the rest of a long line that begins with a boundary",
         part + "QUJD\n\n" + long_line + "--b\nContent-Transfer-Encoding: base64\n\nQUJD\n--b--\n",
         long_line + "--b\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedMessage m = parse(head + c.body);
        EXPECT_EQ(m.text, "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" + note + c.text);
        std::vector<std::string> bytes;
        for (const auto& a : m.attachments) bytes.push_back(a.bytes);
        EXPECT_EQ(bytes, std::vector<std::string>{"ABC"});
    }
}

// The data lines of base64 parts are taken many at a time where they stand
// whole in the reader's block: the messages are the same as when every
// line is read on its own (blocks of 3 bytes hold no whole data line), in
// every shape that ends the data or is no plain data line. So with decode,
// for the data of an attachment.
void expect_data_lines_taken_at_once(bool decode) {
    SCOPED_TRACE(decode ? "decode=1" : "decode=0");
    auto data = [](size_t length, char c = 'Q') { return std::string(length, c); };
    const std::string part = decode ? "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
                                    : "--b\nContent-Transfer-Encoding: base64\n\n";
    std::vector<std::string> bodies = {
        data(76) + "\n" + data(76) + "\n" + "QQ==\n\nafter\n",
        data(76) + "\r\n" + data(76) + "\r\n" + "QUI=\r\n--b--\r\n",
        data(76) + "\n" + data(998) + "\n" + data(999) + "\n" + data(1200) + "\n" + data(76) + "\n\n",
        data(76) + "\r\n" + data(997) + "\r\n" + data(998) + "\r\n" + data(76) + "\r\n\r\n",
        data(76) + "\n" + " " + data(76) + "\n" + data(76) + "\n  --b\nmore text\n",
        data(76) + "\n" + data(100) + "=" + data(1200, 'x') + "\nrest\n",
        data(76) + "\n" + data(100) + "=" + data(50, 'x') + "\nrest\n",
        data(76) + "\n" + data(40) + "\n" + data(76) + "\n" + data(76) + "*" + data(3) + "\n" + data(77) + "\n\n",
        data(76) + "\n" + "\t\n" + "text\n",
    };
    // a part larger than the parser's buffer of decoded bytes
    std::string big;
    for (int i = 0; i < 6000; ++i) big += "QUJD" + data(72, 'x') + (i % 2 ? "\n" : "\r\n");
    bodies.push_back(big + "\n");
    // a marker line among the data lines closes the message
    bodies.push_back(data(76) + "\n" + data(76) + "\n\x01\x01\x01\x01\n");
    std::string mailbox;
    for (const std::string& b : bodies)
        mailbox += M + "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n" + part + b + M;
    static const brantok::CodePage cp = *brantok::CodePage::named("437");
    brantok::ParseOptions o;
    o.decode = decode;
    o.codepage = &cp;
    std::vector<ParsedMessage> by_line = brantok::parse_mailbox_text(mailbox, o, 3);
    ASSERT_EQ(by_line.size(), bodies.size() + 1);  // the last closing marker opens one more
    for (size_t block : {size_t{100}, size_t{1000}, size_t{4096}, brantok::MailboxReader::kDefaultBlock}) {
        std::vector<ParsedMessage> all = brantok::parse_mailbox_text(mailbox, o, block);
        ASSERT_EQ(all.size(), by_line.size()) << block;
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(block) + ", message " + std::to_string(i));
            EXPECT_EQ(all[i].text, by_line[i].text);
            ASSERT_EQ(all[i].attachments.size(), by_line[i].attachments.size());
            for (size_t k = 0; k < all[i].attachments.size(); ++k)
                EXPECT_TRUE(all[i].attachments[k].bytes == by_line[i].attachments[k].bytes);
        }
    }
    EXPECT_EQ(by_line[bodies.size() - 2].attachments.at(0).bytes.size(), 6000u * 57);
    EXPECT_EQ(by_line[bodies.size() - 1].attachments.at(0).bytes.size(), 2u * 57);
}

TEST(MessageParser, DataLinesTakenAtOnceAsOneByOne) {
    expect_data_lines_taken_at_once(false);
    expect_data_lines_taken_at_once(true);
}

}  // namespace

namespace {

// A message takes as many decoded attachments as its header can count; in
// both modes a part beyond them stays in the text.
TEST(MessageParser, AttachmentsBeyondTheCountStayText) {
    const int max = brantok::kMaxDecodedAttachments;
    std::string message = "Subject: many\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (int i = 0; i <= max; ++i)
        message += "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\n";
    message += "--b\nContent-Type: text/plain\n\nlast words\n--b--\n";
    static const brantok::CodePage cp = *brantok::CodePage::named("437");
    for (bool decode : {false, true}) {
        SCOPED_TRACE(decode ? "decode=1" : "decode=0");
        brantok::ParseOptions o;
        o.decode = decode;
        o.codepage = &cp;
        std::vector<ParsedMessage> all = brantok::parse_mailbox_text(M + message + M, o);
        ASSERT_EQ(all.size(), 1u);
        const ParsedMessage& m = all[0];
        ASSERT_EQ(m.attachments.size(), static_cast<size_t>(max));
        EXPECT_EQ(m.attachments.back().bytes, "ABC");
        const std::string last_note = "{ccMail: ATT" + std::to_string(max) + "}>>\r\n";
        size_t after = m.text.rfind(last_note);
        ASSERT_NE(after, std::string::npos);
        std::string rest = m.text.substr(after + last_note.size());
        EXPECT_NE(rest.find("QUJD"), std::string::npos) << rest;
        EXPECT_NE(rest.find("last words"), std::string::npos) << rest;
    }
}

}  // namespace
