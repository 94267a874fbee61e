// The send job: every message of the outbox folder becomes a spool file.
#pragma once

namespace brantok {

struct Settings;
class Store;
class Directory;

// What a send job did: the messages converted, and those it left in the
// outbox with a line on standard output that says why.
struct SendCounts {
    int converted = 0;
    int left = 0;
};

// Converts every message of the folder `settings.outboxfolder` of the
// message index into a spool file of `spool`, and moves each converted
// record to `settings.sentfolder` once its spool file is in place. Returns
// the counts; what the job wrote (the spool files, their names, the moved
// records) is then on the disk.
SendCounts send_outbox(const Settings& settings, Store& store, Directory& spool);

}  // namespace brantok
