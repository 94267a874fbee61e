// The command line of brantok-store.
#pragma once

namespace brantok {

// The whole program; returns its exit status: 0, 1 when `check` finds
// something wrong or `export` leaves something out, 2 on a usage error or
// a store that cannot be read.
int store_tool(int argc, char** argv);

}  // namespace brantok
