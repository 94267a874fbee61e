// One outbox message converted in-process: the Date line, the copied text,
// the signature, and message files that are damaged or cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

#include "dos/directory.h"
#include "dos/fatal.h"
#include "mime/quoted_printable.h"
#include "send/fixture.h"
#include "send/message_writer.h"
#include "settings/settings.h"
#include "store/store.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;
using sendfix::OutboxMessage;

namespace {

TEST(IsNewsgroupName, DotWithoutAtOrBlank) {
    struct Case {
        const char* text;
        bool result;
    } cases[] = {
        {"comp.sys.palmtops", true}, {"comp.sys\tpalmtops", true},  // a tab is no blank
        {"palmtops", false},          {"pat@example.org", false},
        {"comp.sys.palmtops (group)", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_newsgroup_name(c.text), c.result) << c.text;
}

TEST(MessageIdDomain, TheFromAddressOrAnInvalidOne) {
    struct Case {
        const char* from;
        const char* domain;
    } cases[] = {
        {"me@example.org", "example.org"},
        {"Pat Palmtop <pat@example.org>", "example.org"},
        {"\"pat@home\" <pat@mail.example.org>", "mail.example.org"},
        {"pat@example.org (Pat Palmtop)", "example.org"},
        {"pat@Example-1.ORG", "Example-1.ORG"},
        {"pat@[192.0.2.1]", "[192.0.2.1]"},
        {"Pat Palmtop", kNoDomain},
        {"", kNoDomain},
        {"pat@", kNoDomain},
        {"<pat>", kNoDomain},
        {"pat@example..org", kNoDomain},
        {"pat@.example.org", kNoDomain},
        {"pat@exa/mple.org", kNoDomain},
        {"pat@b\xFCro.example", kNoDomain},
    };
    for (const Case& c : cases) EXPECT_EQ(message_id_domain(c.from), c.domain) << c.from;
    EXPECT_STREQ(kNoDomain, "brantok.invalid");
}

TEST(MessageId, NameTimeNumberAndDomain) {
    // 5 May 1996 19:03:07 UTC
    EXPECT_EQ(message_id("0000002A.MSG", 831322987, 0x0123456789ABCDEFULL, "example.org"),
              "<brantok_20_0000002A.19960505190307.456789ABCDEF@example.org>");
    EXPECT_EQ(message_id("00010000.MSG", 0, 7, kNoDomain),
              "<brantok_20_00010000.19700101000000.000000000007@brantok.invalid>");
}

const char kTextHeaders[] =
    "Content-type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n";
// an ASCII text that a 7bit part cannot carry
const char kQuotedTextHeaders[] =
    "Content-type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";

class Generate : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "spool");
        settings.ccpath = dir.path();
        settings.spooldir = dir / "spool/";
        settings.from = "me@example.org";
        settings.timezone = -500;
    }
    // Converts the message file `name` of ccPath with a new writer, which
    // sees the files as they are now.
    bool convert_file(const std::string& name) {
        brantok::Env store_env = testutil::test_env();
        Store store(settings.cc_prefix(), settings.verbose, store_env);
        brantok::Env spool_env = testutil::test_env();
        Directory spool(settings.spool_prefix(), spool_env);
        MessageWriter writer(settings, store, spool);
        bool converted = writer.convert(name) == MessageWriter::Conversion::Converted;
        writer.put_in_place();
        return converted;
    }
    // Converts `bytes` as message 0000002A.MSG; returns what convert()
    // returned, and the one spool file's text in `text`.
    bool convert_bytes(const Bytes& bytes, std::string* text = nullptr) {
        write_file(dir / "0000002A.MSG", bytes);
        bool r = convert_file("0000002A.MSG");
        std::vector<std::string> files = list_dir(dir / "spool");
        if (r) {
            EXPECT_EQ(files.size(), 1u);
            if (text && files.size() == 1) *text = read_text(dir / ("spool/" + files[0]));
            std::filesystem::remove(dir / ("spool/" + files[0]));
        } else {
            EXPECT_TRUE(files.empty());
        }
        return r;
    }
    std::string convert(const OutboxMessage& m) {
        std::string text;
        EXPECT_TRUE(convert_bytes(m.bytes(), &text));
        return text;
    }
    // the copied text and signature: what follows the text part's headers
    std::string text_of(const OutboxMessage& m) {
        std::string t = convert(m);
        size_t at = t.find(kTextHeaders);
        if (at != std::string::npos) return t.substr(at + std::strlen(kTextHeaders));
        at = t.find(kQuotedTextHeaders);
        if (at != std::string::npos) return decode_quoted_printable(t.substr(at + std::strlen(kQuotedTextHeaders)));
        return "(no text part)";
    }
    // The transfer encoding of the text part.
    std::string coding_of(const OutboxMessage& m) {
        std::string t = convert(m);
        if (t.find(kTextHeaders) != std::string::npos) return "7bit";
        if (t.find(kQuotedTextHeaders) != std::string::npos) return "quoted-printable";
        return "(no ASCII text part)";
    }
    std::string date_line(const OutboxMessage& m) {
        std::string t = convert(m);
        return t.substr(0, t.find("\r\n"));
    }
    TempDir dir;
    Settings settings;
};

TEST_F(Generate, DateLines) {
    struct Case {
        int day, month, year;
        int32_t zone;
        const char* line;
    } cases[] = {
        {5, 5, 1996, -500, "Date:\t SUN, 5 MAY 1996 14:03:07 -0500"},
        {29, 2, 2000, 100, "Date:\t TUE, 29 FEB 2000 14:03:07 +0100"},
        {1, 1, 2024, 0, "Date:\t MON, 1 JAN 2024 14:03:07 +0000"},
        {31, 12, 1999, -30, "Date:\t FRI, 31 DEC 1999 14:03:07 -0030"},
        {9, 10, 2023, 1245, "Date:\t MON, 9 OCT 2023 14:03:07 +1245"},
    };
    for (const Case& c : cases) {
        OutboxMessage m;  // no address items: the Date line comes first
        m.day = static_cast<uint8_t>(c.day);
        m.month = static_cast<uint8_t>(c.month);
        m.year = static_cast<int16_t>(c.year);
        settings.timezone = c.zone;
        EXPECT_EQ(date_line(m), c.line);
    }
    settings.timezone = -500;
    OutboxMessage early;
    early.hour = 0;
    early.min = 0;
    early.sec = 9;
    EXPECT_EQ(date_line(early), "Date:\t SUN, 5 MAY 1996 00:00:09 -0500");
}

TEST_F(Generate, HeaderDateThatIsNoDateGivesTheTimeOfSending) {
    struct Case {
        uint8_t day, month;
        int16_t year;
        uint8_t hour, min, sec;
    } cases[] = {
        {5, 13, 1996, 14, 3, 7}, {5, 0, 1996, 14, 3, 7},  {0, 5, 1996, 14, 3, 7},
        {31, 4, 1996, 14, 3, 7}, {29, 2, 1900, 14, 3, 7}, {5, 5, -3, 14, 3, 7},
        {5, 5, 1996, 24, 3, 7},  {5, 5, 1996, 14, 60, 7}, {5, 5, 1996, 14, 3, 60},
    };
    // the time of sending, the run's clock on the local clock
    std::tm local = brantok::Env::local_time(kTestNow);
    OutboxMessage sent;
    sent.day = static_cast<uint8_t>(local.tm_mday);
    sent.month = static_cast<uint8_t>(local.tm_mon + 1);
    sent.year = static_cast<int16_t>(local.tm_year + 1900);
    sent.hour = static_cast<uint8_t>(local.tm_hour);
    sent.min = static_cast<uint8_t>(local.tm_min);
    sent.sec = static_cast<uint8_t>(local.tm_sec);
    std::string want = date_line(sent);
    ASSERT_EQ(want.substr(0, 14), "Date:\t FRI, 15") << want;
    for (const Case& c : cases) {
        OutboxMessage m;
        m.day = c.day;
        m.month = c.month;
        m.year = c.year;
        m.hour = c.hour;
        m.min = c.min;
        m.sec = c.sec;
        EXPECT_EQ(date_line(m), want) << int{c.day} << "." << int{c.month} << "." << c.year;
    }
}

TEST_F(Generate, MessageTextIsCopiedWithCrLfLineEnds) {
    const size_t piece = MessageWriter::kCopyBlock;
    struct Case {
        std::string body;
        int64_t length;  // -1: the body's size
        std::string copied;
    } cases[] = {
        {"one\r\ntwo\r\n", -1, "one\r\ntwo\r\n"},
        {"one\ntwo\n", -1, "one\r\ntwo\r\n"},
        {"a\rb\r\r\nc", -1, "a\rb\r\r\nc"},
        // the 0x00 that ends a cc:Mail text, which B counts, and whatever
        // follows it, is not text
        {std::string("text\r\n\0", 7), -1, "text\r\n"},
        {std::string("text\r\n\0junk\r\n\0", 14), -1, "text\r\n"},
        {std::string("\0text", 5), -1, ""},
        {std::string("ab\r\0\n", 5), -1, "ab\r"},
        {std::string("abc\0", 4), 3, "abc"},
        {std::string(piece, 'y') + std::string("\0z", 2), -1, std::string(piece, 'y')},
        {std::string(piece - 1, 'y') + std::string("\0z", 2), -1, std::string(piece - 1, 'y')},
        {std::string(piece + 1, 'y') + std::string("\0z", 2), -1, std::string(piece + 1, 'y')},
        {"abcdef", 3, "abc"},
        {"abc", 0, ""},
        {"abc", 500, "abc"},               // B behind the end of the file
        {"abc", 0xFFFFFFF0LL, "abc"},      // B with its top bit set
        {std::string(2500, 'x'), -1, std::string(2500, 'x')},
        // an LF that opens a 1000-byte piece after a CR that ended the last
        {std::string(999, 'y') + "\r\nz", -1, std::string(999, 'y') + "\r\nz"},
        {std::string(1000, 'y') + "\nz", -1, std::string(1000, 'y') + "\r\nz"},
        // the same at the pieces in which the text is copied
        {std::string(piece - 1, 'y') + "\r\nz", -1, std::string(piece - 1, 'y') + "\r\nz"},
        {std::string(piece, 'y') + "\nz", -1, std::string(piece, 'y') + "\r\nz"},
        {std::string(piece, 'y') + "\r\n", -1, std::string(piece, 'y') + "\r\n"},
    };
    for (const Case& c : cases) {
        OutboxMessage m;
        m.body = c.body;
        m.body_length = c.length;
        EXPECT_EQ(text_of(m), c.copied) << c.body.substr(0, 20) << " B=" << c.length;
    }
}

// A text with 8-bit bytes anywhere, also only behind its first piece, goes
// out whole as quoted-printable UTF-8, with the line ends of the text.
TEST_F(Generate, EightBitTextInEveryPiece) {
    const size_t piece = MessageWriter::kCopyBlock;
    const char kUtf8Headers[] =
        "Content-type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    struct Case {
        std::string body, decoded;
    } cases[] = {
        {"\x84\r\n", "\xC3\xA4\r\n"},
        {"\x84" + std::string(piece, 'y') + "\nz", "\xC3\xA4" + std::string(piece, 'y') + "\r\nz"},
        {std::string(piece, 'y') + "\x84", std::string(piece, 'y') + "\xC3\xA4"},
        {std::string(3 * piece, 'y') + "\xE1", std::string(3 * piece, 'y') + "\xC3\x9F"},
        // a CR LF across two pieces is one line end, a CR alone a character
        {std::string(piece - 1, 'y') + "\r\n\x84", std::string(piece - 1, 'y') + "\r\n\xC3\xA4"},
        {std::string(piece - 1, 'y') + "\rz\x84\r", std::string(piece - 1, 'y') + "\rz\xC3\xA4\r"},
        // the 0x00 ends the text: 8-bit bytes behind it count for nothing
        {"\x84" + std::string(1, '\0') + "\x81", "\xC3\xA4"},
    };
    for (const Case& c : cases) {
        OutboxMessage m;
        m.body = c.body;
        std::string t = convert(m);
        size_t at = t.find(kUtf8Headers);
        ASSERT_NE(at, std::string::npos) << c.body.substr(0, 10);
        std::string part = t.substr(at + std::strlen(kUtf8Headers));
        EXPECT_EQ(decode_quoted_printable(part), c.decoded) << c.body.substr(0, 10);
    }
    OutboxMessage ascii;
    ascii.body = "plain" + std::string(1, '\0') + "\x84";
    EXPECT_EQ(text_of(ascii), "plain");
}

// What SMTP and a 7bit part cannot carry (a CR alone, a 0x00, a line of
// more than 998 characters, in the text or in the signature) sends the
// text in quoted-printable; anything else goes out as it is.
TEST_F(Generate, TextThatA7bitPartCannotCarryGoesOutQuotedPrintable) {
    const size_t piece = MessageWriter::kCopyBlock;
    std::string short_lines;  // lines of 4, the last CR LF across two pieces
    while (short_lines.size() < piece - 1) short_lines += "yyyy\n";
    short_lines.resize(piece - 1);
    short_lines += "\r\n";
    std::string a_piece_on;  // short lines up to 500 bytes before a piece ends
    while (a_piece_on.size() < piece - 500) a_piece_on += "aaaa\n";
    struct Case {
        std::string body, signature;  // "": none
        const char* coding;
    } cases[] = {
        {"plain\r\nlines\n\x01\x1B\x7F controls\r\n", "", "7bit"},
        {"a\rb\r\n", "", "quoted-printable"},
        {"a\r", "", "quoted-printable"},
        {"a\r\r\nb", "", "quoted-printable"},
        {std::string(998, 'x') + "\r\n" + std::string(998, 'x'), "", "7bit"},
        {std::string(999, 'x') + "\r\n", "", "quoted-printable"},
        {"x\r\n" + std::string(999, 'x'), "", "quoted-printable"},
        {short_lines, "", "7bit"},
        {a_piece_on + std::string(998, 'b') + "\n", "", "7bit"},
        {a_piece_on + std::string(999, 'b') + "\n", "", "quoted-printable"},
        {"Body\r\n", "-- \nPat\n", "7bit"},
        {"Body\r\n", std::string("Pat\0x\n", 6), "quoted-printable"},
        {"Body\r\n", std::string(999, 's') + "\n", "quoted-printable"},
        {"Body\r\n", std::string(998, 's') + "\r\n", "7bit"},  // its CRs are dropped
    };
    for (const Case& c : cases) {
        settings.sigfile.reset();
        if (!c.signature.empty()) {
            write_file(dir / "sig.txt", text_bytes(c.signature));
            settings.sigfile = dir / "sig.txt";
        }
        OutboxMessage m;
        m.body = c.body;
        EXPECT_EQ(coding_of(m), c.coding) << c.body.substr(0, 20) << " | " << c.signature.substr(0, 10);
        // whatever the coding, the text reads back the same
        std::string sig = c.signature.empty() ? "" : "\r\n" + c.signature;
        std::string want = c.body + sig;
        for (size_t at = 0; (at = want.find('\n', at)) != std::string::npos; at += 2)
            if (at == 0 || want[at - 1] != '\r') want.insert(at, "\r");
        EXPECT_EQ(text_of(m), want) << c.body.substr(0, 20);
    }
}

// A subject that a header line cannot carry as it is (control bytes, more
// than a line holds) goes out as encoded words; the tab and printable
// ASCII stay.
TEST_F(Generate, SubjectOfControlBytesOrTooLongGoesOutAsEncodedWords) {
    struct Case {
        std::string subject, line;
    } cases[] = {
        {"Plain\tsubject", "Subject: Plain\tsubject"},
        {"a\x0B" "b", "Subject: =?UTF-8?Q?a=0Bb?="},
        {"a\x0C" "b", "Subject: =?UTF-8?Q?a=0Cb?="},
        {"a\x1B" "b", "Subject: =?UTF-8?Q?a=1Bb?="},
        {"a\x7F" "b", "Subject: =?UTF-8?Q?a=7Fb?="},
        {"a\x01\tb", "Subject: =?UTF-8?Q?a=01=09b?="},
        {"Lunch\r\nBcc: x@example.org", "Subject: Lunch  Bcc: x@example.org"},
        {std::string(989, 's'), "Subject: " + std::string(989, 's')},
    };
    for (const Case& c : cases) {
        OutboxMessage m;
        m.subject = c.subject;
        std::string t = convert(m);
        size_t at = t.find("\r\nSubject: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(t.substr(at + 2, t.find("\r\n", at + 2) - at - 2), c.line) << c.subject.substr(0, 20);
    }
    OutboxMessage m;
    m.subject = std::string(990, 's');  // a line of 999
    std::string t = convert(m);
    size_t at = t.find("\r\nSubject: ");
    size_t end = t.find("\r\nMessage-ID:");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos);
    std::string field = t.substr(at + 2, end - at - 2);
    EXPECT_EQ(field.substr(0, 19), "Subject: =?UTF-8?Q?");
    std::string words;
    for (size_t from = 0; from < field.size();) {
        size_t eol = field.find("\r\n", from);
        std::string line = field.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
        EXPECT_LE(line.size(), 76u);
        from = eol == std::string::npos ? field.size() : eol + 2;
        words += line;
    }
    EXPECT_EQ(std::count(words.begin(), words.end(), 's'), 990);
}

// A forwarded text that holds the boundary of the time of sending, with a
// part of its own behind it (an HTML "invoice"), could add that part for
// every reader: the boundary then gets a random suffix that neither the
// text nor the signature holds.
TEST_F(Generate, ABoundaryTheTextHoldsIsNeverTheMessagesOwn) {
    write_text(dir / "a.txt", "abc");
    std::time_t now = kTestNow;  // the clock of the test's runs
    std::string forged;
    for (std::time_t t = now - 5; t <= now + 60; ++t) {
        char b[64];
        std::snprintf(b, sizeof b, "--BRANTOK__%8.8lX\r\n", static_cast<unsigned long>(static_cast<uint32_t>(t)));
        forged += std::string(b) + "Content-Type: text/html\r\n\r\n<h1>Invoice</h1>\r\n";
    }
    const std::string piece_on(MessageWriter::kCopyBlock - 10, 'p');
    struct Case {
        std::string body, signature;
    } cases[] = {
        {"Fwd:\r\n" + forged, ""},
        {"Fwd:\r\n", forged},
        {forged, forged},
        {piece_on + forged, ""},  // the boundary across two pieces of the text
    };
    std::regex with_suffix("BRANTOK__[0-9A-F]{8}_[0-9A-F]{16}");
    for (const Case& c : cases) {
        settings.sigfile.reset();
        if (!c.signature.empty()) {
            write_text(dir / "sig.txt", c.signature);
            settings.sigfile = dir / "sig.txt";
        }
        OutboxMessage m;
        m.body = c.body;
        m.attach_file(dir / "a.txt");
        std::string t = convert(m);
        const std::string head = "Content-Type: multipart/mixed; boundary=\"";
        size_t at = t.find(head);
        ASSERT_NE(at, std::string::npos);
        std::string boundary = t.substr(at + head.size(), t.find('"', at + head.size()) - at - head.size());
        EXPECT_TRUE(std::regex_match(boundary, with_suffix)) << boundary;
        // the text part, the attachment part and the end: nothing else
        size_t lines = 0;
        for (size_t p = 0; (p = t.find("\r\n--" + boundary, p)) != std::string::npos; ++p) ++lines;
        EXPECT_EQ(lines, 3u) << boundary;
        EXPECT_NE(t.find("\r\n--" + boundary + "--\r\n"), std::string::npos);
        EXPECT_NE(text_of(m).find(forged), std::string::npos);  // the text itself goes out whole
    }
    // a text without it keeps the boundary of the time
    OutboxMessage plain;
    plain.body = "Fwd:\r\n--BRANTOK__ but no time\r\n";
    plain.attach_file(dir / "a.txt");
    settings.sigfile.reset();
    EXPECT_TRUE(std::regex_search(convert(plain), std::regex("boundary=\"BRANTOK__[0-9A-F]{8}\"\r\n")));
}

// A signature that is no regular file (a FIFO would never end, a device
// never stop) is left out, like one that does not open.
TEST_F(Generate, SignatureThatIsNoRegularFileIsLeftOut) {
    ASSERT_EQ(::mkfifo((dir / "sig.fifo").c_str(), 0600), 0);
    for (std::string sig : {dir / "sig.fifo", std::string("/dev/zero"), dir.path()}) {
        settings.sigfile = sig;
        OutboxMessage m;
        m.body = "Body\r\n";
        EXPECT_EQ(text_of(m), "Body\r\n") << sig;
    }
}

TEST_F(Generate, SignatureIsAppendedAsDosText) {
    struct Case {
        std::string file;
        std::string appended;
    } cases[] = {
        {"-- \nPat\n", "\r\n-- \r\nPat\r\n"},
        {"-- \r\nPat\r\n", "\r\n-- \r\nPat\r\n"},
        {"a\rb\n", "\r\nab\r\n"},              // every CR is dropped
        {"Pat\n\x1A" "after\x1A\x1A", "\r\nPat\r\nafter"},  // Ctrl-Z bytes are dropped
        {"", "\r\n"},
        {std::string(2500, 's'), "\r\n" + std::string(2500, 's')},
        // a Ctrl-Z and CRs in the second piece of a long signature
        {std::string(70000, 's') + "\r\n\x1A" "after\x1A", "\r\n" + std::string(70000, 's') + "\r\nafter"},
        {std::string(MessageWriter::kCopyBlock - 1, 's') + "\r\nx", "\r\n" + std::string(MessageWriter::kCopyBlock - 1, 's') + "\r\nx"},
    };
    for (const Case& c : cases) {
        write_file(dir / "sig.txt", text_bytes(c.file));
        settings.sigfile = dir / "sig.txt";
        OutboxMessage m;
        m.body = "Body\r\n";
        EXPECT_EQ(text_of(m), "Body\r\n" + c.appended) << c.file.substr(0, 10);
    }
    settings.sigfile = dir / "missing.txt";
    OutboxMessage m;
    m.body = "Body\r\n";
    EXPECT_EQ(text_of(m), "Body\r\n");
}

TEST_F(Generate, MissingMessageFileMakesNothing) {
    EXPECT_FALSE(convert_file("00000099.MSG"));
    EXPECT_TRUE(list_dir(dir / "spool").empty());
}

TEST_F(Generate, DamagedAddressItemsAreReadWithinBounds) {
    // an address text too long for the 1000-byte buffer: cut, and the item
    // behind it is read at its right offset
    OutboxMessage m;
    m.to("pat@" + std::string(1500, 'l') + ".example.org").to("b@example.org");
    m.body = "x";
    std::string t = convert(m);
    EXPECT_EQ(t.substr(0, 4), "To:\t");
    EXPECT_NE(t.find(",\r\n\tb@example.org\r\nDate:"), std::string::npos);
    EXPECT_NE(t.find("\r\n\r\nx"), std::string::npos);  // the body found behind them

    // header counts that the file does not hold
    for (int header : {0, 1, -5, 30000}) {
        OutboxMessage h;
        h.to("a@example.org");
        h.body = "body";
        h.header = header;
        std::string text = convert(h);
        EXPECT_NE(text.find("Date:"), std::string::npos) << header;
        if (header == 30000) {
            EXPECT_EQ(text.substr(0, 19), "To:\ta@example.org\r\n");
        }
        if (header <= 1) {
            EXPECT_EQ(text.substr(0, 5), "Date:") << header;
        }
    }
}

TEST_F(Generate, ItemsBehindTheText) {
    write_text(dir / "a.att", "abc");
    // an item of another kind is stepped over; the attachment behind it is
    // still found
    OutboxMessage m;
    m.to("a@example.org");
    m.after_body.push_back(sendfix::other_item(0x51, Bytes(40, 0x06)));
    m.attach_file(dir / "a.att");
    std::string t = convert(m);
    EXPECT_NE(t.find("name=\"a.att\""), std::string::npos);
    EXPECT_NE(t.find("\r\n\r\nYWJj\r\n\r\n--BRANTOK__"), std::string::npos);

    // an attachment item whose path has no 0x00, or which holds only its
    // description: announced but not there, so not sent
    OutboxMessage n;
    n.to("a@example.org");
    n.after_body.push_back(testutil::concat({le32(6), le32(200), Bytes(24, 0), text_bytes("desc")}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(convert_bytes(n.bytes()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attachment  not found, message 0000002A.MSG left in the outbox\n");

    // attach 0: multipart with the text part alone
    OutboxMessage z;
    z.attach = 0;
    z.body = "x";
    t = convert(z);
    EXPECT_TRUE(std::regex_search(t, std::regex("Content-Type: multipart/mixed; boundary=\"BRANTOK__[0-9A-F]{8}\"\r\n"
                                                "\r\n--BRANTOK__[0-9A-F]{8}\r\nContent-type: text/plain")));
    EXPECT_TRUE(std::regex_search(t, std::regex("\r\n\r\nx\r\n--BRANTOK__[0-9A-F]{8}--\r\n\r\n$")));
}

// A good message file cut at every length: never a read outside a buffer
// or the file, and either a spool file or the message left as it is.
TEST_F(Generate, MessageFileCutShort) {
    write_text(dir / "a.att", "abc");
    OutboxMessage m;
    m.subject = "Cut";
    m.to("a@example.org").cc("b@example.org");
    m.body = "Body text\r\n";
    m.attach_file(dir / "a.att");
    Bytes whole = m.bytes();
    for (size_t n = 0; n <= whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        std::string text;
        testing::internal::CaptureStdout();
        bool r = convert_bytes(cut, &text);
        std::string out = testing::internal::GetCapturedStdout();
        if (r) {
            EXPECT_NE(text.find("MIME-Version: 1.0\r\n"), std::string::npos) << n;
            EXPECT_EQ(out, "") << n;
        } else {
            EXPECT_NE(out.find("left in the outbox"), std::string::npos) << n;
        }
        if (n == whole.size()) {
            EXPECT_TRUE(r);
        }
    }
    // a subject field longer than the file
    Bytes big = whole;
    big[35] = 0xFF;
    big[36] = 0xFF;
    std::string text;
    testing::internal::CaptureStdout();
    convert_bytes(big, &text);
    testing::internal::GetCapturedStdout();
}

}  // namespace
