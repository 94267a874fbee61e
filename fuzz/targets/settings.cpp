// The settings file brantok.cfg and the command-line words: the grammar
// of the file on its own, then a whole run with both.
//
// Input parts: brantok.cfg (kAbsent: none); the command-line words, one a
// line. The sandbox holds the fixture's store in cc/ and spool mailboxes
// in spool/, so that a run with the usual settings has work to do.
//
// The run only happens when every path setting stays inside the sandbox:
// spooldir, ccPath, sigfile and the drive.x directories must be relative
// and hold no "..".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "fixtures.h"
#include "harness.h"
#include "import_run.h"
#include "settings/settings.h"

namespace {

using Value = std::optional<std::string>;

bool inside_sandbox(const Value& path) {
    return !path || (path->find("..") == std::string::npos && (path->empty() || (*path)[0] != '/'));
}

bool same(const brantok::Settings& a, const brantok::Settings& b) {
    return a.spooldir == b.spooldir && a.ccpath == b.ccpath && a.from == b.from && a.sigfile == b.sigfile &&
           a.timezone == b.timezone && a.verbose == b.verbose && a.append == b.append &&
           a.outboxfolder == b.outboxfolder && a.sentfolder == b.sentfolder && a.lockwait == b.lockwait;
}

// What the README promises of the file's grammar.
void check_grammar(const std::string& cfg) {
    brantok::Settings s;
    brantok::apply_settings_text(s, cfg);
    for (const Value* v : {&s.spooldir, &s.ccpath, &s.from, &s.sigfile}) {
        if (!*v) continue;
        fuzz::require(!(*v)->empty(), "settings-grammar", "the file made a string setting empty");
        fuzz::require((*v)->size() <= 79, "settings-grammar",
                      "the file gave a value of " + std::to_string((*v)->size()) + " characters");
        fuzz::require((*v)->find('\0') == std::string::npos, "settings-grammar", "a value holds a NUL");
    }
    // a last line without a line end is not applied
    size_t end = cfg.find_last_of("\r\n");
    brantok::Settings cut;
    brantok::apply_settings_text(cut, end == std::string::npos ? std::string() : cfg.substr(0, end + 1));
    fuzz::require(same(s, cut), "settings-grammar", "a last line without a line end was applied");
    // the file can never make a setting undefined
    brantok::Settings full;
    full.spooldir = full.ccpath = full.from = full.sigfile = std::string("x");
    brantok::apply_settings_text(full, cfg);
    fuzz::require(full.spooldir && full.ccpath && full.from && full.sigfile, "settings-grammar",
                  "the file made a string setting undefined");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    std::optional<std::string> cfg = parts.file(0);
    std::vector<std::string> words;
    for (const std::string& w : fuzz::words_of(parts.get_or(1, ""))) words.push_back(w);
    if (cfg) check_grammar(*cfg);

    brantok::Settings s = fuzz::settings_of(cfg.value_or(""), words);
    if (!inside_sandbox(s.spooldir) || !inside_sandbox(s.ccpath) || !inside_sandbox(s.sigfile)) return 0;
    for (const Value& drive : s.drives)
        if (!inside_sandbox(drive)) return 0;

    const std::string& root = fuzz::fresh_sandbox();
    fuzz::write_store(root);
    fuzz::write_file(root + "spool/incoming.mai", fuzz::small_mailbox());
    fuzz::write_file(root + "spool/incoming.nws",
                     "\x01\x01\x01\x01\nFrom: fan@example.net\nNewsgroups: comp.sys.palmtops\nSubject: cells\n\n"
                     "Two AA cells.\n\x01\x01\x01\x01\n");
    fuzz::write_file(root + "brantok.fld", fuzz::default_rules());
    fuzz::write_file(root + "sig.txt", "-- \nPat\n");
    if (cfg)
        fuzz::write_file(root + "brantok.cfg", *cfg);
    else
        std::remove((root + "brantok.cfg").c_str());

    fuzz::Tree before = fuzz::snapshot(root);
    fuzz::Outcome o = fuzz::run_brantok(root, words);
    fuzz::Tree after = fuzz::snapshot(root);
    fuzz::check_run_status(o, before, after);
    // nobody else uses the sandbox
    // (the message ends the output; a fuzzed path may hold the same words)
    const std::string in_use = " is in use by another run of BRANTOK. Aborting\n";
    bool found_in_use = o.out.size() >= in_use.size() &&
                        o.out.compare(o.out.size() - in_use.size(), in_use.size(), in_use) == 0;
    fuzz::require(!found_in_use, "lock-self", "the run found its store in use: " + o.out);
    fuzz::check_no_temp_files(after);
    return 0;
}
