// brantok-store: a look inside a cc:Mail store. It only reads the store
// (under a shared lock, so no run changes it meanwhile); `export` writes
// its output file or directory and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "inspect/shown_text.h"
#include "store/message_reader.h"
#include "store/store.h"

namespace brantok {

// One message of the index: its number and the records that name it.
struct IndexedMessage {
    uint32_t number = 0;
    int16_t folder = 0;     // the folder entry's folder; 0 for none
    IndexRecord record;     // the first record that names it (its date)
};

// The messages of the index in the order of their first record, and the
// number of bytes behind its last whole record.
struct IndexListing {
    bool found = false;
    uint32_t last_number = 0;
    std::vector<IndexedMessage> messages;
    std::vector<IndexRecord> records;
    long fragment = 0;
};
IndexListing list_index(Store& store);

// The folder's name, "-" for none, "#N" for a number not in the list.
std::string folder_name(const Store& store, int16_t folder);
// A folder given by name (without regard to case) or number.
std::optional<int16_t> find_folder(const Store& store, const std::string& word);

// The message file of `number` read whole, or nothing when it cannot be
// read (`why` tells).
std::optional<StoredMessage> load_message(Store& store, uint32_t number, std::string* why);
// Opens the attachment's file as the send job finds it (a palmtop path
// through the drives of the store, else the path as stored, else its name
// in ccPath; a regular file only). false when there is none.
bool open_stored_attachment(Store& store, const std::string& stored_path, DosFile& f);

// "1996-03-15 14:30:05"
std::string date_text(uint8_t day, uint8_t month, int16_t year, uint8_t hour, uint8_t min, uint8_t sec);

// The sender of the messages written on the palmtop, those of the outbox
// and the sent folder, whose files hold none: the from setting (in the
// code page), as send writes it.
struct PalmtopSender {
    std::optional<std::string> from;
    int16_t outboxfolder = 1;
    int16_t sentfolder = 2;
    bool wrote(int16_t folder) const { return folder != 0 && (folder == outboxfolder || folder == sentfolder); }
};

// What list and folders print for a message in no folder.
extern const char kNoFolderNote[];

// The commands; each returns the exit status.
int list_command(Store& store, const std::optional<int16_t>& folder, const PalmtopSender& sender,
                 const ShownText& shown);
int folders_command(Store& store, const PalmtopSender& sender, const ShownText& shown);
int show_command(Store& store, uint32_t number, const ShownText& shown);
// `spool`: the spool directory, when it is another than ccPath (check
// names the temporary files a killed run left there too), else null.
int check_command(Store& store, Directory* spool, const ShownText& shown);

}  // namespace brantok
