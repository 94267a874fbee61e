// A seek that cannot fail silently.
#pragma once

#include "dos/dos.h"
#include "dos/fatal.h"

namespace brantok {

// Positions `f` at `offset` from its start. A seek that fails is an I/O
// error like a failed write: the run ends with "Write error on <path>".
inline void seek_to(DosFile& f, long offset) {
    if (!f.seek(offset)) write_error(f.path());
}

}  // namespace brantok
