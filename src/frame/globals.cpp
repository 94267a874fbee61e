/*
 * Holds the state that the import steps share and ties it to the current job. set_legacy_globals
 * must run first: it copies the settings and folder table and keeps plain pointers to the caller's
 * store and spool directory, which must outlive their use here. The three small functions after it
 * forward to that store, and reset_globals drops the pointers and restores the start-up values.
 */
#include "frame/globals.h"

#include "store/store.h"

namespace brantok {

std::optional<std::string> spooldir;
std::optional<std::string> ccPath;
std::optional<std::string> from;
std::optional<std::string> sigfile;
int32_t timezone = 0;
int16_t verbose = 0;
int16_t appendhdr = 0;
int16_t outboxfolder = 1;
int16_t sentfolder = 2;

int news = 0;

char buffer[kBufferSize];
char outbuffer[500];

// Indexed by def_states2, FROM (0) to DATE (6); the slots from BODY on have no field name.
const char* const Fields[11] = {"From:", "To:", "cc:", "bcc:", "Newsgroups:", "Subject:", "Date:",
                                nullptr, nullptr, nullptr, nullptr};
// Lengths include the colon: "Subject:" is 8.
const int Fieldlen[11] = {5, 3, 3, 4, 11, 8, 5, 0, 0, 0, 0};
std::optional<std::string> hdrstr[11];

int16_t FolderIndex[kMaxFolders];
std::string FolderList[kMaxFolders];
int NumFolders = 0;
int curfolder = 0;

uint32_t fn = 0;
MessageHeader msghdr1;
AddressItemHead ad;
IndexRecord rec;

DosFile in;
DosFile out;
DosFile outbody;
DosFile outhdr;
DosFile outatt;
std::optional<std::string> attname;
std::optional<std::string> outattname;

const char inmail[13] = "incoming.mai";
const char innews[13] = "incoming.nws";

Store* legacy_store = nullptr;
Directory* legacy_spool = nullptr;

void set_legacy_globals(const Settings& s, Store& store, Directory& spool) {
    spooldir = s.spooldir;
    ccPath = s.ccpath;
    from = s.from;
    sigfile = s.sigfile;
    timezone = s.timezone;
    verbose = s.verbose;
    appendhdr = s.append;
    outboxfolder = s.outboxfolder;
    sentfolder = s.sentfolder;
    legacy_store = &store;
    legacy_spool = &spool;
    // A repeated call refills from slot 0. Going from five folders to three leaves old entries in
    // slots 3 and 4, so readers must stop at NumFolders.
    NumFolders = 0;
    for (const Folder& f : store.folders()) {
        FolderIndex[NumFolders] = f.number;
        FolderList[NumFolders] = f.name;
        ++NumFolders;
    }
}

uint32_t getnextfile() {
    return legacy_store->next_message_number();
}

std::string getnextattname() {
    return legacy_store->next_attachment_path();
}

// fn, curfolder and msghdr1 must already describe the message.
void FileMessage() {
    legacy_store->file_message(fn, curfolder, msghdr1);
}

void reset_globals() {
    legacy_store = nullptr;
    legacy_spool = nullptr;
    spooldir.reset();
    ccPath.reset();
    from.reset();
    sigfile.reset();
    timezone = 0;
    verbose = 0;
    appendhdr = 0;
    // Must match the initializers above.
    outboxfolder = 1;
    sentfolder = 2;
    news = 0;
    // Empties the string only; later bytes keep their old contents.
    buffer[0] = '\0';
    outbuffer[0] = '\0';
    for (auto& h : hdrstr) h.reset();
    for (int i = 0; i < kMaxFolders; ++i) {
        FolderIndex[i] = 0;
        FolderList[i].clear();
    }
    NumFolders = 0;
    curfolder = 0;
    fn = 0;
    msghdr1 = MessageHeader{};
    ad = AddressItemHead{};
    rec = IndexRecord{};
    in = DosFile();
    out = DosFile();
    outbody = DosFile();
    outhdr = DosFile();
    outatt = DosFile();
    attname.reset();
    outattname.reset();
}

}  // namespace brantok
