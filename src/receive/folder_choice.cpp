/*
 * Picks one folder number per message, 0 meaning none. After begin() clears the last message's
 * state, header() tries the newsgroup names, address() tries folder names inside address text for
 * news, and finish() turns to the rules file only if nothing was settled before. All candidates
 * pass through choose(), where the first non-zero one wins, so the order of calls is the order of
 * precedence.
 */
#include "receive/folder_choice.h"

#include <cerrno>
#include <cstdio>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "receive/line_text.h"
#include "util/text.h"

namespace brantok {

namespace {

const char kRulesFileName[] = "brantok.fld";

// The index of a name is cast to RuleField, so this order must match that of the enumerators.
const char* const kRuleFieldNames[] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:", "Subject:", "Date:"};

std::optional<RuleField> rule_field(std::string_view name) {
    for (size_t i = 0; i < sizeof kRuleFieldNames / sizeof kRuleFieldNames[0]; ++i) {
        std::string_view field = kRuleFieldNames[i];
        // Equal sizes make this a whole-name match: "From" without its colon names no field.
        if (name.size() == field.size() && starts_ignoring_case(name, field.data(), field.size()))
            return static_cast<RuleField>(i);
    }
    return std::nullopt;
}

// The first folder, in table order, whose name begins the text.
const Folder* rule_folder(const std::vector<Folder>& folders, std::string_view text) {
    // With "News" ahead of "Newsletter" in the table, the text "Newsletter" gives "News". An empty
    // name would begin every text, hence the check.
    for (const Folder& f : folders)
        if (!f.name.empty() && starts_ignoring_case(text, f.name.data(), f.name.size())) return &f;
    return nullptr;
}

bool any_entry_contains(const std::vector<std::string>& entries, const std::string& pattern) {
    for (const std::string& e : entries)
        if (contains_upper(e, pattern)) return true;
    return false;
}

bool rule_matches(const FolderRule& rule, const std::vector<std::string>& from,
                  const std::vector<std::string>& to, const std::optional<std::string>& subject) {
    switch (rule.field) {
    case RuleField::From: return any_entry_contains(from, rule.pattern);
    case RuleField::To: return any_entry_contains(to, rule.pattern);
    case RuleField::Subject: return subject && contains_upper(*subject, rule.pattern);
    // Rules on the other fields parse as valid, so reading goes on past them, but they match no
    // message.
    default: return false;
    }
}

}  // namespace

// The name must equal the group exactly, letter case included; 0 when no folder has it.
int16_t folder_named(const std::vector<Folder>& folders, std::string_view group) {
    for (const Folder& f : folders)
        if (!f.name.empty() && f.name == group) return f.number;
    return 0;
}

int16_t folder_inside(const std::vector<Folder>& folders, std::string_view text) {
    int16_t chosen = 0;
    // No early return: the last match in table order wins. With "comp" before "comp.lang", the
    // text "comp.lang.c" gives "comp.lang".
    for (const Folder& f : folders)
        if (!f.name.empty() && text.find(f.name) != std::string_view::npos) chosen = f.number;
    return chosen;
}

// A line reads field, pattern, folder: "Subject:, sale ,Offers" gives the pattern "SALE" and the
// first folder whose name begins "Offers". Further commas belong to the folder text. Fewer than
// two commas make the line no rule and it is skipped, while an unknown field or folder ends the
// reading of the file. `rule` is written only once all checks have passed.
RuleLine parse_rule_line(std::string_view line, const std::vector<Folder>& folders, FolderRule& rule) {
    size_t comma1 = line.find(',');
    if (comma1 == std::string_view::npos) return RuleLine::NoRule;
    size_t comma2 = line.find(',', comma1 + 1);
    if (comma2 == std::string_view::npos) return RuleLine::NoRule;
    std::optional<RuleField> field = rule_field(trimmed(line.substr(0, comma1)));
    if (!field) return RuleLine::End;
    const Folder* folder = rule_folder(folders, trimmed(line.substr(comma2 + 1)));
    if (!folder) return RuleLine::End;
    rule.field = *field;
    rule.pattern.assign(trimmed(line.substr(comma1 + 1, comma2 - comma1 - 1)));
    // The pattern is stored in upper case for contains_upper(), which gets it as it stands.
    for (char& c : rule.pattern) c = upcase(c);
    rule.folder = folder->number;
    return RuleLine::Rule;
}

std::vector<FolderRule> read_folder_rules(const std::string& name, const std::vector<Folder>& folders, Env& env) {
    std::vector<FolderRule> rules;
    DosFile f;
    if (!f.open(name, OpenMode::ReadText, env)) {
        // a FIFO or a device would never end: it holds no rules
        if (f.open_error() == ENODEV || f.open_error() == EISDIR)
            fatal(255, stdout, "%s is no regular file. Aborting\n", name.c_str());
        // Any other failure to open, such as a missing file, means there are no rules.
        return rules;
    }
    char buf[1000];
    FolderRule rule{};
    while (f.gets(buf, sizeof buf)) {
        // every message without a folder is matched against every rule: a
        // file of more rules than a user writes (or one that reads without
        // end) is refused, not cut short
        if (f.tell() > static_cast<long>(kMaxRulesFile))
            fatal(255, stdout, "%s is larger than 1 MiB. Aborting\n", name.c_str());
        RuleLine kind = parse_rule_line(buf, folders, rule);  // up to the first 0x00
        // The rules read before this line stay in force.
        if (kind == RuleLine::End) break;
        if (kind == RuleLine::Rule) rules.push_back(rule);
    }
    // rules cut short by an I/O error would file messages elsewhere
    if (f.read_failed()) read_error(name);
    f.close();  // read only: nothing to lose
    return rules;
}

int16_t folder_by_rules(const std::vector<FolderRule>& rules, const std::vector<std::string>& from,
                        const std::vector<std::string>& to, const std::optional<std::string>& subject) {
    // File order decides: later rules are not tried, even if choose() then refuses this folder as
    // the outbox.
    for (const FolderRule& rule : rules)
        if (rule_matches(rule, from, to, subject)) return rule.folder;
    return 0;
}

FolderChoice::FolderChoice(Store& store, int16_t outbox, int16_t verbose, bool news)
    : store_(store), outbox_(outbox), verbose_(verbose), news_(news) {
    // Checked here because the file itself is read only when a message first needs it.
    if (dos_is_no_regular_file(kRulesFileName)) fatal(255, stdout, "%s is no regular file. Aborting\n", kRulesFileName);
}

void FolderChoice::begin() {
    folder_ = 0;
    refused_ = false;
    from_.clear();
    to_.clear();
    subject_.reset();
}

void FolderChoice::header(const MessageHead& head) {
    for (const std::string& group : head.last_newsgroups) choose(folder_named(store_.folders(), group));
    // Kept for finish(), as the rules are matched only after the addresses have had their turn.
    from_ = head.addresses[MessageHead::kFrom];
    to_ = head.addresses[MessageHead::kTo];
    subject_ = head.subject;
}

void FolderChoice::address(const std::string& text) {
    if (news_) choose(folder_inside(store_.folders(), text));
}

int16_t FolderChoice::finish() {
    if (folder_ == 0 && !refused_) {
        // Read once and kept for later messages; an empty list counts as read too.
        if (!rules_) rules_ = read_folder_rules(kRulesFileName, store_.folders(), store_.env());
        choose(folder_by_rules(*rules_, from_, to_, subject_));
    }
    return folder_;
}

// The folder a rule chose, while none is chosen yet.
void FolderChoice::choose(int16_t folder) {
    if (folder == 0 || folder_ != 0 || refused_) return;
    if (folder != outbox_) {
        folder_ = folder;
        return;
    }
    // folder_ stays 0 and the flag blocks later candidates: with outbox 3, choose(3) and then
    // choose(5) leave the message without a folder, and finish() skips the rules.
    refused_ = true;
    if (verbose_ == 1) {
        std::string name;
        for (const Folder& f : store_.folders())
            if (f.number == folder) name = f.name;
        std::printf("FOLDER %s is the outbox: filed without a folder\n", name.c_str());
    }
}

}  // namespace brantok
