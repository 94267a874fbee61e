// Header capture: address fields split into their lists, the address items
// written from them, the bounds on header texts, the folder that the
// newsgroups and the rules choose, and the trace lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receive/address_list.h"
#include "receive/recv_support.h"
#include "support/store_bytes.h"

using namespace testutil;
using namespace recvtest;

namespace {

const std::string kDated = "Date: Fri, 15 Mar 1996 14:30:05 GMT";

TEST(SplitAddresses, AtCommasOutsideQuotes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V want;
    } cases[] = {
        {"a, b,c", {"a", "b", "c"}},
        {"\"Doe, John\" <j@x>, k@x", {"\"Doe, John\" <j@x>", "k@x"}},
        {"O'Brien <o@x>, p@x", {"O'Brien <o@x>, p@x"}},
        {"\"it's\" <a@x>, b@x", {"\"it's\" <a@x>, b@x"}},  // each flag switches on its own
        {"'a, b', c", {"'a, b'", "c"}},
        {",,", {"", "", ""}},
        {" x , ", {"x", ""}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(brantok::split_addresses(c.text), c.want) << c.text;
}

TEST(AddressList, KeepsOrderAndItsBound) {
    using V = std::vector<std::string>;
    brantok::AddressList l;
    // a field that occurs again adds to the same list
    for (const char* a : {"d", "e", "f"}) l.add(a);
    EXPECT_EQ(l.entries(), (V{"d", "e", "f"}));
    l.clear();
    EXPECT_TRUE(l.entries().empty());
    // each entry costs its text and 16 bytes: a list takes 65536 bytes
    // (an address longer than an item holds is cut to it, never dropped)
    EXPECT_TRUE(l.add(std::string(32766 + 100, 'w')));  // 32782 bytes
    std::string big(65536 - 32782 - 16 - 20, 'x');
    EXPECT_TRUE(l.add(big));
    EXPECT_FALSE(l.add(std::string(5, 'y')));   // 21 bytes: 65541 would be too many
    EXPECT_TRUE(l.add(std::string(4, 'z')));    // 20 bytes: exactly the bound
    EXPECT_FALSE(l.add(""));                    // 16 bytes more: dropped
    EXPECT_EQ(l.entries(), (V{std::string(32766, 'w'), big, "zzzz"}));
    l.clear();
    l.add(std::string(5, 'y'));   // a cleared list starts again
    EXPECT_EQ(l.entries(), (V{"yyyyy"}));
}

TEST(AddressItems, EmptyEntriesAndLaterSendersAreNotWritten) {
    using A = std::vector<std::pair<uint32_t, std::string>>;
    struct Case {
        std::vector<std::string> header;
        A want;
    } cases[] = {
        {{"From: first@x, second@x", "To: t@x"}, {{34, "first@x"}, {97, "t@x"}}},
        {{"From: , a@x", "To: t@x"}, {{97, "t@x"}}},  // the first sender is empty
        {{"To: ,,", "cc: c@x,,"}, {{10, "c@x"}}},
        {{"Subject:   ", "To:"}, {}},
    };
    for (const Case& c : cases) {
        Store s;
        std::vector<std::string> l = {kDated};
        l.insert(l.end(), c.header.begin(), c.header.end());
        l.insert(l.end(), {"", "b"});
        s.mail(mailbox({lines(l)}));
        ASSERT_EQ(s.run({"recvmail"}).status, 0);
        Message m = parse(s.msg(1));
        ASSERT_TRUE(m.whole) << c.header[0];
        EXPECT_EQ(m.addresses(), c.want) << c.header[0];
        EXPECT_EQ(m.header_count(), c.want.size()) << c.header[0];
        EXPECT_EQ(m.subject, "");
        EXPECT_EQ(m.subject_len, 1);
    }
}

// Header texts are bounded: a subject or an address never grows beyond
// what its 16-bit length field can tell, and each address list takes a
// bounded amount of text.
TEST(AddressItems, HeaderTextsAreBounded) {
    Store s;
    std::vector<std::string> l = {kDated, "Subject: " + std::string(900, 's')};
    for (int i = 0; i < 40; ++i) l.push_back(" " + std::string(900, static_cast<char>('a' + i % 26)));
    l.push_back("From: " + std::string(500, 'f'));
    for (int i = 0; i < 80; ++i) l.push_back("\t" + std::string(500, 'f'));
    int n = 0;
    for (int field = 0; field < 4; ++field) {
        char first[32];
        std::snprintf(first, sizeof first, "To: u%05d@example.org", n++);
        l.push_back(first);
        for (int line = 0; line < 100; ++line) {
            std::string more;
            for (int k = 0; k < 10; ++k) {
                char a[32];
                std::snprintf(a, sizeof a, ", u%05d@example.org", n++);
                more += a;
            }
            l.push_back(" " + more);
        }
    }
    l.insert(l.end(), {"", "b"});
    s.mail(mailbox({lines(l)}));
    RunResult r = s.run({"recvmail"});
    ASSERT_EQ(r.status, 0) << r.err;
    Message m = parse(s.msg(1));
    ASSERT_TRUE(m.whole);
    EXPECT_EQ(m.subject_len, 32767);
    EXPECT_EQ(m.subject.size(), 32766u);
    EXPECT_EQ(m.subject.substr(0, 902), std::string(900, 's') + " a");  // unfolded with one blank
    auto a = m.addresses();
    ASSERT_FALSE(a.empty());
    std::string from = std::string(500, 'f');
    for (int i = 0; i < 80; ++i) from += " " + std::string(500, 'f');
    EXPECT_EQ(a[0], (std::pair<uint32_t, std::string>{34, from.substr(0, 32766)}));
    EXPECT_EQ(m.items[0].length, 32767u + 14);
    // each To address costs its 18 characters and 16 more: 1927 fit
    ASSERT_EQ(a.size(), 1u + 1927u);
    EXPECT_EQ(a[1].second, "u00000@example.org");
    EXPECT_EQ(a[1927].second, "u01926@example.org");
    EXPECT_EQ(m.header_count(), 1928);
    // a message file this long is written in blocks, its header last
    EXPECT_GT(s.msg(1).size(), 128u * 1024);
    EXPECT_EQ(m.size_field(), s.msg(1).size() + 255);
    EXPECT_EQ(m.header.at(0), 0x01);
}

// The exact newsgroup match while the header is read, the substring match
// of a news import while the items are written, and the rules file when the
// message closes; with verbose 1 every trace line.
TEST(Filing, FolderChoiceAndTraceLines) {
    Store s({{1, "Outbox"}, {2, "Sent"}, {3, "comp.sys.palmtops"}, {4, "Friends"}}, 0x20, "verbose=1\n");
    s.rules("this line is no rule\nFrom:, smith, Friends\n");
    s.mail(mailbox({lines({kDated, "From: John Smith <js@x>", "", "m1"}),
                    lines({kDated, "From: other@x", "Newsgroups: a.b, comp.sys.palmtops", "", "m2"}),
                    lines({kDated, "From: other@x", "", "m3"})}));
    s.news(mailbox({lines({kDated, "From: other@x", "Newsgroups: comp.sys.palmtops.hp", "", "n1"})}));
    RunResult r = s.run({"recvmail", "recvnews"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const RecordDate date = {15, 3, 1996, 14, 30, 5};
    auto folder_entry = [&](int16_t folder, uint32_t msg, uint32_t n) { return index_record_bytes(folder, msg, n, date); };
    auto own_record = [&](uint32_t has_entry, uint32_t msg) { return index_record_bytes(0, has_entry, msg, date); };
    // message numbers 0x21, 0x23, 0x25 (each folder entry takes a number),
    // then 0x26 for the news message
    EXPECT_EQ(to_hex(s.index()), to_hex(concat({le32(0x27),
                                                folder_entry(4, 0x21, 0x21), own_record(1, 0x21),
                                                folder_entry(3, 0x23, 0x23), own_record(1, 0x23),
                                                own_record(0, 0x25),
                                                folder_entry(3, 0x26, 0x26), own_record(1, 0x26)})));
    for (uint32_t n : {0x21u, 0x23u, 0x25u, 0x26u}) EXPECT_TRUE(parse(s.msg(n)).whole) << n;

    std::string corrected = "Corrected date/time: yr:1996 Month:3 Day:15 Hour:14 Min:30 Sec:5\n";
    EXPECT_EQ(r.out, corrected + "ADDR: John Smith <js@x> type =From:\nFOLDER: 4\n" +
                         corrected + "ADDR: other@x type =From:\nADDR: a.b type =Newsgroups:\n"
                                     "ADDR: comp.sys.palmtops type =Newsgroups:\nFOLDER: 3\n" +
                         corrected + "ADDR: other@x type =From:\nFOLDER: 0\n" +
                         "\nThreaded 3 incoming email messages.\n" + corrected +
                         "ADDR: other@x type =From:\nADDR: comp.sys.palmtops.hp type =To:\nFOLDER: 3\n"
                         "\nThreaded 1 incoming newsgroup messages.\n");
}

}  // namespace
