// Whole runs of the send job with the built binary: the spool files byte
// for byte, and the message index after the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "mime/media_types.h"
#include "mime/parameters.h"
#include "send/fixture.h"
#include "send/store.h"
#include "support/testutil.h"

using namespace testutil;
using namespace sendfix;
namespace fs = std::filesystem;

namespace {

// The media type the system's table gives a name (the send job reads the
// same table).
std::string type_of(const std::string& name) {
    static brantok::Env env = testutil::test_env();
    static const brantok::MediaTypes table = brantok::MediaTypes::load(env);
    return table.type_of_name(name);
}

const char kMimeText[] =
    "MIME-Version: 1.0\r\n"
    "Content-type: text/plain; charset=us-ascii\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n";

TEST(SendRun, MailMessageAndTheIndexAfterIt) {
    SendStore s;
    s.index({index_record(0, 0x29), index_record(1, 0x2A), index_record(2, 0x2B)});
    OutboxMessage m;
    m.to("alice@example.org").to("Bob <bob@example.org>").cc("carol@example.org");
    m.body = "Hello\r\nWorld\r\n";
    s.message(0x2A, m);
    Bytes before = s.index_bytes();

    RunResult r = s.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_files(), std::vector<std::string>{"outgoing.m00"});
    EXPECT_EQ(s.spool_text("outgoing.m00"),
              std::string("To:\talice@example.org,\r\n"
                          "\tBob <bob@example.org>\r\n"
                          "cc:\tcarol@example.org\r\n"
                          "Date:\t SUN, 5 MAY 1996 14:03:07 -0500\r\n"
                          "From: me@example.org\r\n"
                          "Subject: Hi\r\n"
                          "Message-ID: <brantok_20_0000002A.20240315091502.DF177A5D4484@example.org>\r\n") +
                  kMimeText + "Hello\r\nWorld\r\n");
    // only the folder of the outbox record changed: 01 00 became 02 00
    Bytes after = before;
    after[4 + 26] = 0x02;
    EXPECT_EQ(to_hex(s.index_bytes()), to_hex(after));
}

// cc:Mail ends a message's text with a 0x00 that the text's length counts:
// no spool file holds it, neither a plain message nor a multipart one.
TEST(SendRun, TextEndsAtItsZeroByte) {
    SendStore s;
    s.index({index_record(1, 0x21), index_record(1, 0x22)});
    write_text(s.cc("00000005.ATT"), "abc");
    OutboxMessage plain;
    plain.to("a@example.org");
    plain.body = std::string("Hello\r\nWorld\r\n\0", 15);
    s.message(0x21, plain);
    OutboxMessage multi = plain;
    multi.attach_file("C:\\_DAT\\00000005.ATT");
    s.message(0x22, multi);

    RunResult r = s.run();
    EXPECT_EQ(r.out, "Generated 2 outgoing messages.\n");
    std::string m00 = s.spool_text("outgoing.m00");
    std::string m01 = s.spool_text("outgoing.m01");
    EXPECT_EQ(m00.find('\0'), std::string::npos);
    EXPECT_EQ(m01.find('\0'), std::string::npos);
    EXPECT_EQ(m00.substr(m00.find(kMimeText)), std::string(kMimeText) + "Hello\r\nWorld\r\n");
    EXPECT_NE(m01.find("\r\n\r\nHello\r\nWorld\r\n\r\n\r\n--BRANTOK__65F41196\r\n"), std::string::npos);
}

// A line end inside a header text of the message file (a damaged subject
// or address, or an attachment name) never starts a header field of its own.
TEST(SendRun, LineEndsInHeaderTextsStayOnTheirLine) {
    SendStore s;
    s.index({index_record(1, 0x21)});
    write_text(s.cc("00000005.ATT"), "abc");
    OutboxMessage m;
    m.subject = "Lunch\r\nBcc: everybody@example.com";
    m.to("a@example.org\nCc: x@example.org");
    m.attach_file("C:\\_DAT\\0000\r\n0005.ATT");
    s.message(0x21, m);
    write_text(s.cc("0000\r\n0005.ATT"), "abc");
    RunResult r = s.run();
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    std::string spool = s.spool_text("outgoing.m00");
    EXPECT_NE(spool.find("\r\nSubject: Lunch  Bcc: everybody@example.com\r\n"), std::string::npos) << spool;
    EXPECT_NE(spool.find("To:\ta@example.org Cc: x@example.org\r\n"), std::string::npos) << spool;
    EXPECT_NE(spool.find("name=\"0000  0005.ATT\"\r\n"), std::string::npos) << spool;
    EXPECT_EQ(spool.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(spool.find("\nCc:"), std::string::npos);
}

TEST(SendRun, NewsMessageToCompSysPalmtops) {
    SendStore s;
    s.index({index_record(1, 0x21)});
    // a person whose name the group's name begins does not make it mail
    AddressBook b;
    b.person("P1", "comp.sys.palmtops fan", "fan@example.org");
    b.write(s.cc());
    OutboxMessage m;
    m.subject = "HP 200LX battery life";
    m.to("comp.sys.palmtops").to("pat@example.org").to("comp.sys.hp100lx").cc("comp.other");
    m.body = "How long do yours last?\r\n";
    s.message(0x21, m);

    RunResult r = s.run();
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_files(), std::vector<std::string>{"outgoing.n00"});
    EXPECT_EQ(s.spool_text("outgoing.n00"), std::string("Newsgroups: comp.sys.palmtops,\r\n"
                                                        "\tcomp.sys.hp100lx\r\n"
                                                        "Date:\t SUN, 5 MAY 1996 14:03:07 -0500\r\n"
                                                        "From: me@example.org\r\n"
                                                        "Subject: HP 200LX battery life\r\n") +
                                                kMimeText + "How long do yours last?\r\n");
    EXPECT_EQ(s.folder(0), 2);
}

TEST(SendRun, MailWithAddressBookNamesSignatureAndAttachments) {
    SendStore s("sigfile=./sig.txt\n");
    s.index({index_record(1, 0x30)});
    AddressBook b;
    b.person("P1", "Smith, John", "john@smith.example (John at work)");
    int32_t g = b.group("G1", "Team Leads");
    b.member("G1", g, "Ann", "ann@example.org");
    b.member("G1", g, "Bob", "bob@example.org");
    b.write(s.cc());
    write_text(s.cc("report.txt"), "abc");  // found in ccPath for the palmtop path
    write_text(s.dir() + "EMPTY.DAT", "");  // relative to the current directory
    write_text(s.dir() + "sig.txt", "-- \nPat\n");
    OutboxMessage m;
    m.subject = "Files";
    m.to("John Smith").cc("Team").bcc("carol@example.org");
    m.body = "See the files.\r\n";
    m.attach_file("C:\\DOCS\\REPORT.TXT", "report").attach_file("EMPTY.DAT");
    s.message(0x30, m);

    RunResult r = s.run();
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_text("outgoing.m00"),
              "To:\t\"John Smith\"<john@smith.example>\r\n"
              "cc:\t<ann@example.org>,\r\n"
              "\t<bob@example.org>\r\n"
              "bcc:\tcarol@example.org\r\n"
              "Date:\t SUN, 5 MAY 1996 14:03:07 -0500\r\n"
              "From: me@example.org\r\n"
              "Subject: Files\r\n"
              "Message-ID: <brantok_20_00000030.20240315091502.DF177A5D4484@example.org>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"BRANTOK__65F41196\"\r\n"
              "\r\n"
              "--BRANTOK__65F41196\r\n"
              "Content-type: text/plain; charset=us-ascii\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "See the files.\r\n"
              "\r\n"
              "-- \r\n"
              "Pat\r\n"
              "\r\n"
              "\r\n"
              "--BRANTOK__65F41196\r\n"
              "Content-Type: " + type_of("REPORT.TXT") + "; name=\"REPORT.TXT\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment;\r\n"
              "\t filename=\"REPORT.TXT\"\r\n"
              "\r\n"
              "YWJj\r\n"
              "\r\n"
              "\r\n"
              "--BRANTOK__65F41196\r\n"
              "Content-Type: " + type_of("EMPTY.DAT") + "; name=\"EMPTY.DAT\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment;\r\n"
              "\t filename=\"EMPTY.DAT\"\r\n"
              "\r\n"
              "\r\n"
              "--BRANTOK__65F41196--\r\n"
              "\r\n");
}

// A file the store named by its counter (eight hex digits and ".ATT" in
// ccPath) goes out under the description it was received with; every
// other file under its path's last part. The type comes from the name.
TEST(SendRun, AttachmentNamesAndTypes) {
    SendStore s;
    s.index({index_record(1, 0x30)});
    fs::create_directory(s.dir() + "elsewhere");
    struct Case {
        std::string file;  // created with the bytes "abc"
        std::string path;  // as the item holds it
        std::string description;
        std::string name;  // the Content-Type's name parameter as it goes out
        std::string type_of;
    } cases[] = {
        {s.cc("00000001.ATT"), "C:\\_DAT\\00000001.ATT", "report.pdf", "name=\"report.pdf\"", "report.pdf"},
        {s.cc("0000000a.att"), "./ccmail/0000000a.att", "C:\\DOCS\\Q3 plan.png", "name=\"Q3 plan.png\"", "x.png"},
        {s.cc("0000000B.ATT"), "./ccmail/0000000B.ATT", "/home/ann/shot.PNG", "name=\"shot.PNG\"", "x.png"},
        {s.cc("00000003.ATT"), "C:\\_DAT\\00000003.ATT", "default", "name=\"00000003.ATT\"", "x.ATT"},
        {s.cc("00000004.ATT"), "C:\\_DAT\\00000004.ATT", "", "name=\"00000004.ATT\"", "x.ATT"},
        {s.cc("00000005.ATT"), "C:\\_DAT\\00000005.ATT", "dir/\x01\x7F", "name=\"00000005.ATT\"", "x.ATT"},
        {s.cc("00000006.ATT"), "C:\\_DAT\\00000006.ATT", "a\x01\tb.txt", "name=\"ab.txt\"", "x.txt"},
        {s.cc("00000007.ATT"), "C:\\_DAT\\00000007.ATT", "B\x9aRO.pdf", "name*=UTF-8''B%C3%9CRO.pdf", "x.pdf"},
        // saved on the receiving side under its name: no drive, no device
        {s.cc("00000011.ATT"), "C:\\_DAT\\00000011.ATT", "C:AUTOEXEC.BAT", "name=\"AUTOEXEC.BAT\"", "x.BAT"},
        {s.cc("00000012.ATT"), "C:\\_DAT\\00000012.ATT", "prn.txt", "name=\"_prn.txt\"", "x.txt"},
        {s.cc("00000013.ATT"), "C:\\_DAT\\00000013.ATT", "COM1", "name=\"_COM1\"", "x"},
        {s.cc("00000014.ATT"), "C:\\_DAT\\00000014.ATT", "..", "name=\"00000014.ATT\"", "x.ATT"},
        {s.cc("00000015.ATT"), "C:\\_DAT\\00000015.ATT", "LPT1:", "name=\"_LPT1:\"", "x"},
        // a quote or backslash in a name never ends its quoted string
        {s.cc("00000010.ATT"), "C:\\_DAT\\00000010.ATT", "a\\b\"; name=\"evil.exe", "name=\"b\\\"; name=\\\"evil.exe\"",
         "x.exe"},
        {s.cc("x\"; name=\"evil.exe"), "C:\\_DAT\\x\"; name=\"evil.exe", "", "name=\"x\\\"; name=\\\"evil.exe\"",
         "x.exe"},
        // not the store's naming: the path's last part
        {s.cc("report.txt"), "C:\\DOCS\\REPORT.TXT", "other.pdf", "name=\"REPORT.TXT\"", "x.txt"},
        {s.cc("0000008.ATT"), "C:\\_DAT\\0000008.ATT", "other.pdf", "name=\"0000008.ATT\"", "x.ATT"},
        {s.cc("0000000G.ATT"), "C:\\_DAT\\0000000G.ATT", "other.pdf", "name=\"0000000G.ATT\"", "x.ATT"},
        {s.dir() + "elsewhere/00000009.ATT", s.dir() + "elsewhere/00000009.ATT", "other.pdf",
         "name=\"00000009.ATT\"", "x.ATT"},
    };
    OutboxMessage m;
    m.to("a@example.org");
    for (const Case& c : cases) {
        write_text(c.file, "abc");
        m.attach_file(c.path, c.description);
    }
    s.message(0x30, m);
    RunResult r = s.run();
    ASSERT_EQ(r.out, "Generated 1 outgoing messages.\n");
    std::string text = s.spool_text("outgoing.m00");
    std::vector<std::string> got;
    std::regex line("Content-Type: ([^;\r]*); (name[^\r]*)\r\n");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        got.push_back((*it)[1].str() + "; " + (*it)[2].str());
    std::vector<std::string> want;
    for (const Case& c : cases) want.push_back(type_of(c.type_of) + "; " + c.name);
    EXPECT_EQ(got, want);
    // the table gives the usual types of these names, where it has them
    if (type_of("x.pdf") != "application/octet-stream") {
        EXPECT_EQ(type_of("x.pdf"), "application/pdf");
    }
    if (type_of("x.png") != "application/octet-stream") {
        EXPECT_EQ(type_of("x.png"), "image/png");
    }
    EXPECT_EQ(type_of("x.ATT"), "application/octet-stream");
    // the Disposition's filename is the same name
    EXPECT_NE(text.find("\t filename=\"Q3 plan.png\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\t filename*=UTF-8''B%C3%9CRO.pdf\r\n"), std::string::npos);
}

// A name of 255 characters outside ASCII (some 1,500 characters encoded)
// goes out in RFC 2231 continuations, no line of its headers over 78
// characters (a server may refuse one over 998), and reads back as it was.
TEST(SendRun, LongNamesGoOutInContinuations) {
    SendStore s;
    s.index({index_record(1, 0x30)});
    write_text(s.cc("00000001.ATT"), "abc");
    std::string name(255, '\x82');  // é in 437
    OutboxMessage m;
    m.to("a@example.org");
    m.attach_file("C:\\_DAT\\00000001.ATT", name);
    s.message(0x30, m);
    ASSERT_EQ(s.run().out, "Generated 1 outgoing messages.\n");
    std::string text = s.spool_text("outgoing.m00");
    size_t longest = 0;  // of the attachment's header lines
    for (size_t at = text.rfind("Content-Type: "), lf; (lf = text.find("\r\n", at)) != std::string::npos; at = lf + 2)
        longest = std::max(longest, lf - at);
    EXPECT_LE(longest, 78u);
    static const brantok::CodePage cp437 = *brantok::CodePage::named("437");
    for (const char* field : {"Content-Type: ", "Content-Disposition: "}) {
        size_t begin = text.rfind(field);  // the attachment's
        ASSERT_NE(begin, std::string::npos) << field;
        std::string unfolded;
        for (size_t i = begin + std::strlen(field); i < text.size(); ++i) {
            if (text.compare(i, 2, "\r\n") == 0) {
                if (i + 2 >= text.size() || (text[i + 2] != ' ' && text[i + 2] != '\t')) break;
                ++i;
                continue;
            }
            unfolded += text[i];
        }
        EXPECT_EQ(brantok::parameter_value(unfolded, field[8] == 'T' ? "name" : "filename", cp437), name) << unfolded;
    }
}

// The first address item decides between mail and news, before any file is
// made; then each field is written from all items of its kind.
TEST(SendRun, MailOrNewsAndTheAddressFields) {
    struct Case {
        std::vector<std::string> to;
        std::string file;
        std::string begins;
    } cases[] = {
        {{"comp.sys.palmtops"}, "outgoing.n00", "Newsgroups: comp.sys.palmtops\r\nDate:"},
        // a newsgroup name with a comment is news, the comment dropped
        {{"comp.sys.palmtops (the group)"}, "outgoing.n00", "Newsgroups: comp.sys.palmtops\r\nDate:"},
        // the first match is a group: mail, whatever its name looks like
        {{"palmtop.users"}, "outgoing.m00", "To:\t<pu@example.org>\r\nDate:"},
        {{"pat@example.org"}, "outgoing.m00", "To:\tpat@example.org\r\nDate:"},
        {{"Pat <pat.p@example.org>"}, "outgoing.m00", "To:\tPat <pat.p@example.org>\r\nDate:"},
        {{"palmtop.users", "b@example.org"}, "outgoing.m00", "To:\t<pu@example.org>,\r\n\tb@example.org\r\nDate:"},
        // a blank item stands for nobody, and leaves its separator
        {{"", "a@example.org"}, "outgoing.m00", "To:\t,\r\n\ta@example.org\r\nDate:"},
    };
    for (const Case& c : cases) {
        SendStore s;
        s.index({index_record(1, 0x21)});
        AddressBook b;
        int32_t g = b.group("G1", "palmtop.users");
        b.member("G1", g, "PU", "pu@example.org");
        b.write(s.cc());
        OutboxMessage m;
        for (const std::string& t : c.to) m.to(t);
        s.message(0x21, m);
        RunResult r = s.run();
        EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n") << c.to[0];
        ASSERT_EQ(s.spool_files(), std::vector<std::string>{c.file}) << c.to[0];
        EXPECT_EQ(s.spool_text(c.file).substr(0, c.begins.size()), c.begins) << c.to[0];
    }
}

// A post to several groups in one item, or to a group with a comment, goes
// to every group it names; a news message that names none stays in the
// outbox (the server would refuse it, and the post would be lost).
TEST(SendRun, NewsgroupsOfEveryShapeOfItem) {
    struct Case {
        std::vector<std::pair<uint32_t, std::string>> items;
        std::string newsgroups;  // "": left in the outbox
    } cases[] = {
        {{{97, "comp.a comp.b"}}, "Newsgroups: comp.a,\r\n\tcomp.b\r\n"},
        {{{97, "comp.a, comp.b"}}, "Newsgroups: comp.a,\r\n\tcomp.b\r\n"},
        {{{97, "comp.a,comp.b"}}, "Newsgroups: comp.a,\r\n\tcomp.b\r\n"},
        {{{97, "comp.a (my group)"}}, "Newsgroups: comp.a\r\n"},
        {{{97, "comp.a (my (nested) group) comp.b"}}, "Newsgroups: comp.a,\r\n\tcomp.b\r\n"},
        {{{97, "comp.a\tcomp.b\x01" "comp.c"}}, "Newsgroups: comp.a,\r\n\tcomp.b,\r\n\tcomp.c\r\n"},
        // other words of an item, and other items, are left out
        {{{97, "comp.a and pat@example.org"}, {97, "misc.b"}, {10, "misc.c"}},
         "Newsgroups: comp.a,\r\n\tmisc.b\r\n"},
        // news (the first item decides), but no group to post to
        {{{10, "comp.a"}}, ""},
        {{{10, "comp.a"}, {97, "Pat Palmtop (comp.b)"}}, ""},
    };
    for (const Case& c : cases) {
        SendStore s;
        s.index({index_record(1, 0x21)});
        OutboxMessage m;
        for (const auto& [code, text] : c.items) m.add(code, text);
        s.message(0x21, m);
        RunResult r = s.run();
        const std::string& first = c.items[0].second;
        if (c.newsgroups.empty()) {
            EXPECT_EQ(r.out, "No newsgroup to post to, message 00000021.MSG left in the outbox\n"
                             "Generated 0 outgoing messages.\n") << first;
            EXPECT_TRUE(s.spool_files().empty()) << first;
            EXPECT_EQ(s.folder(0), 1) << first;
            continue;
        }
        EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n") << first;
        ASSERT_EQ(s.spool_files(), std::vector<std::string>{"outgoing.n00"}) << first;
        EXPECT_EQ(s.spool_text("outgoing.n00").substr(0, c.newsgroups.size() + 5), c.newsgroups + "Date:") << first;
        EXPECT_EQ(s.folder(0), 2) << first;
    }
}

// The Message-ID keeps the message file's name and adds the time of sending
// and a number of its own, so that the same file name sent again (after a
// renumbering, or from another store) gets another one; the domain is the
// from address's.
TEST(SendRun, MessageIdsAreUnique) {
    SendStore s("sentfolder=1\nfrom=\"Pat Palmtop <pat@mail.example.org>\"\n");
    s.index({index_record(1, 0x21), index_record(1, 0x22)});
    OutboxMessage m;
    m.to("a@example.org");
    s.message(0x21, m);
    s.message(0x22, m);
    // the built program: the host's clock and randomness
    std::time_t before = std::time(nullptr);
    EXPECT_EQ(s.run_on_host().out, "Generated 2 outgoing messages.\n");
    EXPECT_EQ(s.run_on_host().out, "Generated 2 outgoing messages.\n");
    std::time_t after = std::time(nullptr);
    std::regex id_line("\r\nMessage-ID: <brantok_20_(0000002[12])\\.([0-9]{14})\\.([0-9A-F]{12})"
                       "@mail\\.example\\.org>\r\n");
    std::set<std::string> ids;
    std::vector<unsigned long long> randoms;
    for (const char* name : {"outgoing.m00", "outgoing.m01", "outgoing.m02", "outgoing.m03"}) {
        std::string text = s.spool_text(name);
        std::smatch id;
        ASSERT_TRUE(std::regex_search(text, id, id_line)) << text;
        ids.insert(id[0]);
        randoms.push_back(std::stoull(id[3].str(), nullptr, 16));
        // the time of sending, in UTC
        std::tm tm{};
        ASSERT_TRUE(strptime(id[2].str().c_str(), "%Y%m%d%H%M%S", &tm));
        std::time_t sent = timegm(&tm);
        EXPECT_GE(sent, before);
        EXPECT_LE(sent, after);
    }
    EXPECT_EQ(ids.size(), 4u);
    // random for each message: the next one of a run cannot be told from
    // the one before
    EXPECT_NE(randoms[1], randoms[0] + 1);
    EXPECT_NE(randoms[3], randoms[2] + 1);
}

// A name that stands for no address (not in the address book, no "@") is
// never dropped: the message stays in the outbox, saying which name, and
// the run goes on with the next message. A news message's newsgroups are
// no names of the book.
TEST(SendRun, NameThatStandsForNobodyKeepsTheMessageInTheOutbox) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, std::string>> items;
        bool book;  // an address book with the person John Smith and the group Team
        std::string out;  // "" for a message that is sent
    } cases[] = {
        {"a misspelt name", {{97, "Jhon Smith"}}, true, "Address Jhon Smith not found"},
        {"behind names that resolve", {{97, "a@example.org"}, {97, "John Smith"}, {97, "Nobody"}}, true,
         "Address Nobody not found"},
        {"in cc", {{97, "a@example.org"}, {10, "Nobody"}}, true, "Address Nobody not found"},
        {"in bcc", {{97, "a@example.org"}, {9, "Team"}, {9, "Nobody"}}, true, "Address Nobody not found"},
        {"the first of two", {{97, "Nobody"}, {10, "Noone"}}, true, "Address Nobody not found"},
        {"no address book", {{97, "a@example.org"}, {97, "John Smith"}}, false,
         "Address John Smith not found"},
        {"a group of no members", {{97, "Empty"}}, true, "Address Empty not found"},
        {"every name found", {{97, "John Smith"}, {10, "Team"}, {9, "c@example.org"}}, true, ""},
        {"news: other names are no newsgroups", {{97, "comp.sys.palmtops"}, {97, "Nobody"}, {10, "Noone"}}, true, ""},
    };
    for (const Case& c : cases) {
        SendStore s;
        s.index({index_record(1, 0x21), index_record(1, 0x22)});
        if (c.book) {
            AddressBook b;
            b.person("P1", "Smith, John", "john@smith.example");
            int32_t g = b.group("G1", "Team");
            b.member("G1", g, "Ann", "ann@example.org");
            b.group("G2", "Empty");
            b.write(s.cc());
        }
        OutboxMessage m;
        for (const auto& item : c.items) m.add(item.first, item.second);
        s.message(0x21, m);
        OutboxMessage next;
        next.to("b@example.org");
        s.message(0x22, next);
        RunResult r = s.run();
        // a message left in the outbox: the run does its jobs, then says so
        EXPECT_EQ(r.status, c.out.empty() ? 0 : 1) << c.what;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "Generated 2 outgoing messages.\n") << c.what;
            EXPECT_EQ(s.folder(0), 2) << c.what;
            continue;
        }
        EXPECT_EQ(r.out, c.out + ", message 00000021.MSG left in the outbox\nGenerated 1 outgoing messages.\n")
            << c.what;
        EXPECT_EQ(s.spool_files(), std::vector<std::string>{"outgoing.m00"}) << c.what;
        EXPECT_NE(s.spool_text("outgoing.m00").find("To:\tb@example.org\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(s.folder(0), 1) << c.what;
        EXPECT_EQ(s.folder(1), 2) << c.what;
    }
}

// The same when the address book cannot be opened: the names it would
// resolve are not found, and the message is not sent without them.
TEST(SendRun, AddressBookThatCannotBeOpenedKeepsTheMessage) {
    for (const char* broken : {"vim_priv", "vim_priv.idx"}) {
        SendStore s;
        s.index({index_record(1, 0x21)});
        AddressBook b;
        b.person("P1", "Smith, John", "john@smith.example");
        b.write(s.cc());
        // a link to nothing is listed, but does not open
        fs::remove(s.cc(broken));
        fs::create_symlink(s.cc("gone"), s.cc(broken));
        OutboxMessage m;
        m.to("a@example.org").cc("John Smith");
        s.message(0x21, m);
        RunResult r = s.run();
        EXPECT_EQ(r.status, 1) << broken;
        EXPECT_EQ(r.out, "Address John Smith not found, message 00000021.MSG left in the outbox\n"
                         "Generated 0 outgoing messages.\n")
            << broken;
        EXPECT_TRUE(s.spool_files().empty()) << broken;
        EXPECT_EQ(s.folder(0), 1) << broken;
    }
}

// Text outside ASCII is taken to be in the code page (437 unless the
// setting says otherwise) and goes out in UTF-8: the text part, signature
// included, as quoted-printable; the subject and display names as encoded
// words; an attachment's file name as an RFC 2231 parameter.
TEST(SendRun, EightBitMailGoesOutInUtf8) {
    // code page 437: 81 u-umlaut, 82 e-acute, 84 a-umlaut, 94 o-umlaut,
    // 9A U-umlaut, E1 sharp s
    SendStore s("sigfile=./sig.txt\nfrom=\"J\x81rgen Palmtop <j@example.org>\"\n");
    s.index({index_record(1, 0x21)});
    AddressBook b;
    b.person("P1", "M\x81ller, J\x94rg", "jm@example.org (work)");
    b.write(s.cc());
    write_text(s.dir() + "sig.txt", "-- \nJ\x81rgen\n");
    write_text(s.cc("B\x9aRO.TXT"), "abc");
    OutboxMessage m;
    m.subject = "Gr\x81\xE1" "e aus K\x94ln";
    m.to("J\x94rg M\x81ller").cc("Ren\x82 <rene@example.org>").cc("x@example.org (Ren\x82)");
    m.body = "Gr\x81\xE1" "e,\r\n" + std::string(30, '\x84') + "\r\nEnde \r\n" + std::string(1, '\0') + "junk";
    m.attach_file("C:\\_DAT\\B\x9aRO.TXT");
    s.message(0x21, m);

    RunResult r = s.run();
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_text("outgoing.m00"),
              "To:\t=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm@example.org>\r\n"
              "cc:\t=?UTF-8?Q?Ren=C3=A9?= <rene@example.org>,\r\n"
              "\tx@example.org (=?UTF-8?Q?Ren=C3=A9?=)\r\n"
              "Date:\t SUN, 5 MAY 1996 14:03:07 -0500\r\n"
              "From: =?UTF-8?Q?J=C3=BCrgen_Palmtop?= <j@example.org>\r\n"
              "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\r\n"
              "Message-ID: <brantok_20_00000021.20240315091502.DF177A5D4484@example.org>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"BRANTOK__65F41196\"\r\n"
              "\r\n"
              "--BRANTOK__65F41196\r\n"
              "Content-type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "Gr=C3=BC=C3=9Fe,\r\n"
              "=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=\r\n"
              "=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=\r\n"
              "=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4=C3=A4\r\n"
              "Ende=20\r\n"
              "\r\n"
              "--=20\r\n"
              "J=C3=BCrgen\r\n"
              "\r\n"
              "\r\n"
              "--BRANTOK__65F41196\r\n"
              "Content-Type: " + type_of("X.TXT") + "; name*=UTF-8''B%C3%9CRO.TXT\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment;\r\n"
              "\t filename*=UTF-8''B%C3%9CRO.TXT\r\n"
              "\r\n"
              "YWJj\r\n"
              "\r\n"
              "--BRANTOK__65F41196--\r\n"
              "\r\n");
}

// Each piece is labelled by what it holds: a message whose text and
// signature are ASCII keeps its us-ascii text part whatever its headers
// hold; 8-bit bytes in the signature alone make the whole part UTF-8. The
// from setting is taken for UTF-8 when it is good UTF-8 (written on the
// host), else for the code page's; the code page setting decides the
// characters.
TEST(SendRun, WhatDecidesTheCharsetOfEachPiece) {
    struct Case {
        const char* what;
        std::string cfg, signature, subject, body;
        std::vector<std::string> lines;  // lines the spool file holds
    } cases[] = {
        {"8-bit subject, ASCII text", "", "", "K\x94ln", "plain\r\n",
         {"Subject: =?UTF-8?Q?K=C3=B6ln?=", "Content-type: text/plain; charset=us-ascii",
          "Content-Transfer-Encoding: 7bit", "plain"}},
        {"8-bit signature", "sigfile=./sig.txt\n", "J\x81rgen\n", "Hi", "plain\r\n",
         {"Subject: Hi", "Content-type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable",
          "plain", "J=C3=BCrgen"}},
        {"from setting in UTF-8", "from=\"J\xC3\xBCrgen <j@example.org>\"\n", "", "Hi", "x\r\n",
         {"From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>"}},
        {"from setting in the code page", "from=\"J\x81rgen <j@example.org>\"\n", "", "Hi", "x\r\n",
         {"From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>"}},
        {"code page 437", "", "", "Hi", "\x9B\x9D\r\n", {"=C2=A2=C2=A5"}},
        {"code page 850", "codepage=850\n", "", "Hi", "\x9B\x9D\r\n", {"=C3=B8=C3=98"}},
        {"code page 1252", "codepage=1252\n", "", "\x80", "\xE9\r\n",
         {"Subject: =?UTF-8?Q?=E2=82=AC?=", "=C3=A9"}},
    };
    for (const Case& c : cases) {
        SendStore s(c.cfg);
        s.index({index_record(1, 0x21)});
        write_text(s.dir() + "sig.txt", c.signature);
        OutboxMessage m;
        m.subject = c.subject;
        m.to("a@example.org");
        m.body = c.body;
        s.message(0x21, m);
        RunResult r = s.run();
        EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n") << c.what;
        std::string text = "\r\n" + s.spool_text("outgoing.m00");
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find("\r\n" + line + "\r\n"), std::string::npos) << c.what << ": " << line << "\n" << text;
    }
}

// A from setting whose address does not fit on the line of its name: the
// address goes on a line of its own, and the header goes on behind it (no
// empty line ends it there), with the name or without one.
TEST(SendRun, AFromOfALongAddressKeepsTheHeaderWhole) {
    const std::string address = std::string(70, 'p') + "@mail.example.org";
    for (const std::string& from : {"Pat Palmtop <" + address + ">", "J\xC3\xBCrgen <" + address + ">"}) {
        SendStore s;
        s.index({index_record(1, 0x21)});
        OutboxMessage m;
        m.subject = "Hi";
        m.to("a@example.org");
        m.body = "x\r\n";
        s.message(0x21, m);
        RunResult r = s.run({"from=" + from});
        EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n") << from;
        std::string text = s.spool_text("outgoing.m00");
        std::string header = text.substr(0, text.find("\r\n\r\n"));
        EXPECT_NE(header.find("\r\n <" + address + ">\r\nSubject: Hi\r\n"), std::string::npos) << text;
        EXPECT_NE(header.find("\r\nMIME-Version: 1.0"), std::string::npos) << text;
    }
}

// A code page setting that names no code page ends every run at its start,
// before anything is read or written: also a run without send.
TEST(SendRun, UnknownCodePageEndsTheRunAtItsStart) {
    for (const char* setting : {"codepage=bogus", "codepage=UTF-8", "codepage=ascii"}) {
        for (const char* job : {"send", "recvmail"}) {
            SendStore s;
            s.index({index_record(1, 0x21)});
            OutboxMessage m;
            m.to("a@example.org");
            s.message(0x21, m);
            write_text(s.spool("incoming.mai"), "\x01\x01\x01\x01\r\nFrom: a@example.org\r\n\r\nx\r\n\x01\x01\x01\x01\r\n");
            Bytes before = s.index_bytes();
            RunResult r = testutil::run_binary(s.dir(), {job, setting});
            EXPECT_EQ(r.status, 255) << setting << " " << job;
            EXPECT_EQ(r.out, std::string("Unknown code page: ") + setting + ". Aborting\n") << setting << " " << job;
            EXPECT_EQ(s.spool_files(), std::vector<std::string>{"incoming.mai"}) << setting << " " << job;
            EXPECT_EQ(s.index_bytes(), before) << setting << " " << job;
        }
    }
    // the default and an empty value are code page 437
    SendStore s;
    EXPECT_EQ(s.run({"codepage="}).out, "Generated 0 outgoing messages.\n");
}

TEST(SendRun, SpoolNumbersFollowTheFilesThere) {
    SendStore s;
    write_text(s.spool("outgoing.m03"), "old");
    write_text(s.spool("outgoing.n07"), "old");
    s.index({index_record(1, 0x10000), index_record(1, 0x21), index_record(1, 0x22)});
    OutboxMessage mail;
    mail.to("a@example.org");
    OutboxMessage news;
    news.to("comp.sys.palmtops");
    s.message(0x10000, mail);
    s.message(0x21, news);
    s.message(0x22, mail);

    RunResult r = s.run();
    EXPECT_EQ(r.out, "Generated 3 outgoing messages.\n");
    EXPECT_EQ(s.spool_files(), (std::vector<std::string>{"outgoing.m03", "outgoing.m04", "outgoing.m05",
                                                         "outgoing.n07", "outgoing.n08"}));
    EXPECT_NE(s.spool_text("outgoing.m04").find("<brantok_20_00010000.20240315091502."), std::string::npos);
    EXPECT_NE(s.spool_text("outgoing.m05").find("<brantok_20_00000022.20240315091502."), std::string::npos);
    EXPECT_EQ(s.spool_text("outgoing.m03"), "old");
}

TEST(SendRun, NoSpoolNumberLeftEndsTheRun) {
    SendStore s;
    write_text(s.spool("outgoing.m99"), "old");
    s.index({index_record(1, 0x21), index_record(1, 0x22), index_record(1, 0x23)});
    OutboxMessage news;
    news.to("comp.sys.palmtops");
    OutboxMessage mail;
    mail.to("a@example.org");
    s.message(0x21, news);
    s.message(0x22, mail);
    s.message(0x23, news);

    RunResult r = s.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "File error!!! (Enough File Handles Available?)\n");
    // news is not held up by mail files; nothing was made for the mail
    EXPECT_EQ(s.spool_files(), (std::vector<std::string>{"outgoing.m99", "outgoing.n00"}));
    EXPECT_EQ(s.folder(0), 2);
    EXPECT_EQ(s.folder(1), 1);
    EXPECT_EQ(s.folder(2), 1);
}

// A spool directory that is not there ends the run before the job reads
// the outbox: nothing is sent, no record moves.
TEST(SendRun, SpoolDirectoryThatIsNotThereEndsTheRunBeforeTheJob) {
    SendStore s;
    s.index({index_record(1, 0x21)});
    OutboxMessage mail;
    mail.to("a@example.org");
    s.message(0x21, mail);
    Bytes before = s.index_bytes();
    RunResult r = s.run({"spooldir=./nowhere/"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot read the directory spooldir=./nowhere/: No such file or directory. Aborting\n");
    EXPECT_EQ(s.index_bytes(), before);
}

// A directory holding the next spool name is not counted, and the spool
// file cannot be made under that name; the message before it goes out.
TEST(SendRun, DirectoryInTheWayOfTheNextSpoolFile) {
    SendStore s;
    write_text(s.spool("outgoing.m48"), "old");
    std::filesystem::create_directory(s.spool("outgoing.m50"));
    s.index({index_record(1, 0x21), index_record(1, 0x22)});
    OutboxMessage mail;
    mail.to("a@example.org");
    s.message(0x21, mail);
    s.message(0x22, mail);
    RunResult r = s.run();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "File error!!! (Enough File Handles Available?)\n");
    EXPECT_EQ(s.spool_files(), (std::vector<std::string>{"outgoing.m48", "outgoing.m49", "outgoing.m50"}));
    EXPECT_NE(s.spool_text("outgoing.m49").find("<brantok_20_00000021."), std::string::npos);
    EXPECT_EQ(s.folder(0), 2);
    EXPECT_EQ(s.folder(1), 1);
}

TEST(SendRun, MessagesThatCannotBeConvertedStayInTheOutbox) {
    SendStore s;
    s.index({index_record(1, 0x31), index_record(1, 0x32), index_record(1, 0x34), index_record(1, 0x33)});
    OutboxMessage lost;
    lost.to("a@example.org");
    lost.attach_file("C:\\_DAT\\00000009.ATT");
    s.message(0x32, lost);
    OutboxMessage short_of_items;  // announces two attachments, holds one
    short_of_items.to("a@example.org");
    write_text(s.cc("00000008.ATT"), "x");
    short_of_items.attach_file("C:\\_DAT\\00000008.ATT");
    short_of_items.attach = 3;
    s.message(0x34, short_of_items);
    OutboxMessage good;
    good.to("b@example.org");
    s.message(0x33, good);
    Bytes before = s.index_bytes();

    RunResult r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Message file cannot be opened, message 00000031.MSG left in the outbox\n"
              "Attachment C:\\_DAT\\00000009.ATT not found, message 00000032.MSG left in the outbox\n"
              "Attachment item missing, message 00000034.MSG left in the outbox\n"
              "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_files(), std::vector<std::string>{"outgoing.m00"});
    EXPECT_NE(s.spool_text("outgoing.m00").find("<brantok_20_00000033.20240315091502."), std::string::npos);
    Bytes after = before;
    after[4 + 3 * 26] = 0x02;
    EXPECT_EQ(to_hex(s.index_bytes()), to_hex(after));

    // the next run tries them again
    write_text(s.cc("00000009.ATT"), "y");
    r = s.run();
    EXPECT_EQ(r.out, "Message file cannot be opened, message 00000031.MSG left in the outbox\n"
                     "Attachment item missing, message 00000034.MSG left in the outbox\n"
                     "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.folder(1), 2);
}

// A FIFO, a device and a directory are no attachments: the run neither
// waits for a writer nor reads without end, and each message stays in the
// outbox as one whose attachment is missing.
TEST(SendRun, AttachmentThatIsNoRegularFileIsNotFound) {
    SendStore s;
    ASSERT_EQ(::mkfifo(s.cc("pipe.att").c_str(), 0600), 0);
    fs::create_directory(s.cc("folder.att"));
    s.index({index_record(1, 0x31), index_record(1, 0x32), index_record(1, 0x33), index_record(1, 0x34)});
    const std::string paths[] = {s.cc("pipe.att"), "/dev/zero", "C:\\_DAT\\FOLDER.ATT"};
    for (uint32_t i = 0; i < 3; ++i) {
        OutboxMessage m;
        m.to("a@example.org");
        m.attach_file(paths[i]);
        s.message(0x31 + i, m);
    }
    OutboxMessage good;
    good.to("b@example.org");
    s.message(0x34, good);

    RunResult r = s.run_limited();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Attachment " + paths[0] + " not found, message 00000031.MSG left in the outbox\n"
                     "Attachment /dev/zero not found, message 00000032.MSG left in the outbox\n"
                     "Attachment C:\\_DAT\\FOLDER.ATT not found, message 00000033.MSG left in the outbox\n"
                     "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_files(), std::vector<std::string>{"outgoing.m00"});
    EXPECT_EQ(s.folder(0), 1);
    EXPECT_EQ(s.folder(1), 1);
    EXPECT_EQ(s.folder(2), 1);
    EXPECT_EQ(s.folder(3), 2);
}

// A file of /proc tells the length 0 and reads without end: an attachment
// is the bytes its file holds when it is opened, so it goes out empty and
// the run neither writes until the disk is full nor waits.
TEST(SendRun, AnAttachmentIsNoLongerThanItsFileWasWhenOpened) {
    if (!fs::exists("/proc/self/pagemap")) GTEST_SKIP() << "skipped: no /proc/self/pagemap on this host";
    SendStore s;
    s.index({index_record(1, 0x31)});
    OutboxMessage m;
    m.to("a@example.org");
    m.attach_file("/proc/self/pagemap");
    s.message(0x31, m);
    RunResult r = s.run_limited();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Generated 1 outgoing messages.\n");
    std::string sent = s.spool_text("outgoing.m00");
    EXPECT_LT(sent.size(), 4096u);
    EXPECT_NE(sent.find("filename=\"pagemap\""), std::string::npos) << sent;
}

TEST(SendRun, OutboxAndSentFolderTheSame) {
    SendStore s("sentfolder=1\n");
    s.index({index_record(1, 0x21)});
    OutboxMessage m;
    m.to("a@example.org");
    s.message(0x21, m);
    Bytes before = s.index_bytes();
    EXPECT_EQ(s.run().out, "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.run().out, "Generated 1 outgoing messages.\n");
    EXPECT_EQ(s.spool_files(), (std::vector<std::string>{"outgoing.m00", "outgoing.m01"}));
    EXPECT_EQ(s.index_bytes(), before);
}

TEST(SendRun, OtherFoldersAndIndexShapes) {
    OutboxMessage m;
    m.to("a@example.org");
    {
        // other folder numbers from the command line
        SendStore s;
        s.index({index_record(1, 0x21), index_record(7, 0x22)});
        s.message(0x21, m);
        s.message(0x22, m);
        EXPECT_EQ(s.run({"outboxfolder=7", "sentfolder=9"}).out, "Generated 1 outgoing messages.\n");
        EXPECT_EQ(s.folder(0), 1);
        EXPECT_EQ(s.folder(1), 9);
    }
    {
        // the last-number field alone
        SendStore s;
        EXPECT_EQ(s.run().out, "Generated 0 outgoing messages.\n");
        EXPECT_EQ(s.index_bytes(), le32(0x40));
    }
    {
        // no index at all
        SendStore s;
        std::remove(s.cc("inbox.ccm").c_str());
        RunResult r = s.run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Generated 0 outgoing messages.\n");
        EXPECT_FALSE(exists(s.cc("inbox.ccm")));
    }
    {
        // a fragment behind the last whole record is left as it is
        SendStore s;
        Bytes fragment = index_record(1, 0x22);
        fragment.resize(20);
        write_file(s.cc("inbox.ccm"), concat({le32(0x40), index_record(1, 0x21), fragment}));
        s.message(0x21, m);
        s.message(0x22, m);
        Bytes before = s.index_bytes();
        EXPECT_EQ(s.run().out, "Generated 1 outgoing messages.\n");
        Bytes after = before;
        after[4] = 0x02;
        EXPECT_EQ(to_hex(s.index_bytes()), to_hex(after));
    }
}

}  // namespace
