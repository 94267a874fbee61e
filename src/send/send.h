// The send job: outbox messages become spool files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos.h"

namespace brantok {

struct Settings;
class Store;
class Directory;

// Converts every outbox message into a spool file of `spool`; returns how
// many were converted.
int send_outbox(const Settings& settings, Store& store, Directory& spool);

// Converts every outbox message; returns how many were converted.
int MakeOutgoing();

// ---- the spool file being written (genout.cpp) ----

// Output is gathered here and written in blocks. Every line end of the
// texts handed to spool_text/spool_printf becomes CR LF, as in a DOS text
// file. A write that fails ends the run with "Write error on <name>".
struct SpoolFile {
    DosFile file;
    std::string name;     // the spool file's name, reported on failure
    std::string pending;  // bytes not yet written to `file`
};

// Writes `text` with every LF written as CR LF.
void spool_text(SpoolFile& out, const char* text);
void spool_printf(SpoolFile& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the bytes unchanged.
void spool_raw(SpoolFile& out, const char* data, size_t n);
// Hands every pending byte to the file.
void spool_flush(SpoolFile& out);

// Positions `f` at `offset` from its start. A seek that fails is an I/O
// error like a failed write: the run ends with "Write error on <path>".
void seek_to(DosFile& f, long offset);

// ---- outgoing message generation (genout.cpp) ----

// Converts the message file `sourcefile` (relative to ccPath) into a new
// spool file. 1 when the spool file is complete and in place; -1 when the
// message was not converted (its file cannot be opened, or an attachment
// it announces cannot be found), and then no spool file exists for it.
int GenerateFile(const std::string& sourcefile);

// Writes one mail address field (To 0x61, cc 0x0A, bcc 0x09) from the
// n - 1 address items at addrstart; leaves the file behind the last one.
void SendAddresses(DosFile& sourcefile, SpoolFile& out, long addrstart, int n, char adrtype);
// Writes the Newsgroups field from the items of code 0x61 that are
// newsgroup names.
void SendNewsAddresses(DosFile& sourcefile, SpoolFile& out, long addrstart, int n);

// 1 when t holds a ".", and neither "@" nor a blank.
int validnewsgroup(const char* t);

// Weekday of a date, 0 for Sunday to 6 for Saturday (Zeller's congruence).
int ComputeDay(int date, int month, int year);

// "File error!!! (Enough File Handles Available?)", status 255.
[[noreturn]] void FileAbort();

// ---- address book (address.cpp) ----

// 0: name holds "@", matches no person or group, or the book is missing;
// 1: the first entry whose name the searched name begins is a person;
// 2: it is a group. `resolved` (500 bytes) gets the address found. When
// the result is 0 the name may be shortened in place to its bare address.
int InAddrBook(char* name, char* resolved);

// Writes the address or addresses that `name` stands for, each preceded by
// ",\n\t" unless *first is non-zero (which is then cleared).
void resolve_address(SpoolFile& outfile, const char* name, int* first);

// ---- base64 (sendbs64.cpp) ----

// Writes the file `fname` base64-encoded, 54 bytes to a line. When the
// path as stored does not open and it is a palmtop path (a backslash or a
// drive letter), the name behind its last backslash is looked for in
// ccPath. false, with nothing written, when neither opens.
bool send_base64(SpoolFile& outfile, const std::string& fname);

// ---- spool file numbering (brantok.cpp) ----

// Highest number among the spool files "outgoing.<mn>??", or -1.
int LastOutgoing(char mn);

}  // namespace brantok
