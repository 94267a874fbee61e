// The store's small files: the folder list "inbox.fld", the message index
// "inbox.ccm" and the attachment counter "inbox.att".
#pragma once

#include <cstdint>
#include <string>

namespace brantok {

// Reads ccPath + "inbox.fld" into the folder table, or ends the run.
void ReadFolders();

// Takes the next message number from the message index's last-number field.
uint32_t getnextfile();

// Takes the next attachment number and returns the new attachment file's
// full path, ccPath + eight hex digits + ".ATT".
std::string getnextattname();

// The filing step: appends the index record(s) of the finished message fn,
// into folder curfolder (0 = none), dated from msghdr1.
void FileMessage();

// Byte offset behind the last whole index record of an index of `length`
// bytes: a fragment left by an interrupted write is not a record.
long index_records_end(long length);

}  // namespace brantok
