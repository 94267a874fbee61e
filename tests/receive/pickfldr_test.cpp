// Folder choice of imported messages: the exact and the substring newsgroup
// matches, and the user's rules in "brantok.fld".
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "frame/globals.h"
#include "receive/pickfldr.h"
#include "support/testutil.h"

using namespace brantok;
using namespace testutil;
namespace fs = std::filesystem;

namespace {

class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        reset_globals();
        old_cwd = fs::current_path();
        fs::current_path(dir.path());
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        dos_reset_faults();
        reset_globals();
    }
    // The folder table, in table order.
    static void folders(const std::vector<std::pair<std::string, int16_t>>& table) {
        NumFolders = static_cast<int>(table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            FolderList[i] = table[i].first;
            FolderIndex[i] = table[i].second;
        }
    }
    TempDir dir;
    fs::path old_cwd;
};

TEST_F(Folder, ExactMatchNeedsTheWholeNameInItsCase) {
    struct {
        const char* group;
        int want;
    } cases[] = {
        {"comp.lang", 3}, {"misc", 4},   {"Comp.lang", 0}, {"comp", 0},
        {"comp.lang.c", 0}, {"comp.lang ", 0}, {"", 0},
    };
    for (int is_news = 0; is_news <= 1; ++is_news) {
        for (const auto& c : cases) {
            folders({{"comp.lang", 3}, {"misc", 4}, {"", 9}});
            news = is_news;
            curfolder = 0;
            MatchNewsgroupExact(c.group);
            EXPECT_EQ(curfolder, c.want) << "\"" << c.group << "\" news " << is_news;
        }
    }
}

TEST_F(Folder, ExactMatchTakesFirstEqualNameAndKeepsAnEarlierChoice) {
    folders({{"misc", 3}, {"misc", 8}});
    MatchNewsgroupExact("misc");
    EXPECT_EQ(curfolder, 3);

    curfolder = 5;
    MatchNewsgroupExact("misc");
    EXPECT_EQ(curfolder, 5);
}

TEST_F(Folder, SubstringMatchOfNewsImport) {
    struct {
        std::vector<std::pair<std::string, int16_t>> table;
        int is_news;
        int before;
        const char* text;
        int want;
    } cases[] = {
        // every folder is tried: the last name in table order that occurs wins
        {{{"comp", 3}, {"comp.lang", 4}}, 1, 0, "comp.lang.c", 4},
        {{{"comp.lang", 4}, {"comp", 3}}, 1, 0, "comp.lang.c", 3},
        {{{"comp", 3}}, 1, 0, "news@comp.example", 3},
        // with case; never in a mail import; never over a folder already chosen
        {{{"Comp", 3}}, 1, 0, "comp.lang", 0},
        {{{"comp", 3}}, 0, 0, "comp.lang", 0},
        {{{"comp", 3}}, 1, 7, "comp.lang", 7},
        // a folder without a name is in every text, so it is never taken
        {{{"", 3}}, 1, 0, "comp.lang", 0},
    };
    for (const auto& c : cases) {
        folders(c.table);
        news = c.is_news;
        curfolder = c.before;
        MatchNewsgroupSubstring(c.text);
        EXPECT_EQ(curfolder, c.want) << c.text << " news " << c.is_news;
    }
}

TEST_F(Folder, SenderAddressChoosesBeforeNewsgroups) {
    // The address items of a news import reach the match in the order
    // From, newsgroups, ...: the first one that names a folder decides.
    folders({{"comp", 3}, {"smith", 6}});
    news = 1;
    for (const char* t : {"Ann Smith <smith@example.org>", "comp.lang.c", "misc"})
        MatchNewsgroupSubstring(t);
    EXPECT_EQ(curfolder, 6);
}

// A message as the rules see it.
struct Message {
    std::vector<std::string> from, to, cc;
    std::optional<std::string> subject;
};

void set_message(const Message& m) {
    for (int which = 0; which < 5; ++which) destroylist(which);
    for (const auto& a : m.from) addlist(FROM, a.c_str());
    for (const auto& a : m.to) addlist(TO, a.c_str());
    for (const auto& a : m.cc) addlist(CC, a.c_str());
    hdrstr[SUBJ] = m.subject;
}

struct RuleCase {
    const char* name;
    std::string rules;
    Message msg;
    int want;
};

TEST_F(Folder, RulesFile) {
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
        {"Ctrl-Z ends the file", "Subject:, nothing, Work\n\x1a" "Subject:, urgent, Work\n",
         jones_urgent, 0},
        // 999 characters make one line; the rest of the physical line is the
        // next: here a rule of its own
        {"long line read in pieces", std::string(999, 'x') + "Subject:, urgent, Work\n", jones_urgent, 6},
        {"long line with commas stays inside the buffer",
         std::string(1500, ',') + "\n" + std::string(3000, 'y') + ",,\nSubject:, urgent, Work\n",
         jones_urgent, 0},
    };
    for (const auto& c : cases) {
        folders({{"Friends", 5}, {"Work", 6}, {"Workshop", 7}, {"", 9}});
        write_text(dir / "brantok.fld", c.rules);
        set_message(c.msg);
        curfolder = 0;
        SelectFolder();
        EXPECT_EQ(curfolder, c.want) << c.name;
    }
}

TEST_F(Folder, RulesFileIsReadOnlyWhenNeeded) {
    folders({{"Work", 6}});
    set_message({{"a@b"}, {}, {}, "urgent"});

    // a folder chosen by a newsgroup: the file is not even opened
    write_text(dir / "brantok.fld", "Subject:, urgent, Work\n");
    curfolder = 4;
    long opens = dos_op_count(DosOp::Open);
    SelectFolder();
    EXPECT_EQ(curfolder, 4);
    EXPECT_EQ(dos_op_count(DosOp::Open), opens);

    // the name matches without regard to case
    fs::remove(dir / "brantok.fld");
    write_text(dir / "BRANTOK.FLD", "Subject:, urgent, Work\n");
    curfolder = 0;
    SelectFolder();
    EXPECT_EQ(curfolder, 6);

    // only the current directory counts, not the cc:Mail or spool directory
    fs::remove(dir / "BRANTOK.FLD");
    TempDir store;
    write_text(store / "brantok.fld", "Subject:, urgent, Work\n");
    ccPath = store.path();
    spooldir = store.path();
    curfolder = 0;
    SelectFolder();
    EXPECT_EQ(curfolder, 0);

    // a rules file that cannot be opened: no folder, no message
    write_text(dir / "brantok.fld", "Subject:, urgent, Work\n");
    dos_fail_at(DosOp::Open, 1);
    testing::internal::CaptureStdout();
    SelectFolder();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(curfolder, 0);
}

}  // namespace
