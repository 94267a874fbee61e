// The journal of a spool mailbox: its hash and its bytes, and whole runs
// with the built binary that file a mailbox again, grown, replaced, taken
// away, refiled on purpose, or beside a damaged journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "receive/mailbox_journal.h"
#include "receive/recv_support.h"
#include "util/xxhash64.h"

using namespace testutil;
using namespace recvtest;
namespace fs = std::filesystem;

namespace {

Bytes le64(uint64_t v) {
    return concat({le32(static_cast<uint32_t>(v)), le32(static_cast<uint32_t>(v >> 32))});
}

uint64_t xxh64(const std::string& s, size_t piece) {
    brantok::Xxh64 h;
    for (size_t i = 0; i < s.size(); i += piece) h.update(s.data() + i, std::min(piece, s.size() - i));
    return h.digest();
}

TEST(Xxh64, KnownDigestsFedInAnyPieces) {
    std::string bytes;
    for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>(i);
    bytes += "xyz";
    const struct {
        std::string text;
        uint64_t digest;
    } cases[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"a", 0xD24EC4F1A98C6E5BULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {"0123456789abcdef0123456789abcdef0", 0xE87684F08D6D0816ULL},
        {bytes, 0xE921A1B45BD779F8ULL},
    };
    for (const auto& c : cases)
        for (size_t piece : {1, 7, 32, 100, 4096}) EXPECT_EQ(xxh64(c.text, piece), c.digest) << c.text.size() << "/" << piece;
}

TEST(MailboxJournal, BytesAndDamage) {
    brantok::MailboxJournal j;
    j.filed_length = 0x1B;
    j.filed_hash = 0x1122334455667788ULL;
    j.ends_in_message = true;
    j.read_length = 0x140;
    j.read_hash = 0x0102030405060708ULL;
    j.filed_after = 2;
    j.numbers = {0x21, 0x10022};
    std::string bytes = brantok::encode_journal(j);
    Bytes head = concat({Bytes{'B', 'R', 'T', 'K', 'J', 'R', 'N', 'L'}, hex("01 00 01 00"),
                         hex("1B 00 00 00 00 00 00 00 88 77 66 55 44 33 22 11"),
                         hex("40 01 00 00 00 00 00 00 08 07 06 05 04 03 02 01"), hex("02 00 00 00 02 00 00 00"),
                         hex("21 00 00 00 22 00 01 00")});
    ASSERT_EQ(bytes.size(), head.size() + 8);
    EXPECT_EQ(to_hex(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size()))), to_hex(head));
    brantok::Xxh64 check;
    check.update(bytes.data(), head.size());
    EXPECT_EQ(to_hex(Bytes(bytes.end() - 8, bytes.end())), to_hex(le64(check.digest())));
    EXPECT_EQ(brantok::decode_journal(bytes), j);
    EXPECT_EQ(brantok::decode_journal(brantok::encode_journal(brantok::MailboxJournal{})), brantok::MailboxJournal{});

    // any byte of the first state changed, or a byte short, another
    // version: no journal
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_FALSE(brantok::decode_journal(damaged)) << at;
    }
    EXPECT_FALSE(brantok::decode_journal(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(brantok::decode_journal(""));
    // states appended: the last whole one holds, a record cut short (or
    // damaged) behind it is passed over
    brantok::MailboxJournal later = j;
    later.filed_after = 7;
    later.numbers = {0x30};
    std::string next = brantok::encode_journal(later);
    EXPECT_EQ(brantok::decode_journal(bytes + next), later);
    EXPECT_EQ(brantok::decode_journal(bytes + next.substr(0, next.size() - 1)), j);
    EXPECT_EQ(brantok::decode_journal(bytes + '\0'), j);
    std::string damaged = next;
    damaged[44] = 8;
    EXPECT_EQ(brantok::decode_journal(bytes + damaged + next), j);
    EXPECT_EQ(brantok::journal_name("incoming.mai"), "incoming.jma");
    EXPECT_EQ(brantok::journal_name("incoming.nws"), "incoming.jnw");
}

std::string message(const std::string& subject) {
    return lines({"From: ann@example.net", "Subject: " + subject, "", "text of " + subject});
}

// The subjects of the filed messages, in the order of their records.
std::vector<std::string> filed(const Store& s) {
    std::vector<std::string> subjects;
    for (const Record& r : records(s.index()))
        if (r.folder == 0) subjects.push_back(parse(s.msg(r.fileref)).subject);
    return subjects;
}

std::string count_line(int n) {
    return "\nThreaded " + std::to_string(n) + " incoming email messages.\n";
}

// What the journal of a mailbox filed whole holds.
brantok::MailboxJournal whole(const std::string& mailbox, bool in_message = false, bool in_line = false) {
    brantok::MailboxJournal j;
    j.filed_length = j.read_length = mailbox.size();
    j.filed_hash = j.read_hash = xxh64(mailbox, mailbox.size() + 1);
    j.ends_in_message = in_message;
    j.ends_in_line = in_line;
    return j;
}

brantok::MailboxJournal journal_of(const Store& s) {
    std::optional<brantok::MailboxJournal> j = brantok::decode_journal(read_text(s.spool() + "incoming.jma"));
    EXPECT_TRUE(j);
    return j ? *j : brantok::MailboxJournal{};
}

TEST(JournalRun, RerunGrownReplacedAndTakenAway) {
    Store s;
    std::string box = mailbox({message("one"), message("two")});
    s.mail(box);
    ASSERT_EQ(s.run({"recvmail"}).out, count_line(2));
    EXPECT_EQ(journal_of(s), whole(box));
    // the same mailbox again: nothing
    RunResult again = s.run({"recvmail"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, count_line(0));
    EXPECT_EQ(read_text(s.spool() + "incoming.mai"), box);  // only read
    // grown: its new messages
    box += mailbox({message("three")});
    s.mail(box);
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(1));
    EXPECT_EQ(journal_of(s), whole(box));
    // replaced by another of the same length, or a shorter one: filed whole
    std::string other = mailbox({message("uno"), message("dos"), message("cinco")});
    ASSERT_EQ(other.size(), box.size());
    s.mail(other);
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(3));
    s.mail(mailbox({message("uno")}));
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(1));
    EXPECT_EQ(filed(s), (std::vector<std::string>{"one", "two", "three", "uno", "dos", "cinco", "uno"}));
    // taken away: the journal goes, and a mailbox that begins as the old
    // one did is another one
    fs::remove(s.spool() + "incoming.mai");
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(0));
    EXPECT_EQ(list_dir(s.spool()), std::vector<std::string>{});
    s.mail(mailbox({message("uno"), message("cuatro")}));
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(2));
    // the news mailbox has a journal of its own
    s.news(mailbox({message("news")}));
    EXPECT_NE(s.run({"recvnews"}).out.find("Threaded 1 incoming newsgroup messages."), std::string::npos);
    EXPECT_NE(s.run({"recvnews"}).out.find("Threaded 0 incoming newsgroup messages."), std::string::npos);
    EXPECT_EQ(list_dir(s.spool()),
              (std::vector<std::string>{"incoming.jma", "incoming.jnw", "incoming.mai", "incoming.nws"}));
}

// A mailbox whose end the import filed inside a message, or inside a
// line, grows as one that was read whole: the rest of that message up to
// its closing marker is not filed again, and bytes that go on a line are
// no marker.
TEST(JournalRun, AMailboxEndingInsideAMessageOrALineGrowsAsItWouldBeRead) {
    Store s;
    std::string box = M + message("open");
    s.mail(box);
    ASSERT_EQ(s.run({"recvmail"}).out, count_line(1));
    EXPECT_EQ(journal_of(s), whole(box, true));
    box += "the rest of it\n" + M + mailbox({message("next")});
    s.mail(box);
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(1));
    EXPECT_EQ(journal_of(s), whole(box));

    box += "a line without its end";
    s.mail(box);
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(0));
    EXPECT_EQ(journal_of(s), whole(box, false, true));
    box += "\x01\x01\x01\x01 goes on\n" + mailbox({message("last")});
    s.mail(box);
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(1));
    EXPECT_EQ(filed(s), (std::vector<std::string>{"open", "next", "last"}));
}

TEST(JournalRun, RefileAndADamagedJournal) {
    Store s;
    std::string box = mailbox({message("one"), message("two")});
    s.mail(box);
    ASSERT_EQ(s.run({"recvmail"}).out, count_line(2));
    // on purpose: filed whole again, and remembered
    EXPECT_EQ(s.run({"recvmail", "refile=1"}).out, count_line(2));
    EXPECT_EQ(s.run({"recvmail"}).out, count_line(0));
    // a damaged journal ends the run before anything is filed
    std::string bytes = read_text(s.spool() + "incoming.jma");
    bytes[20] = static_cast<char>(bytes[20] ^ 1);
    write_text(s.spool() + "incoming.jma", bytes);
    const Bytes index = s.index();
    RunResult r = s.run({"recvmail"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, s.spool() + "incoming.jma is damaged: give refile=1 to file " + s.spool() +
                         "incoming.mai whole. Aborting");
    EXPECT_EQ(s.index(), index);
    EXPECT_EQ(s.run({"recvmail", "refile=1"}).out, count_line(2));
    EXPECT_EQ(filed(s), (std::vector<std::string>{"one", "two", "one", "two", "one", "two"}));
}

}  // namespace

// A run killed while it wrote a batch of records: the journal names the
// batch's messages, the index holds the first one's folder entry and a
// piece of its own record. The next run counts that message filed (and
// gives it its own record), and files the other two again.
TEST(JournalRun, AKilledRunsBatchIsSettledAgainstTheIndex) {
    Store s({{3, "Friends"}});
    std::string box = mailbox({lines({"From: ann@example.net", "Newsgroups: Friends", "Subject: one", "", "1"}),
                               message("two"), message("three")});
    s.mail(box);
    ASSERT_EQ(s.run({"recvmail"}).out, count_line(3));
    std::vector<Record> done = records(s.index());
    ASSERT_EQ(done.size(), 4u);
    ASSERT_EQ(done[0].folder, 3);
    const uint32_t one = done[0].message_number, two = done[2].fileref, three = done[3].fileref;

    Bytes index = s.index();
    index.resize(4 + 26 + 13);  // the folder entry, half of the own record
    write_file(s.cc() + "inbox.ccm", index);
    brantok::MailboxJournal killed;
    killed.filed_hash = xxh64("", 1);
    killed.read_length = box.size();
    killed.read_hash = xxh64(box, box.size());
    killed.numbers = {one, two, three};
    write_text(s.spool() + "incoming.jma", brantok::encode_journal(killed));

    EXPECT_EQ(s.run({"recvmail"}).out, count_line(2));
    std::vector<Record> now = records(s.index());
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(to_hex(now[0].raw), to_hex(done[0].raw));
    EXPECT_EQ(to_hex(now[1].raw), to_hex(done[1].raw));  // its own record, as it was to be
    EXPECT_EQ(filed(s), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_GT(now[2].fileref, three);  // the killed run's files are left to check
    EXPECT_EQ(journal_of(s), whole(box));
}
