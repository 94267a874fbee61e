// One import in the sandbox and the checks every import must pass: the
// spool mailbox, rules file and date targets all come through here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "settings/settings.h"

namespace fuzz {

struct ImportInput {
    std::string mailbox;
    // brantok.fld; nothing: no rules file
    std::optional<std::string> rules;
    // Lines: "recvnews" (or "news") makes it a news import; key=value
    // lines of the keys append, verbose, timezone, outboxfolder and decode become
    // command-line words. Anything else is passed over, so that no input
    // can point the run outside the sandbox. The lines of the environment
    // variable BRANTOK_FUZZ_OPTIONS follow these, so they win.
    std::string options;
};

struct ImportRun {
    Outcome outcome;
    Tree before, after;
    Index old_index, new_index;
    std::vector<brantok::IndexRecord> added;  // the records behind the old ones
    brantok::Settings settings;               // as the run read them
    int threaded = -1;                        // the count line's N
};

// Imports `in` into the sandbox store and checks the store, the spool
// directory and the sandbox around them:
//  - the run completes (status 0): a whole store and any mailbox bytes
//    never end an import early;
//  - nothing outside cc/ changes, spool/ stays as it was, and no
//    temporary file is left;
//  - the index is whole records, its old records unchanged; the count line
//    says as many messages as there are new folder-0 records and new
//    message files;
//  - every record names an existing message file; each new one reads
//    whole and carries the date of its records; folder entries name a
//    folder of the list, and never the outbox;
//  - no file of the store was overwritten, and every new file of cc/ is a
//    new message's file or attachment.
ImportRun import_and_check(const ImportInput& in);

// The settings a run reads from the configuration text `cfg` and the
// command-line words `words`, as the run reads them.
brantok::Settings settings_of(const std::string& cfg, const std::vector<std::string>& words);

// The count N of the last "Threaded N" or "Generated N" line, or -1.
int count_line(const std::string& out, const std::string& word);

}  // namespace fuzz
