/*
 * Runs one import on a known store and compares the store before and after it. The sandbox is
 * reset, the mailbox and any rules are written, and the program runs; the two trees then go
 * through checks from the coarse (status, untouched files) to the fine (index records, message
 * files, dates). The new index records are walked once, collecting the files they account for, and
 * the new files in cc/ are then held against that set. The settings are worked out separately from
 * the same words, so that the outbox check knows the folder number.
 */
#include "import_run.h"

#include <cstdlib>
#include <set>

#include "fixtures.h"
#include "util/text.h"

namespace fuzz {

namespace {

// All seven fields must agree, down to the hundredths.
bool same_date(const brantok::IndexRecord& r, const brantok::MessageHeader& h) {
    return r.day == h.day && r.month == h.month && r.year == h.year && r.hund == h.hund && r.sec == h.sec &&
           r.min == h.min && r.hour == h.hour;
}

}  // namespace

// The configuration text is applied first and the words after it, in their order. Words without
// '=', such as "recvmail", are passed over.
brantok::Settings settings_of(const std::string& cfg, const std::vector<std::string>& words) {
    brantok::Settings s;
    brantok::apply_settings_text(s, cfg);
    for (const std::string& w : words) {
        size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        std::string key = w.substr(0, eq);
        for (char& c : key) c = brantok::upcase(c);
        // The value begins behind the first '=': "decode=1" is applied as "DECODE" with "1".
        brantok::apply_setting(s, key.c_str(), w.c_str() + eq + 1);
    }
    return s;
}

// Takes the last match anywhere in `out`, not only at the start of a line. For "Threaded 3" the
// number is read 9 characters on; text that is no number counts as 0.
int count_line(const std::string& out, const std::string& word) {
    size_t at = out.rfind(word + " ");
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + word.size() + 1);
}

ImportRun import_and_check(const ImportInput& in) {
    const std::string& root = sandbox_holding(store_tree());
    bool news = false;
    // BRANTOK_FUZZ_OPTIONS: option lines that follow every input's own
    // (decode=1 for a campaign of the MIME import alone)
    static const std::string forced = std::getenv("BRANTOK_FUZZ_OPTIONS") ? std::getenv("BRANTOK_FUZZ_OPTIONS") : "";
    // The added line end keeps the input's last line apart from the first forced one; if nothing
    // is forced, the empty line is dropped.
    std::vector<std::string> lines = words_of(in.options + "\n" + forced);
    for (const std::string& line : lines)
        news = news || brantok::same_ignoring_case(line.c_str(), "recvnews") ||
               brantok::same_ignoring_case(line.c_str(), "news");
    std::vector<std::string> words = setting_words(lines, {"append", "verbose", "timezone", "outboxfolder", "decode"});
    // The command must be the first word. setting_words let only key=value words through, so no
    // second command can follow.
    words.insert(words.begin(), news ? "recvnews" : "recvmail");

    const std::string mailbox = news ? "spool/incoming.nws" : "spool/incoming.mai";
    write_file(root + mailbox, in.mailbox);
    if (in.rules) write_file(root + "brantok.fld", *in.rules);

    ImportRun r;
    // what the sandbox holds before the run: what was written into it
    r.before = store_tree();
    // `before` is built from what is known, not read back from the disk. Each file written above
    // must be entered here too, or the checks would take it for one the run created.
    r.before[mailbox] = in.mailbox;
    if (in.rules) r.before["brantok.fld"] = *in.rules;
    r.settings = settings_of(sandbox_cfg(), words);
    r.outcome = run_brantok(root, words);
    // Taken before any check, and it also records the sandbox's contents, so that the next reset
    // only undoes what this import changed.
    r.after = snapshot(root);
    const Tree& before = r.before;
    const Tree& after = r.after;

    require(r.outcome.status == 0 && !r.outcome.fatal, "import-completes",
            "the import of a whole store ended with status " + std::to_string(r.outcome.status));
    check_outside_unchanged(before, after, {"cc/", "spool/"});
    check_files_kept(before, after, "spool/", {}, "spool-unchanged");
    // the spool directory gains the mailbox's journal and nothing else
    std::vector<std::string> journal{news ? "incoming.jnw" : "incoming.jma"};
    // Compares whole lists, so a missing journal fails just as an extra file does.
    require(new_names(before, after, "spool/") == journal, "spool-unchanged",
            "the import created another file in spool/ than its journal");
    check_no_temp_files(after);

    r.old_index = index_in(before, "cc/");
    r.new_index = index_in(after, "cc/");
    const Index& oldx = r.old_index;
    const Index& newx = r.new_index;
    // Three records, for example, make 4 + 26 * 3 = 82 bytes.
    require(newx.whole(), "index-whole",
            "the index holds " + std::to_string(newx.bytes.size()) + " bytes, not 4 + 26 * N");
    // The first 4 bytes are left out and may change. With two old records (56 bytes), bytes 4 to
    // 55 must be the same in the new index. The size is tested first so that the comparison has
    // enough bytes to look at.
    require(newx.bytes.size() >= oldx.bytes.size() &&
                newx.bytes.compare(4, oldx.bytes.size() - 4, oldx.bytes, 4, std::string::npos) == 0,
            "index-records-kept", "the records the index held before the import changed");
    // The old records come first and are unchanged, so whatever lies behind their count is new.
    r.added.assign(newx.records.begin() + static_cast<long>(oldx.records.size()), newx.records.end());

    // every record names an existing message file
    for (const brantok::IndexRecord& rec : newx.records)
        require(message_entry(after, "cc/", number_of(rec)).has_value(), "record-file",
                "record of message " + brantok::message_file_name(number_of(rec), "") + " has no message file");

    // Message files and attachments that the new records account for, as keys of `after`; a new
    // file in cc/ that is not among them is an orphan.
    std::set<std::string> referenced;
    int filed = 0;
    std::set<int16_t> folders;
    for (const auto& f : kFolders) folders.insert(f.first);
    for (size_t i = 0; i < r.added.size(); ++i) {
        const brantok::IndexRecord& rec = r.added[i];
        require(rec.field2 == brantok::kIndexField2 && rec.field4 == brantok::kIndexField4 && rec.field14 == brantok::kIndexField14, "record-fields",
                "new record " + std::to_string(i) + " does not carry the constant fields");
        if (rec.folder != 0) {
            require(folders.count(rec.folder) != 0, "folder-known",
                    "a message was filed into folder " + std::to_string(rec.folder) + ", which the list does not hold");
            require(rec.folder != r.settings.outboxfolder, "outbox",
                    "an imported message was filed into the outbox folder " + std::to_string(rec.folder));
            // A message filed into a folder takes two records in a row. An entry with folder 5 and
            // message number 12 needs a next record with folder 0, message number 1 and file
            // reference 12, so a folder entry can never come last.
            require(i + 1 < r.added.size() && r.added[i + 1].folder == 0 && r.added[i + 1].message_number == 1 &&
                        r.added[i + 1].fileref == rec.message_number,
                    "record-fields", "a folder entry is not followed by the folder-0 record of its message");
            // Only the folder-0 record is counted and checked against its file, so a message in a
            // folder is not counted twice.
            continue;
        }
        ++filed;
        std::optional<std::string> key = message_entry(after, "cc/", rec.fileref);
        if (!key) continue;  // reported above
        // The file must be new as well as present: a name already in `before` means that a stored
        // message was written over.
        require(!before.count(*key), "overwrite", "a new record names the existing file " + *key);
        require(referenced.insert(*key).second, "record-file", "two new records name " + *key);
        brantok::StoredMessage m = check_message_whole(after, *key);
        // Lets the search for orphans below recognise the message's attachments.
        for (const brantok::StoredAttachment& a : m.attachments) referenced.insert(a.path);
        require(same_date(rec, m.header), "record-date", *key + ": the record's date is not the message's");
        // The record just before belongs to the same message when it is a folder entry, so it must
        // carry the same date.
        if (i > 0 && r.added[i - 1].folder != 0)
            require(same_date(r.added[i - 1], m.header), "record-date", *key + ": the folder entry's date differs");
    }

    // Without a count line this is -1, which can never equal `filed`, so the count check fails.
    r.threaded = count_line(r.outcome.out, "Threaded");
    std::vector<std::string> made = new_names(before, after, "cc/");
    int new_messages = 0;
    for (const std::string& name : made) {
        const std::string key = "cc/" + name;
        // Passed over because no record refers to it; it is also an exception in the last check
        // below.
        if (brantok::same_ignoring_case(name.c_str(), "inbox.att")) continue;
        require(referenced.count(key) != 0, "orphan-file", "the new file " + key + " belongs to no filed message");
        // The length test keeps the subtraction from going below zero.
        if (name.size() > 4 && brantok::same_ignoring_case(name.c_str() + name.size() - 4, ".msg")) ++new_messages;
    }
    // Two messages, one of them filed into a folder, add three records, yet all three counts must
    // be 2.
    require(r.threaded == filed && filed == new_messages, "count",
            "the count line says " + std::to_string(r.threaded) + ", the index gained " + std::to_string(filed) +
                " messages, cc/ " + std::to_string(new_messages) + " message files");
    check_files_kept(before, after, "cc/", {"INBOX.CCM", "INBOX.ATT"}, "overwrite");
    return r;
}

}  // namespace fuzz
