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

}  // namespace brantok
