// The parser without a store: header fields and part names in the shapes
// that hostile or careless mail gives them.
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
