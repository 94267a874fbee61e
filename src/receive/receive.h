// The import jobs: spool mailboxes are filed into the cc:Mail store.
#pragma once

namespace brantok {

// Imports spooldir + infile; returns the number of messages filed.
int ThreadFile(const char* infile);

}  // namespace brantok
