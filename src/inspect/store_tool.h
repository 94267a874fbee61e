// The command line of brantok-store.
#pragma once

namespace brantok {

class Env;

// The whole program on the host; returns its exit status: 0, 1 when
// `check` finds something wrong or `export` leaves something out, 2 on a
// usage error or a store that cannot be read.
int store_tool(int argc, char** argv);

// The same in the environment `env`; a run that ends early throws
// FatalExit (dos/fatal.h).
int store_tool(int argc, char** argv, Env& env);

}  // namespace brantok
