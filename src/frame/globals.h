// The process-wide state that the subsystems share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dos/directory.h"
#include "dos/dos.h"
#include "settings/settings.h"
#include "store/store.h"
#include "store/records.h"
#include "util/comnfunc.h"

namespace brantok {

// Settings. A string setting that is undefined is std::nullopt; spooldir
// and ccPath are prefixes that carry their own trailing separator.
extern std::optional<std::string> spooldir;
extern std::optional<std::string> ccPath;
extern std::optional<std::string> from;
extern std::optional<std::string> sigfile;
extern int32_t timezone;  // +-HHMM
extern int16_t verbose;
extern int16_t appendhdr;  // key "append"
extern int16_t outboxfolder;
extern int16_t sentfolder;

// ccPath, or the empty prefix while it is undefined.
inline std::string ccpath_prefix() { return ccPath ? *ccPath : std::string(); }
inline std::string spooldir_prefix() { return spooldir ? *spooldir : std::string(); }

// 0 while mail is imported (or generated), 1 for news.
extern int news;

// The one line and copy buffer: lines of at most 999 characters.
constexpr int kBufferSize = 1000;
extern char buffer[kBufferSize];
extern char outbuffer[500];

enum def_states2 {
    FROM = 0,
    TO = 1,
    CC = 2,
    BCC = 3,
    NEWSGROUP = 4,
    SUBJ = 5,
    DATE = 6,
    BODY = 7,
    BASE64 = 8,
    NEEDFILENAME = 9,
    BEGIN = 10,
    HEADER = 11,
};
using msgstate = def_states2;

// Header field names, their lengths, and the texts captured for the message
// being imported.
extern const char* const Fields[11];
extern const int Fieldlen[11];
extern std::optional<std::string> hdrstr[11];

// The folder table, filled once from "inbox.fld".
extern int16_t FolderIndex[kMaxFolders];
extern std::string FolderList[kMaxFolders];
extern int NumFolders;
// Folder chosen for the message being imported; 0 = none.
extern int curfolder;

// The message being imported.
extern uint32_t fn;    // its message number
extern MessageHeader msghdr1; // its header
extern AddressItemHead ad;       // the address item head being written
extern IndexRecord rec;        // the index record being filed

// Open files of the import.
extern DosFile in;       // spool mailbox
extern DosFile out;      // message file
extern DosFile outbody;  // body text
extern DosFile outhdr;   // copy of the header lines
extern DosFile outatt;   // attachment being decoded
extern std::optional<std::string> attname;     // its description
extern std::optional<std::string> outattname;  // its full path

// Spool mailbox names, relative to spooldir.
extern const char inmail[13];
extern const char innews[13];

class Store;
// Transitional: the store and spool directory of the job that runs, and
// the settings copied into the globals above.
extern Store* legacy_store;
extern Directory* legacy_spool;
void set_legacy_globals(const Settings& s, Store& store, Directory& spool);
uint32_t getnextfile();
std::string getnextattname();
void FileMessage();

// Puts every piece of process-wide state back as at start-up (for runs of
// the program inside one test process).
void reset_globals();

}  // namespace brantok
