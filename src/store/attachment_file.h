// The file that an attachment item of a message file names.
#pragma once

#include <string>

#include "dos/directory.h"
#include "dos/dos.h"
#include "store/drive_map.h"

namespace brantok {

// Opens the attachment file that an attachment item names. A palmtop path
// X:\DIR\FILE whose drive has a directory (`drives`) is found there, each
// name without regard to case; one that leads out of it is none. Any other
// path as stored (relative to the current directory, or absolute), else,
// for a palmtop path such as C:\_DAT\00000005.ATT or C:REPORT.TXT, the
// name behind its last backslash or its drive in ccPath (`files`). Only a
// regular file is an attachment: a device, a FIFO or a directory is taken
// for no file, and none of them is read or waited for. Its reads end at
// the length the file has when it is opened (a file of /proc that tells 0
// and reads without end gives nothing). false when none opens.
bool open_attachment(DosFile& f, Directory& files, DriveMap& drives, const std::string& path);

// The file `opened` is one the store named: eight hexadecimal digits and
// ".ATT" (either case), in ccPath (`files`).
bool is_store_attachment(const std::string& opened, Directory& files);

}  // namespace brantok
