// What `brantok --help` and `brantok --version` print.
#pragma once

#include <string>

namespace brantok {

extern const char kVersionLine[];
// The first two lines of the usage: how the program is called.
extern const char kUsageSynopsis[];

// The usage, with every key of the settings table.
std::string usage_text();

// A command line this program does not understand: "brantok: " and `what`
// on standard error, then the two lines of the usage's synopsis; the run
// ends with status 2 (through fatal()).
[[noreturn]] void usage_error(const std::string& what);

}  // namespace brantok
