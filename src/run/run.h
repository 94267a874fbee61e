// One run of the program: banner, settings, folder list, checks, the jobs
// chosen on the command line, and their count lines.
#pragma once

namespace brantok {

// The whole run; returns the exit status of a run that completes.
int run(int argc, char** argv);

}  // namespace brantok
