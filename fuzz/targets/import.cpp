// The spool mailbox import, mail and news: bytes of incoming.mai (or
// incoming.nws) in, a store out.
//
// Input parts: the mailbox; options (lines: "recvnews" for a news import,
// append=, verbose=, timezone=, outboxfolder=, decode=).
#include <cstddef>
#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "import_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    fuzz::ImportInput in;
    in.mailbox = parts.get_or(0, "");
    in.options = parts.get_or(1, "");
    in.rules = fuzz::default_rules();
    fuzz::import_and_check(in);
    return 0;
}
