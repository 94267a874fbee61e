// What `brantok --help` and `brantok --version` print.
#pragma once

namespace brantok {

extern const char kVersionLine[];
extern const char kUsage[];

}  // namespace brantok
