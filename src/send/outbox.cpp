// The outbox scan: the entry of the send job.
#include <algorithm>
#include <vector>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "send/message_writer.h"
#include "send/send.h"
#include "settings/settings.h"
#include "store/records.h"
#include "store/store.h"

namespace brantok {

namespace {

// The index is read this many records at a time.
constexpr size_t kRecordsPerRead = 2048;

// Writes `rec`, moved to `folder`, back over its 26 bytes at `pos` (every
// other byte as read). Its spool file is on the disk already, name and
// all; the move reaches the disk with the job's sync before its count
// line (should the run die before that, the message is sent again: never
// lost, at worst twice).
void move_record(DosFile& index, long pos, IndexRecord rec, int16_t folder) {
    rec.folder = folder;
    uint8_t raw[kIndexRecordSize];
    encode_index_record(rec, raw);
    seek_or_die(index, pos);
    if (!index.write(raw, sizeof raw)) write_error(index.path());
}

}  // namespace

// Walks the message index from its first record to its last whole one.
// Every record in the outbox folder whose message converts is moved to the
// sent folder, in place, after its spool file is in place and synced; the
// other records, and the last-number field, are never written.
int send_outbox(const Settings& settings, Store& store, Directory& spool) {
    if (!store.has_index()) return 0;
    DosFile& index = store.index();
    MessageWriter writer(settings, store, spool);

    // a fragment left by an interrupted write is not a record
    long length = index.size();
    if (length < 0) read_error(index.path());
    const long end = index_records_end(length);

    int count = 0;
    std::vector<uint8_t> block(kRecordsPerRead * kIndexRecordSize);
    uint8_t last_number[4];
    seek_or_die(index, 0);
    if (index.read_exact(last_number, sizeof last_number)) {
        for (long pos = 4; pos + static_cast<long>(kIndexRecordSize) <= end;) {
            size_t records = std::min(kRecordsPerRead, static_cast<size_t>(end - pos) / kIndexRecordSize);
            size_t want = records * kIndexRecordSize;
            // a record moved since the last read leaves the file elsewhere
            seek_or_die(index, pos);
            size_t got = index.read(block.data(), want);
            for (size_t i = 0; i < got / kIndexRecordSize; ++i) {
                IndexRecord rec = decode_index_record(&block[i * kIndexRecordSize]);
                if (rec.folder != settings.outboxfolder) continue;
                if (!writer.convert(message_file_name(rec.message_number, ".MSG"))) continue;
                move_record(index, pos + static_cast<long>(i * kIndexRecordSize), rec, settings.sentfolder);
                ++count;
            }
            if (got < want) break;
            pos += static_cast<long>(want);
        }
    }
    if (index.read_failed()) read_error(index.path());
    return count;
}

}  // namespace brantok
