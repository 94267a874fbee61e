// One run of the program: banner, settings, folder list, checks, the jobs
// chosen on the command line, and their count lines.
#pragma once

namespace brantok {

class Env;
class SystemManager;

// The whole run on the host (its clock, randomness and terminal; no System
// Manager); returns the exit status, also of a run that ends early.
int run(int argc, char** argv);

// The same in the environment `env`, against the System Manager `sm`.
// Returns the status of a run that completes; a run that ends early throws
// FatalExit (dos/fatal.h).
int run(int argc, char** argv, Env& env, const SystemManager& sm);

}  // namespace brantok
