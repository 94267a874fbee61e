// The send job: an outbox message file and the address book in, spool
// files out.
//
// Input parts (kAbsent: no such file): the message file 0000001E.MSG (in the outbox, beside a news
// article of the fixture); vim_priv.idx; vim_priv (missing: the fixture's
// book); a signature file (missing: no sigfile setting); options
// (lines key=value of the keys timezone, outboxfolder, sentfolder, from).
// The store's palmtoppath is A:\CC\, and drive.b is cc/.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

#include "checks.h"
#include "fixtures.h"
#include "harness.h"
#include "import_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    const std::string& root = fuzz::fresh_sandbox();
    fuzz::write_store(root);
    // attachment paths of the drives A: (the sandbox, as ccPath implies
    // it) and B: (cc/) are found through the drive map, and never outside
    std::string cfg = fuzz::sandbox_cfg("palmtoppath=A:\\CC\\\ndrive.b=cc/\n");
    if (std::optional<std::string> msg = parts.file(0))
        fuzz::write_file(root + "cc/0000001E.MSG", *msg);
    else
        std::remove((root + "cc/0000001E.MSG").c_str());
    for (auto [i, name] : {std::pair<size_t, const char*>{1, "cc/vim_priv.idx"}, {2, "cc/vim_priv"}}) {
        if (std::optional<std::string> bytes = parts.file(i))
            fuzz::write_file(root + name, *bytes);
        else if (parts.get(i))
            std::remove((root + name).c_str());
    }
    if (std::optional<std::string> sig = parts.file(3)) {
        fuzz::write_file(root + "sig.txt", *sig);
        cfg += "sigfile=sig.txt\n";
    }
    fuzz::write_file(root + "brantok.cfg", cfg);
    std::vector<std::string> words = {"send"};
    for (const std::string& w :
         fuzz::setting_words(fuzz::words_of(parts.get_or(4, "")), {"timezone", "outboxfolder", "sentfolder", "from"}))
        words.push_back(w);
    brantok::Settings settings = fuzz::settings_of(cfg, words);

    fuzz::Tree before = fuzz::snapshot(root);
    fuzz::Outcome o = fuzz::run_brantok(root, words);
    fuzz::Tree after = fuzz::snapshot(root);

    if (!settings.from) {
        // from= on the command line: the run ends before it begins, with
        // status 255
        fuzz::require(o.fatal && o.status == 255 && o.err.find("No definition for brantok.from") != std::string::npos,
                      "send-completes", "a run without a from setting went on");
        return 0;
    }
    fuzz::check_run_status(o, before, after);
    fuzz::require(!o.fatal, "send-completes", "the send job ended with status " + std::to_string(o.status));
    fuzz::check_outside_unchanged(before, after, {"cc/", "spool/"});
    fuzz::check_no_temp_files(after);
    fuzz::require(fuzz::new_names(before, after, "cc/").empty(), "store-unchanged", "the send job created a file in cc/");
    fuzz::check_files_kept(before, after, "cc/", {"INBOX.CCM"}, "store-unchanged");

    fuzz::Index oldx = fuzz::index_in(before, "cc/");
    fuzz::Index newx = fuzz::index_in(after, "cc/");
    fuzz::require(newx.bytes.size() == oldx.bytes.size() && newx.whole(), "index-whole",
                  "the index went from " + std::to_string(oldx.bytes.size()) + " to " +
                      std::to_string(newx.bytes.size()) + " bytes");
    int moved = 0;
    for (size_t i = 0; i < oldx.records.size() && i < newx.records.size(); ++i) {
        brantok::IndexRecord a = oldx.records[i], b = newx.records[i];
        if (a.folder != b.folder) {
            fuzz::require(a.folder == settings.outboxfolder && b.folder == settings.sentfolder, "index-records-kept",
                          "record " + std::to_string(i) + " went from folder " + std::to_string(a.folder) + " to " +
                              std::to_string(b.folder));
            ++moved;
        }
        b.folder = a.folder;
        uint8_t ra[brantok::kIndexRecordSize], rb[brantok::kIndexRecordSize];
        brantok::encode_index_record(a, ra);
        brantok::encode_index_record(b, rb);
        fuzz::require(std::equal(ra, ra + sizeof ra, rb), "index-records-kept",
                      "record " + std::to_string(i) + " changed beyond its folder");
    }

    std::vector<std::string> made = fuzz::new_names(before, after, "spool/");
    for (const std::string& name : made) {
        fuzz::require(fuzz::spool_name(name), "spool-whole", "the send job left spool/" + name);
        fuzz::check_spool_file("spool/" + name, after.at("spool/" + name));
    }
    int generated = fuzz::count_line(o.out, "Generated");
    // outboxfolder equal to sentfolder: a record is converted, yet stays
    bool same = settings.outboxfolder == settings.sentfolder;
    fuzz::require(generated == static_cast<int>(made.size()) && (same || generated == moved), "count",
                  "the count line says " + std::to_string(generated) + ", spool/ gained " +
                      std::to_string(made.size()) + " files, the index moved " + std::to_string(moved) + " records");
    return 0;
}
