// Date parsing of imported messages.
#pragma once

namespace brantok {

// Parses the Date field text `y` (modified in place) into the date and time
// fields of msghdr1, corrected from the sender's numeric zone to timezone.
void ParseDate(char* y);

}  // namespace brantok
