// What must hold of a store and a spool directory after a run, whatever
// the input: read from snapshots of the sandbox taken before and after.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "receive/parsed_mailbox.h"
#include "store/records.h"
#include "store/message_reader.h"

namespace fuzz {

// The message index as a snapshot holds it.
struct Index {
    bool found = false;
    std::string bytes;
    uint32_t last = 0;
    std::vector<brantok::IndexRecord> records;  // the whole records
    // 4 + 26 * N bytes
    bool whole() const;
};
// inbox.ccm of directory `dir` ("cc/"), found without regard to case.
Index index_in(const Tree& t, const std::string& dir);

// The message number a record names: a folder entry in message_number, a folder-0
// record in fileref.
uint32_t number_of(const brantok::IndexRecord& r);

// The key of the entry `name` of directory `dir` (no regard to case, the
// exact spelling first), or nothing.
std::optional<std::string> find_entry(const Tree& t, const std::string& dir, const std::string& name);
// The message file of `number` in `dir`.
std::optional<std::string> message_entry(const Tree& t, const std::string& dir, uint32_t number);

// Names directly in `dir` that `after` has and `before` had not.
std::vector<std::string> new_names(const Tree& before, const Tree& after, const std::string& dir);

// A temporary file name of the program: BRxxxxxx.TMP.
bool is_temp_name(const std::string& name);

// No temporary file anywhere in the tree.
void check_no_temp_files(const Tree& after);
// Nothing outside the directories `kept` (each with its '/') changed.
void check_outside_unchanged(const Tree& before, const Tree& after, const std::vector<std::string>& kept);
// The status of a brantok run ("status"): 0 it completed; 1 it completed,
// and standard output names a message left in the outbox; 2 a command line
// it did not understand, with nothing written to standard output nor to
// the tree; 255 it ended through fatal(). `before` and `after` are the
// sandbox around the run.
void check_run_status(const Outcome& o, const Tree& before, const Tree& after);
// Every file of `dir` that `before` had is unchanged, but those named in
// `may_change`.
void check_files_kept(const Tree& before, const Tree& after, const std::string& dir,
                      const std::set<std::string>& may_change, const char* name);

// The message file `key` of `after` reads whole: no fault, its size field
// the file length + 255, its attachment count 1 + its attachment items,
// every attachment file present. Returns what it read.
brantok::StoredMessage check_message_whole(const Tree& after, const std::string& key);

// outgoing.m00 to outgoing.m99, outgoing.n00 to outgoing.n99.
bool spool_name(const std::string& name);
// A spool file as the send job completes it: a header line first, the
// blank line behind the header, the closing boundary of a multipart body
// at the end ("spool-whole"), and MIME-Version in the header, not cut off
// by a line end inside an earlier field ("spool-header").
void check_spool_file(const std::string& key, const std::string& bytes);

// ---- the parser of a spool mailbox, in memory ----

// The messages the marker lines of `mailbox` open, counted from its bytes
// as the reader sees them (CR LF a line end, NUL and Ctrl-Z bytes dropped):
// a line that begins with four 0x01 bytes outside a message opens one,
// inside a message closes it.
size_t opening_markers(const std::string& mailbox);

// What every parse of `mailbox` must give ("parse-*" checks): as many
// messages as opening markers, each complete; texts without 0x00 and with
// CR LF line ends only (the header copy too); with decode the subject and the addresses without
// control characters; every attachment described (1 to 255 bytes, no
// control character) and named by its note in the text, in order; at
// most kMaxDecodedAttachments a message; without decode nothing invented:
// the texts (less the attachment notes) and the attachment bytes hold at
// most two bytes for each byte of the mailbox.
void check_parsed_mailbox(const std::string& mailbox, bool decode, const std::vector<brantok::ParsedMessage>& messages);

// Two parses of the same input gave the same messages; `how` says how the
// second one read it.
void check_same_parse(const std::vector<brantok::ParsedMessage>& first,
                      const std::vector<brantok::ParsedMessage>& second, const std::string& how);

}  // namespace fuzz
