// The rules file brantok.fld, read when an imported message is filed.
//
// Input parts: brantok.fld (kAbsent: none); the mailbox (missing: a small
// mailbox of two messages); options as in the import target.
#include <cstddef>
#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "import_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    fuzz::ImportInput in;
    in.rules = parts.file(0);
    in.mailbox = parts.get_or(1, fuzz::small_mailbox());
    in.options = parts.get_or(2, "");
    fuzz::import_and_check(in);
    return 0;
}
