// The text is read by position: [weekday,] day month year hour:minute[:second]
// zone. Whatever stands in a place is read as that place's value, so an odd
// field still yields values; only a value that is no calendar date is
// stored uncorrected. All the time arithmetic is our own, in whole minutes;
// the host's zone rules take part only with timezone=local, for the offset
// of the local zone at the moment the date names.
#include "receive/dates.h"

#include <cstdint>
#include <ctime>
#include <string>

#include "util/calendar.h"
#include "util/text.h"

namespace brantok {

namespace {

const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Cuts the next token out of the text at *pos: delimiters in `delims` before
// it are skipped, the delimiter after it is overwritten by 0x00 and *pos
// moves behind it. At the end of the text the token is the empty text.
// `ended_by` receives the delimiter that ended the token (0 at the end).
char* next_token(char** pos, const char* delims, char* ended_by = nullptr) {
    auto is_delim = [delims](char c) {
        for (const char* d = delims; *d; ++d)
            if (*d == c) return true;
        return false;
    };
    char* p = *pos;
    while (*p && is_delim(*p)) ++p;
    char* start = p;
    while (*p && !is_delim(*p)) ++p;
    if (ended_by) *ended_by = *p;
    if (*p) *p++ = '\0';
    *pos = p;
    return start;
}

// 1 to 12 for a text whose first three letters name a month in any case,
// 13 for anything else.
int month_number(const char* t) {
    for (int m = 0; m < 12; ++m) {
        int k = 0;
        while (k < 3 && t[k] && upcase(t[k]) == months[m][k]) ++k;
        if (k == 3) return m + 1;
    }
    return 13;
}

// A year of two digits is 1950 to 2049, one of three digits counts from
// 1900; a year written any other way (one digit, four or more, a sign) is
// taken as it stands.
int32_t full_year(const char* t, int32_t year) {
    while (is_white(*t)) ++t;
    int digits = 0;
    while (t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits == 2) return year < 50 ? year + 2000 : year + 1900;
    if (digits == 3) return year + 1900;
    return year;
}

// The zone token as strtol reads it (32-bit long, saturating). True when the
// whole token is a number; the empty token is the number 0.
bool read_zone(const char* t, int32_t* zone) {
    const char* s = t;
    while (is_white(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (!(*s >= '0' && *s <= '9')) {
        *zone = 0;
        return *t == '\0';
    }
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;  // strtol clamps
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *zone = static_cast<int32_t>(v);
    return *s == '\0';
}

// The named zones of RFC 5322 (any letter case) as +-HHMM: UT and GMT,
// the North American zones, and the military single letters (A to I, K
// to Z), whose meaning was never settled and which count as -0000. True
// when the whole token is such a name.
bool read_named_zone(const char* t, int32_t* zone) {
    while (is_white(*t)) ++t;
    std::string name;
    for (; *t && !is_white(*t); ++t) name += upcase(*t);
    while (is_white(*t)) ++t;
    if (*t) return false;
    static const struct {
        const char* name;
        int32_t zone;
    } kZones[] = {{"UT", 0},     {"GMT", 0},    {"EST", -500}, {"EDT", -400}, {"CST", -600},
                  {"CDT", -500}, {"MST", -700}, {"MDT", -600}, {"PST", -800}, {"PDT", -700}};
    for (const auto& z : kZones) {
        if (name == z.name) {
            *zone = z.zone;
            return true;
        }
    }
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z' && name[0] != 'J') {
        *zone = 0;
        return true;
    }
    return false;
}

// Minutes east of Greenwich of a zone in the +-HHMM form.
int64_t zone_minutes(int32_t hhmm) {
    int64_t a = hhmm < 0 ? -int64_t{hhmm} : int64_t{hhmm};
    int64_t m = a / 100 * 60 + a % 100;
    return hhmm < 0 ? -m : m;
}

struct DateTime {
    int32_t year, month, day, hour, min, sec;
};

// Years 1 to 9999; the second may be a leap second (60).
bool is_calendar_date(const DateTime& t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
           t.min >= 0 && t.min <= 59 && t.sec >= 0 && t.sec <= 60;
}

// Moves the date and time by `minutes`; the second is left alone, as both
// zones are whole minutes.
void move_by_minutes(DateTime* t, int64_t minutes) {
    int64_t total = days_from_civil(t->year, t->month, t->day) * 1440 + t->hour * 60 + t->min +
                    minutes;
    int64_t days = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
    int64_t rest = total - days * 1440;
    int64_t y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    t->year = static_cast<int32_t>(y);
    t->month = m;
    t->day = d;
    t->hour = static_cast<int32_t>(rest / 60);
    t->min = static_cast<int32_t>(rest % 60);
}

// The offset (+-HHMM) of the zone the date is moved into: the setting's,
// or, for the host's local zone, its offset at the moment the date names.
int32_t target_zone(const DateTime& t, int64_t sender_minutes, const ZoneSetting& local_zone) {
    if (!local_zone.local) return local_zone.hhmm;
    int64_t utc_minutes = days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.min - sender_minutes;
    return local_zone.hhmm_at(static_cast<std::time_t>(utc_minutes * 60));
}

}  // namespace

StoredDate parse_date(std::string_view text, const ZoneSetting& local_zone) {
    // the tokens are cut out of a copy of the text
    std::string copy(text);
    char* pos = trim(&copy[0]);
    DateTime t{};

    char* tok = next_token(&pos, " ,");
    if (static_cast<int16_t>(atol32(tok)) == 0) tok = next_token(&pos, " ,");  // weekday
    t.day = atol32(tok);

    t.month = month_number(trim(next_token(&pos, " ,")));

    tok = next_token(&pos, " ,");
    t.year = full_year(tok, atol32(tok));

    t.hour = atol32(next_token(&pos, " ,:"));
    char after_minute = 0;
    t.min = atol32(next_token(&pos, " ,:", &after_minute));
    // the seconds are there only when a colon follows the minute
    t.sec = after_minute == ':' ? atol32(next_token(&pos, " ,")) : 0;

    int32_t zone = 0;
    const char* zone_text = next_token(&pos, " ,");
    bool known = read_zone(zone_text, &zone) || read_named_zone(zone_text, &zone);
    if (known && is_calendar_date(t)) {
        int64_t sender = zone_minutes(zone);
        int64_t tzofst = sender - zone_minutes(target_zone(t, sender, local_zone));
        DateTime moved = t;
        move_by_minutes(&moved, -tzofst);
        // a zone so far out that the date leaves the calendar moves nothing
        if (is_calendar_date(moved)) t = moved;
    }

    StoredDate d;
    d.year = static_cast<int16_t>(t.year);
    d.month = static_cast<uint8_t>(t.month);
    d.day = static_cast<uint8_t>(t.day);
    d.hour = static_cast<uint8_t>(t.hour);
    d.min = static_cast<uint8_t>(t.min);
    d.sec = static_cast<uint8_t>(t.sec);
    return d;
}

}  // namespace brantok
