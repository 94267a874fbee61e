// Folder choice of imported messages: the exact and the substring newsgroup
// matches, and the user's rules in "brantok.fld".
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "receive/folder_choice.h"
#include "receive/recv_support.h"
#include "store/store.h"

using namespace brantok;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

// The folder table, in table order.
std::vector<brantok::Folder> folders(const std::vector<std::pair<std::string, int16_t>>& table) {
    std::vector<brantok::Folder> f;
    for (const auto& [name, number] : table) f.push_back(brantok::Folder{number, name});
    return f;
}

// The current directory is a fresh one while a test runs.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override { fs::current_path(old_cwd); }
    TempDir dir;
    fs::path old_cwd;
};

TEST(Folder, ExactMatchNeedsTheWholeNameInItsCase) {
    struct {
        const char* group;
        int want;
    } cases[] = {
        {"comp.lang", 3}, {"misc", 4},   {"Comp.lang", 0}, {"comp", 0},
        {"comp.lang.c", 0}, {"comp.lang ", 0}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder_named(folders({{"comp.lang", 3}, {"misc", 4}, {"", 9}}), c.group), c.want)
            << "\"" << c.group << "\"";
}

TEST(Folder, ExactMatchTakesFirstEqualName) {
    EXPECT_EQ(folder_named(folders({{"misc", 3}, {"misc", 8}}), "misc"), 3);
}

TEST(Folder, SubstringMatch) {
    struct {
        std::vector<std::pair<std::string, int16_t>> table;
        const char* text;
        int want;
    } cases[] = {
        // every folder is tried: the last name in table order that occurs wins
        {{{"comp", 3}, {"comp.lang", 4}}, "comp.lang.c", 4},
        {{{"comp.lang", 4}, {"comp", 3}}, "comp.lang.c", 3},
        {{{"comp", 3}}, "news@comp.example", 3},
        // with case
        {{{"Comp", 3}}, "comp.lang", 0},
        // a folder without a name is in every text, so it is never taken
        {{{"", 3}}, "comp.lang", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_inside(folders(c.table), c.text), c.want) << c.text;
}

// The exact match on the last newsgroup of a mail or news import, the
// substring match only in a news import and never over a folder chosen
// before: the first address item (From, then the newsgroups) that names a
// folder decides.
TEST(Folder, NewsgroupMatchesInAnImport) {
    using recvtest::lines;
    const std::vector<std::pair<int, std::string>> table = {{3, "comp"}, {6, "smith"}, {7, "comp.lang"}};
    struct {
        std::vector<std::string> header;
        int mail, news;
    } cases[] = {
        {{"Newsgroups: misc, comp.lang"}, 7, 7},
        {{"Newsgroups: comp.lang, misc"}, 0, 7},  // the substring match: the last folder that occurs
        {{"From: Ann Smith <smith@example.org>", "Newsgroups: comp.lang.c"}, 0, 6},
        {{"From: Ann <smith@example.org>", "Newsgroups: comp.lang"}, 7, 7},  // the exact match comes first
        {{"To: comp@example.org", "Newsgroups: misc"}, 0, 3},  // To is the newsgroup slot of news
        {{"Newsgroups: Comp"}, 0, 0},
    };
    for (const auto& c : cases) {
        recvtest::Store s(table);
        std::vector<std::string> l = {"Date: Fri, 15 Mar 1996 14:30:05 GMT"};
        l.insert(l.end(), c.header.begin(), c.header.end());
        l.insert(l.end(), {"", "b"});
        s.mail(recvtest::mailbox({lines(l)}));
        s.news(recvtest::mailbox({lines(l)}));
        ASSERT_EQ(s.run({"recvmail", "recvnews"}).status, 0);
        auto recs = recvtest::records(s.index());
        ASSERT_GE(recs.size(), 2u);
        EXPECT_EQ(recs[0].folder, c.mail) << c.header.back();
        EXPECT_EQ(recs[recs.size() - (c.news ? 2 : 1)].folder, c.news) << c.header.back();
    }
}

// A message as the rules see it.
struct Message {
    std::vector<std::string> from, to, cc;
    std::optional<std::string> subject;
};

struct RuleCase {
    const char* name;
    std::string rules;
    Message msg;
    int want;
};

TEST_F(InTempDir, RulesFile) {
    const Message smith_urgent{{"Ann Smith <as@example.org>"}, {"me@example.org"}, {}, "urgent"};
    const Message jones_urgent{{"jones@example.org"}, {"me@example.org"}, {}, "Re: Urgent!"};
    const Message jones_other{{"jones@example.org"}, {"me@example.org"}, {}, "lunch"};
    const std::string two_rules = "From:, smith, Friends\nSubject:, urgent, Work\n";
    const std::vector<RuleCase> cases = {
        {"first matching rule decides", two_rules, smith_urgent, 5},
        {"later rule when the first fails", two_rules, jones_urgent, 6},
        {"no rule matches", two_rules, jones_other, 0},
        {"every From address is searched", "From:, smith, Friends\n",
         {{"jones@example.org", "SMITH@example.org"}, {}, {}, "x"}, 5},
        {"To addresses", "To:, Lists@, Work\n", {{"a@b"}, {"x@y", "lists@example.org"}, {}, "x"}, 6},
        {"no Subject field never matches", "Subject:, urgent, Work\n", {{"a@b"}, {}, {}, {}}, 0},
        {"upper-case text matches a lower-case pattern", "Subject:, urgent, Work\n",
         {{"a@b"}, {}, {}, "URGENT"}, 6},
        {"white space, case of field and folder, CR LF",
         "  SUBJECT: \t,  urgent\t ,\t work  \r\n", jones_urgent, 6},
        {"the folder is the rest of the line", "Subject:, urgent, Work, or else\n", jones_urgent, 6},
        {"first folder that begins the folder part", "Subject:, urgent, Workshop\n", jones_urgent, 6},
        {"the folder part must hold the whole name", "Subject:, urgent, Wor\n", jones_urgent, 0},
        {"lines with fewer than two commas are passed over",
         "# my rules\n\nFrom smith Friends\nSubject, urgent\nSubject:, urgent, Work\n", jones_urgent, 6},
        {"field without its colon ends the rules",
         "From, smith, Friends\nSubject:, urgent, Work\n", smith_urgent, 0},
        {"unknown folder ends the rules", "From:, smith, Nowhere\nSubject:, urgent, Work\n",
         smith_urgent, 0},
        {"empty pattern never matches, next rule tried", "From:, , Friends\nSubject:, urgent, Work\n",
         smith_urgent, 6},
        {"cc: is accepted and never matches", "cc:, smith, Friends\nSubject:, urgent, Work\n",
         {{"a@b"}, {}, {"smith@example.org"}, "urgent"}, 6},
        {"Newsgroups: and Date: never match",
         "Newsgroups:, smith, Friends\nDate:, smith, Friends\nbcc:, x, Friends\n", smith_urgent, 0},
        {"a Ctrl-Z with text behind it is dropped", "Subject:, nothing, Work\n\x1a" "Subject:, urgent, Work\n",
         jones_urgent, 6},
        {"trailing Ctrl-Z bytes end the file", "Subject:, nothing, Work\n\x1a\x1a", jones_urgent, 0},
        // 999 characters make one line; the rest of the physical line is the
        // next: here a rule of its own
        {"long line read in pieces", std::string(999, 'x') + "Subject:, urgent, Work\n", jones_urgent, 6},
        {"long line with commas stays inside the buffer",
         std::string(1500, ',') + "\n" + std::string(3000, 'y') + ",,\nSubject:, urgent, Work\n",
         jones_urgent, 0},
    };
    for (const auto& c : cases) {
        auto table = folders({{"Friends", 5}, {"Work", 6}, {"Workshop", 7}, {"", 9}});
        write_text(dir / "brantok.fld", c.rules);
        brantok::Env env = test_env();
        std::vector<FolderRule> rules = read_folder_rules("brantok.fld", table, env);
        EXPECT_EQ(folder_by_rules(rules, c.msg.from, c.msg.to, c.msg.subject), c.want) << c.name;
    }
}

TEST_F(InTempDir, RulesFileName) {
    auto table = folders({{"Work", 6}});
    const std::vector<std::string> from = {"a@b"};
    const std::optional<std::string> subject = "urgent";
    brantok::Env env = test_env();
    auto chosen = [&] { return folder_by_rules(read_folder_rules("brantok.fld", table, env), from, {}, subject); };

    // the name matches without regard to case
    write_text(dir / "BRANTOK.FLD", "Subject:, urgent, Work\n");
    EXPECT_EQ(chosen(), 6);

    // only the current directory counts, not the cc:Mail or spool directory
    fs::remove(dir / "BRANTOK.FLD");
    fs::create_directories(dir / "cc");
    write_text(dir / "cc/brantok.fld", "Subject:, urgent, Work\n");
    EXPECT_EQ(chosen(), 0);

    // a rules file that cannot be opened: no folder, no message
    write_text(dir / "brantok.fld", "Subject:, urgent, Work\n");
    env.faults().fail_at(DosOp::Open, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(chosen(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The rules file is read once per import, when the first message needs it,
// and never when every message has its folder from its newsgroups.
TEST(Folder, RulesFileIsReadOnceAndOnlyWhenNeeded) {
    const std::vector<std::pair<int, std::string>> table = {{3, "comp.lang"}, {6, "Work"}};
    auto opens = [&](const std::string& newsgroups, const std::string& rules) {
        recvtest::Store s(table);
        if (!rules.empty()) s.rules(rules);
        std::string m = recvtest::lines({"Date: Fri, 15 Mar 1996 14:30:05 GMT", "Subject: urgent",
                                         "Newsgroups: " + newsgroups, "", "b"});
        s.mail(recvtest::mailbox({m, m, m}));
        long n = -1;
        RunResult r = run_inprocess(s.dir.path(), {"recvmail"}, {}, [&](Host& h) { n = h.env.faults().count(DosOp::Open); });
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        int want = newsgroups == "comp.lang" ? 3 : rules.empty() ? 0 : 6;
        auto recs = recvtest::records(s.index());
        EXPECT_EQ(recs.size(), want ? 6u : 3u);
        for (size_t i = 0; i < recs.size(); i += want ? 2 : 1) EXPECT_EQ(recs[i].folder, want) << i;
        return n;
    };
    long chosen_by_newsgroups = opens("comp.lang", "Subject:, urgent, Work\n");
    EXPECT_EQ(opens("comp.lang", ""), chosen_by_newsgroups);
    // three messages that need the rules: one open more
    EXPECT_EQ(opens("misc", "Subject:, urgent, Work\n"), chosen_by_newsgroups + 1);
    EXPECT_EQ(opens("misc", ""), chosen_by_newsgroups + 1);
}

// A rules file of more than 1 MiB ends the run with its message before a
// message is filed by a rule it did not read (a read that fails is in the
// sweep of failing reads).
TEST(Folder, ARulesFileTooLargeEndsTheRun) {
    auto run = [](const std::string& rules) {
        recvtest::Store s({{6, "Work"}});
        s.rules(rules);
        s.mail(recvtest::mailbox({recvtest::lines({"Date: Fri, 15 Mar 1996 14:30:05 GMT", "Subject: urgent", "", "b"})}));
        RunResult r = run_inprocess(s.dir.path(), {"recvmail"});
        return std::make_pair(r, recvtest::records(s.index()).size());
    };
    std::string rule = "Subject:, urgent, Work\n";
    std::string big;
    while (big.size() <= brantok::kMaxRulesFile) big += rule;
    auto [too_large, filed] = run(big);
    EXPECT_EQ(too_large.status, 255);
    EXPECT_NE(too_large.out.find("brantok.fld is larger than 1 MiB. Aborting"), std::string::npos) << too_large.out;
    EXPECT_EQ(filed, 0u);
    // the largest file read is read whole
    big.resize(brantok::kMaxRulesFile - brantok::kMaxRulesFile % rule.size());
    EXPECT_EQ(run(big).first.status, 0);
}

}  // namespace

namespace {

// An incoming message is never filed into the outbox, whichever rule
// names it: the next send would mail it out from the user's own address.
// It is filed without a folder, and the trace under verbose=1 says why.
TEST(Folder, TheOutboxIsNeverChosen) {
    struct Case {
        const char* name;
        bool news;
        std::string newsgroups;  // the Newsgroups field, or none
        std::string from;
        std::string rules;
        std::string cfg;  // more settings
        int want;         // the folder of the message's first record, 0: none
    };
    const std::string rules = "Subject:, relay, Outbox\n";
    const std::vector<Case> cases = {
        {"exact newsgroup", false, "Outbox", "a@b", "", "", 0},
        {"newsgroup substring of a news import", true, "", "x@Outbox.example", "", "", 0},
        {"a rules line", false, "", "a@b", rules, "", 0},
        {"no later rule chooses once the outbox is refused", false, "Outbox", "a@b",
         "Subject:, relay, Work\n", "", 0},
        {"another outboxfolder: folder 1 is an ordinary folder", false, "Outbox", "a@b", "", "outboxfolder=6\n", 1},
        {"another outboxfolder refused by a rule", false, "", "a@b", "Subject:, relay, Work\n",
         "outboxfolder=6\n", 0},
        {"another folder is still chosen", false, "Work", "a@b", "", "", 6},
    };
    for (const Case& c : cases) {
        recvtest::Store s({{1, "Outbox"}, {2, "Sent"}, {6, "Work"}}, 0, "verbose=1\n" + c.cfg);
        std::vector<std::string> head = {"Date: Fri, 15 Mar 1996 14:30:05 GMT", "From: " + c.from,
                                         "Subject: relay this"};
        if (!c.newsgroups.empty()) head.push_back("Newsgroups: " + c.newsgroups);
        head.push_back("");
        head.push_back("To: victim@example.org");
        std::string box = recvtest::mailbox({recvtest::lines(head)});
        if (c.news) s.news(box); else s.mail(box);
        if (!c.rules.empty()) s.rules(c.rules);
        RunResult r = s.run({c.news ? "recvnews" : "recvmail"});
        ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
        auto recs = recvtest::records(s.index());
        if (c.want == 0) {
            ASSERT_EQ(recs.size(), 1u) << c.name;
            EXPECT_EQ(recs[0].folder, 0) << c.name;
        } else {
            ASSERT_EQ(recs.size(), 2u) << c.name;
            EXPECT_EQ(recs[0].folder, c.want) << c.name;
        }
        bool refused = c.want == 0;
        std::string trace = c.cfg.empty() ? "FOLDER Outbox is the outbox: filed without a folder\n"
                                          : "FOLDER Work is the outbox: filed without a folder\n";
        EXPECT_EQ(r.out.find(trace) != std::string::npos, refused) << c.name << r.out;
        // without verbose=1 there is no trace
        if (!refused) continue;
        recvtest::Store q({{1, "Outbox"}, {2, "Sent"}, {6, "Work"}}, 0, c.cfg);
        if (c.news) q.news(box); else q.mail(box);
        if (!c.rules.empty()) q.rules(c.rules);
        RunResult quiet = q.run({c.news ? "recvnews" : "recvmail"});
        EXPECT_EQ(quiet.out.find("FOLDER"), std::string::npos) << c.name;
        EXPECT_EQ(recvtest::records(q.index()).size(), 1u) << c.name;
    }
}

}  // namespace
