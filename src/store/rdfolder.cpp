/*
 * Loads the folder numbers and names of inbox.fld into the global folder tables, keeping the
 * entries already read whole when the file ends early.
 */
#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "store/coding.h"
#include "store/store.h"

namespace brantok {

void ReadFolders() {
    std::string path = ccpath_prefix() + "inbox.fld";
    DosFile f;
    if (!f.open(path, OpenMode::ReadBinary)) fatal(255, stdout, "inbox.fld not found. ccPath=%s", path.c_str());

    NumFolders = 0;
    uint8_t b[2];
    if (!f.read_exact(b, 2)) return;
    // Read as signed: a stored 0xFFFF becomes -1 and the loop doesn't run.
    int count = static_cast<int16_t>(get_le16(b));
    count = std::min(count, kMaxFolders);
    for (int i = 0; i < count; ++i) {
        uint8_t head[4];
        if (!f.read_exact(head, 4)) break;
        uint16_t len = get_le16(head + 2);
        // a name is kept to 99 bytes; the rest of its L bytes is skipped
        char name[100] = {};
        size_t take = std::min<size_t>(len, sizeof name - 1);
        if (!f.read_exact(name, take)) break;
        // With L = 120, 99 bytes are kept and 21 skipped, so the next entry's head is read from
        // its right place.
        if (len > take && !f.seek(f.tell() + static_cast<long>(len - take))) break;
        FolderIndex[i] = static_cast<int16_t>(get_le16(head));
        FolderList[i] = std::string(name, strnlen(name, take));
        NumFolders = i + 1;
    }
}

}  // namespace brantok
