// Start-up: the run sequence, the configuration file and the settings.
#pragma once

namespace brantok {

// The whole run; returns the exit status of a run that completes.
int brantok_main(int argc, char** argv);

// Reads "brantok.cfg" in the current directory and applies its lines.
int tcp_config();

// Applies one setting; unknown keys are ignored.
void new_init(const char* directive, const char* value);

}  // namespace brantok
