// The outbox scan: the entry of the send job.
#include "send/message_writer.h"
#include "send/send.h"
#include "settings/settings.h"
#include "store/records.h"
#include "store/store.h"

namespace brantok {

// Every record in the outbox folder whose message converts is moved to the
// sent folder, after its spool file is in place and synced. The move
// reaches the disk with the job's sync before its count line (should the
// run die before that, the message is sent again: never lost, at worst
// twice).
int send_outbox(const Settings& settings, Store& store, Directory& spool) {
    if (!store.has_index()) return 0;
    MessageWriter writer(settings, store, spool);
    int count = 0;
    store.walk_index([&](const IndexRecord& rec) -> std::optional<int16_t> {
        if (rec.folder != settings.outboxfolder) return std::nullopt;
        if (!writer.convert(message_file_name(rec.message_number, ".MSG"))) return std::nullopt;
        ++count;
        return settings.sentfolder;
    });
    return count;
}

}  // namespace brantok
