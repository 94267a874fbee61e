// The Date field of an imported message becomes the date and time of its
// cc:Mail header, moved from the sender's numeric zone into the local zone
// of the setting timezone.
#pragma once

#include <cstdint>
#include <string_view>

#include "settings/settings.h"
#include "store/records.h"

namespace brantok {

// A date and time as the message header stores it: each value cut to the
// width of its field, the hundredths 0.
using StoredDate = DateFields;

// Reads the Date field text by position: [weekday,] day month year
// hour:minute[:second] zone. Whatever stands in a place is read as that
// place's value, so an odd field still yields values; a numeric zone
// (+-HHMM) or a named zone of RFC 5322 (UT, GMT, EST/EDT, CST/CDT, MST/MDT,
// PST/PDT, a military letter as -0000) moves the time into `local_zone`
// (the setting timezone: +-HHMM, or the host's local zone at that moment),
// unless the value is no calendar date or the move would carry it out of
// the calendar.
StoredDate parse_date(std::string_view text, const ZoneSetting& local_zone);

}  // namespace brantok
