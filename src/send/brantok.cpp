// The outbox scan and the numbering of the spool files.
#include <string>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "frame/globals.h"
#include "send/send.h"
#include "store/records.h"
#include "store/store.h"
#include "frame/globals.h"
#include "util/comnfunc.h"

namespace brantok {

int LastOutgoing(char mn) {
    std::string pattern = spooldir_prefix() + "outgoing." + mn + "??";
    int last = -1;
    for (const std::string& name : dos_findfiles(pattern)) {
        // the number is everything behind "outgoing." and the kind letter
        int16_t t = static_cast<int16_t>(atol32(name.c_str() + 10));
        if (t > last) last = t;
    }
    return last;
}

// Walks the message index; every record in the outbox folder whose message
// converts is moved to the sent folder, after its spool file is in place.
int send_outbox(const Settings& settings, Store& store, Directory& spool) {
    set_legacy_globals(settings, store, spool);
    return MakeOutgoing();
}

int MakeOutgoing() {
    DosFile h;
    std::string index = ccpath_prefix() + "inbox.ccm";
    if (!h.open(index, OpenMode::UpdateBinary)) return 0;
    int msgcount = 0;
    uint8_t lastnumber[4];
    // a fragment left by an interrupted write is not a record
    long length = h.size();
    if (length < 0) read_error(h.path());
    long end = index_records_end(length);
    if (h.read_exact(lastnumber, sizeof lastnumber)) {
        for (long filepos = 4; filepos + static_cast<long>(kIndexRecordSize) <= end;
             filepos += static_cast<long>(kIndexRecordSize)) {
            uint8_t raw[kIndexRecordSize];
            seek_to(h, filepos);
            if (!h.read_exact(raw, sizeof raw)) break;
            IndexRecord cc = decode_index_record(raw);
            if (cc.folder != outboxfolder) continue;
            std::string sourcefile = message_file_name(cc.unk3, ".MSG");
            int result = GenerateFile(sourcefile);
            if (result == -1) continue;
            cc.folder = sentfolder;
            encode_index_record(cc, raw);
            seek_to(h, filepos);
            if (!h.write(raw, sizeof raw) || !h.flush_and_sync()) write_error(h.path());
            ++msgcount;
        }
    }
    std::string path = h.path();
    if (h.read_failed()) read_error(path);
    // the index is only written to when a record moved
    if (!h.close() && msgcount > 0) write_error(path);
    return msgcount;
}

}  // namespace brantok
