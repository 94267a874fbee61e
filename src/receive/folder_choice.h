// The folder of an imported message. Three rules choose it, each only while
// no folder is chosen yet: the exact newsgroup match and the newsgroup
// substring match while the header is handled, then the user's rules in
// "brantok.fld" when the message is closed.
//
// A folder with an empty name (a damaged folder list can hold one) is never
// chosen: it would be found inside every text. Each function gives the
// folder number, or 0 for none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receive/message_sink.h"
#include "store/store.h"

namespace brantok {

// The exact newsgroup match: the first folder, in table order, whose name
// is exactly `group` (the trimmed last newsgroup of a Newsgroups field).
int16_t folder_named(const std::vector<Folder>& folders, std::string_view group);

// The newsgroup substring match of a news import: the last folder, in
// table order, whose name occurs in `text` (an address text as written).
int16_t folder_inside(const std::vector<Folder>& folders, std::string_view text);

// The fields a rule can name, by their index among the import's captured
// fields: From:, To:, cc:, bcc:, Newsgroups:, Subject:, Date:.
enum class RuleField { From, To, Cc, Bcc, Newsgroups, Subject, Date };

// One rule of "brantok.fld": the pattern (upper case) in the field chooses
// the folder.
struct FolderRule {
    RuleField field;
    std::string pattern;
    int16_t folder;
};

// What one line of a rules file is: field, pattern, folder, separated by
// commas (the folder is the rest of the line, commas and all; each part is
// trimmed). A line with fewer than two commas is no rule and passed over.
// The field is a field name with its colon, in any case; the folder is the
// first folder, in table order, whose name begins the folder part, in any
// case. A line with an unknown field or folder ends the rules.
enum class RuleLine { Rule, NoRule, End };
RuleLine parse_rule_line(std::string_view line, const std::vector<Folder>& folders, FolderRule& rule);

// The longest rules file read, as for the settings file.
constexpr size_t kMaxRulesFile = 1 << 20;

// Reads the rules file `name` of the current directory (its name in any
// case) in text mode, up to the line that ends the rules: lines of at most
// 999 characters (a longer line is read as several), each ending at its
// first 0x00. No rules when it cannot be opened.
std::vector<FolderRule> read_folder_rules(const std::string& name, const std::vector<Folder>& folders, Env& env);

// The folder of the first rule that the message matches: its pattern in a
// From address, a To address or the subject (a lower-case letter of the
// text matches its upper-case letter). Rules on other fields never match.
int16_t folder_by_rules(const std::vector<FolderRule>& rules, const std::vector<std::string>& from,
                        const std::vector<std::string>& to, const std::optional<std::string>& subject);

// The folder of the message being filed, by the three rules in their
// order. The outbox is never chosen: the send job would mail whatever lies
// there from the user's own address, so anyone could make the palmtop relay
// a message by naming the outbox in a Newsgroups line, an address or a
// subject that a rule matches.
class FolderChoice {
public:
    // A rules file that is there and no regular file ends the run here,
    // before anything is filed. `news`: the substring match applies.
    FolderChoice(Store& store, int16_t outbox, int16_t verbose, bool news);

    // A new message: no folder is chosen.
    void begin();
    // The header has ended: the exact newsgroup match; what the rules file
    // matches is kept.
    void header(const MessageHead& head);
    // An address item was written: the substring match of a news import.
    void address(const std::string& text);
    // The message closes: the rules file chooses when nothing else has (it
    // is read once, when the first message needs it). The folder, 0 for
    // none.
    int16_t finish();

private:
    void choose(int16_t folder);

    Store& store_;
    int16_t outbox_;
    int16_t verbose_;
    bool news_;
    int16_t folder_ = 0;  // 0 = none chosen yet
    // a rule chose the outbox: the message is filed without a folder, and
    // no later rule chooses one
    bool refused_ = false;
    std::vector<std::string> from_, to_;
    std::optional<std::string> subject_;
    std::optional<std::vector<FolderRule>> rules_;
};

}  // namespace brantok
