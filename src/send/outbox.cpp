// The outbox scan: the entry of the send job.
#include <vector>

#include "send/message_writer.h"
#include "send/send.h"
#include "send/spool_writer.h"
#include "settings/settings.h"
#include "store/records.h"
#include "store/store.h"

namespace brantok {

namespace {

// An outbox record whose spool file is written, to move once that file is
// in place.
struct SentRecord {
    long at;  // in the index
    IndexRecord rec;
};

// The spool files written so far go in place, then their records move to
// the sent folder and the index reaches the disk. Should the run die
// between the two, the messages are sent again: never lost, at worst
// twice.
void put_in_place(MessageWriter& writer, Store& store, std::vector<SentRecord>& sent, int16_t sentfolder) {
    if (sent.empty()) return;
    writer.put_in_place();
    for (const SentRecord& s : sent) store.move_record(s.at, s.rec, sentfolder);
    sent.clear();
    store.sync_index();
}

}  // namespace

// Every record in the outbox folder whose message converts is moved to the
// sent folder. All spool files are written first, under their temporary
// names, and put in place together (one sync for them all) before any
// record moves.
SendCounts send_outbox(const Settings& settings, Store& store, Directory& spool) {
    SendCounts counts;
    if (!store.has_index()) return counts;
    MessageWriter writer(settings, store, spool);
    std::vector<SentRecord> sent;
    store.walk_index([&](const IndexRecord& rec, long at) {
        if (rec.folder != settings.outboxfolder) return;
        switch (writer.convert(message_file_name(rec.message_number, ".MSG"))) {
            case MessageWriter::Conversion::Converted: sent.push_back(SentRecord{at, rec}); break;
            case MessageWriter::Conversion::LeftInOutbox: ++counts.left; break;
            case MessageWriter::Conversion::NoSpoolName:
                // what is written is sent before the run ends
                put_in_place(writer, store, sent, settings.sentfolder);
                spool_file_error();
        }
    });
    counts.converted = static_cast<int>(sent.size());
    put_in_place(writer, store, sent, settings.sentfolder);
    return counts;
}

}  // namespace brantok
