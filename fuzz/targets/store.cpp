// The message index, the folder list and the attachment counter: a store
// whose own files are fuzzed, looked at with brantok-store (list, check,
// show), then used by a run that sends the outbox and imports a small
// mailbox, then checked with brantok-store again.
//
// Input parts (missing: the fixture's file; kAbsent: no such file):
// inbox.ccm, inbox.fld, 0000001E.MSG, inbox.att (missing: none). The store
// also holds the attachment file 00000001.ATT.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "checks.h"
#include "fixtures.h"
#include "harness.h"
#include "import_run.h"
#include "store/coding.h"
#include "util/text.h"

namespace {

// brantok-store only reads: a command leaves the sandbox as it was
// (`tree`).
void look(const std::string& root, const fuzz::Tree& tree, const std::vector<std::string>& words) {
    fuzz::Outcome o = fuzz::run_store_tool(root, words);
    std::string command;
    for (const std::string& w : words) command += " " + w;
    fuzz::require(o.status >= 0 && o.status <= 2, "tool-status",
                  "brantok-store" + command + " ended with status " + std::to_string(o.status));
    fuzz::require(fuzz::snapshot(root) == tree, "tool-read-only", "brantok-store" + command + " changed the store");
}

void look_at_store(const std::string& root, const fuzz::Tree& tree, const fuzz::Index& index) {
    look(root, tree, {"list"});
    look(root, tree, {"list", "Outbox"});
    look(root, tree, {"check"});
    look(root, tree, {"show", "1E"});
    if (!index.records.empty()) {
        uint32_t n = fuzz::number_of(index.records.front());
        if (n != fuzz::kMailNumber) look(root, tree, {"show", brantok::message_file_name(n, "")});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    const std::string& root = fuzz::fresh_sandbox();
    fuzz::write_store(root);
    fuzz::write_file(root + "cc/00000001.ATT", "an attachment of an earlier message\r\n");
    fuzz::write_file(root + "spool/incoming.mai", fuzz::small_mailbox());
    fuzz::write_file(root + "brantok.fld", fuzz::default_rules());
    const char* const names[] = {"cc/inbox.ccm", "cc/inbox.fld", "cc/0000001E.MSG", "cc/inbox.att"};
    for (size_t i = 0; i < 4; ++i) {
        if (std::optional<std::string> bytes = parts.file(i))
            fuzz::write_file(root + names[i], *bytes);
        else if (parts.get(i))
            std::remove((root + names[i]).c_str());
    }

    fuzz::Tree before = fuzz::snapshot(root);
    fuzz::Index oldx = fuzz::index_in(before, "cc/");
    look_at_store(root, before, oldx);

    fuzz::Outcome o = fuzz::run_brantok(root, {"send", "recvmail"});
    fuzz::Tree after = fuzz::snapshot(root);

    fuzz::check_run_status(o, before, after);
    fuzz::check_outside_unchanged(before, after, {"cc/", "spool/"});
    fuzz::check_no_temp_files(after);
    fuzz::check_files_kept(before, after, "cc/", {"INBOX.CCM", "INBOX.ATT"}, "overwrite");
    for (const std::string& name : fuzz::new_names(before, after, "spool/")) {
        if (name == "incoming.jma") continue;  // the mailbox's journal
        fuzz::require(fuzz::spool_name(name), "spool-whole", "the run left spool/" + name);
        fuzz::check_spool_file("spool/" + name, after.at("spool/" + name));
    }

    // New records go behind the old whole records, over any fragment.
    fuzz::Index newx = fuzz::index_in(after, "cc/");
    bool grew = newx.records.size() > oldx.records.size();
    if (oldx.found && oldx.bytes.size() >= 4)
        fuzz::require(!(oldx.whole() || grew) || newx.whole(), "index-whole",
                      "the index went from " + std::to_string(oldx.bytes.size()) + " to " +
                          std::to_string(newx.bytes.size()) + " bytes");

    std::set<std::string> referenced;
    int filed = 0;
    for (size_t i = oldx.records.size(); i < newx.records.size(); ++i) {
        const brantok::IndexRecord& rec = newx.records[i];
        std::optional<std::string> key = fuzz::message_entry(after, "cc/", fuzz::number_of(rec));
        fuzz::require(key.has_value(), "record-file",
                      "new record of " + brantok::message_file_name(fuzz::number_of(rec), "") + " has no message file");
        if (rec.folder != 0) continue;
        ++filed;
        if (!fuzz::allowed("overwrite"))
            fuzz::require(!before.count(*key), "overwrite", "a new record names the existing file " + *key);
        referenced.insert(*key);
        brantok::StoredMessage m = fuzz::check_message_whole(after, *key);
        for (const brantok::StoredAttachment& a : m.attachments) referenced.insert(a.path);
    }
    // a message that is not filed leaves nothing behind, also in a run
    // that ends early
    for (const std::string& name : fuzz::new_names(before, after, "cc/")) {
        if (brantok::same_ignoring_case(name.c_str(), "inbox.att")) continue;
        fuzz::require(referenced.count("cc/" + name) != 0, "orphan-file",
                      "the new file cc/" + name + " belongs to no filed message");
    }
    if (!o.fatal) {
        int threaded = fuzz::count_line(o.out, "Threaded");
        fuzz::require(threaded == filed, "count",
                      "the count line says " + std::to_string(threaded) + ", the index gained " +
                          std::to_string(filed) + " messages");
    }

    look_at_store(root, after, newx);
    return 0;
}
