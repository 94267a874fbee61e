// What `brantok --help` and `brantok --version` print.
#pragma once

#include <string>

namespace brantok {

extern const char kVersionLine[];

// The usage, with every key of the settings table.
std::string usage_text();

}  // namespace brantok
