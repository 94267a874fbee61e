// The send job: every message of the outbox folder becomes a spool file.
#pragma once

namespace brantok {

struct Settings;
class Store;
class Directory;

// Converts every message of the folder `settings.outboxfolder` of the
// message index into a spool file of `spool`, and moves each converted
// record to `settings.sentfolder` once its spool file is in place. Returns
// how many were converted.
int send_outbox(const Settings& settings, Store& store, Directory& spool);

}  // namespace brantok
