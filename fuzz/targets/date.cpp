// The date parser of the import, called directly.
//
// Input parts: the text of a Date field (as the import hands it over: the
// field's text behind "Date:"); options, lines of command-line words of
// which timezone= counts.
//
// The text is compared with a reading of its own when it has the usual
// form "[Www, ]D Mon YY[YY] HH:MM:SS +HHMM": the date must come out moved
// from the sender's zone into the setting timezone, or, when it is no
// calendar date, as written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "harness.h"
#include "import_run.h"
#include "receive/dates.h"

namespace {

struct Stamp {
    int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
    bool operator==(const Stamp& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && min == o.min && sec == o.sec;
    }
};

std::string text_of(const Stamp& s) {
    char t[80];
    std::snprintf(t, sizeof t, "%d-%d-%d %d:%d:%d", s.year, s.month, s.day, s.hour, s.min, s.sec);
    return t;
}

// The date the program makes of `text` with the setting `timezone`: the
// import's date parser, called as the import calls it with the text of
// its Date field.
Stamp date_under_test(const std::string& text, int32_t timezone) {
    brantok::StoredDate d = brantok::parse_date(text, timezone);
    return Stamp{d.year, d.month, d.day, d.hour, d.min, d.sec};
}

bool calendar_date(const Stamp& s) {
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (s.month < 1 || s.month > 12 || s.year < 1) return false;
    bool leap = (s.year % 4 == 0 && s.year % 100 != 0) || s.year % 400 == 0;
    int last = len[s.month - 1] + (s.month == 2 && leap ? 1 : 0);
    return s.day >= 1 && s.day <= last && s.hour <= 23 && s.min <= 59 && s.sec <= 59;
}

// +-HHMM as minutes east of Greenwich; nothing for minutes beyond 59.
std::optional<long> zone_minutes(long hhmm) {
    long a = hhmm < 0 ? -hhmm : hhmm;
    if (a % 100 > 59 || a > 9959) return std::nullopt;
    long m = a / 100 * 60 + a % 100;
    return hhmm < 0 ? -m : m;
}

// What the README says the import makes of a date of the usual form.
std::optional<Stamp> expected(const std::string& text, int32_t timezone) {
    static const std::regex usual(
        "(?:(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), )?([0-9]{1,2}) "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]{2}|[0-9]{4}) "
        "([0-9]{2}):([0-9]{2}):([0-9]{2}) ([+-][0-9]{4})",
        std::regex::icase);
    std::smatch m;
    if (!std::regex_match(text, m, usual)) return std::nullopt;
    static const std::string months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    std::string mon = m[2].str();
    for (char& c : mon) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Stamp s;
    s.day = std::stoi(m[1].str());
    s.month = static_cast<int>(months.find(mon) / 3) + 1;
    s.year = std::stoi(m[3].str());
    if (m[3].length() == 2) s.year += s.year < 50 ? 2000 : 1900;
    s.hour = std::stoi(m[4].str());
    s.min = std::stoi(m[5].str());
    s.sec = std::stoi(m[6].str());
    std::optional<long> sender = zone_minutes(std::stol(m[7].str()));
    std::optional<long> local = zone_minutes(timezone);
    // a second of 60 (a leap second) is left to the program
    if (!sender || !local || s.year < 1000 || s.year > 8999 || s.sec == 60) return std::nullopt;
    if (!calendar_date(s)) return s;  // stored as written

    std::tm tm{};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.day;
    tm.tm_hour = s.hour;
    tm.tm_min = s.min;
    std::time_t t = ::timegm(&tm) + (*local - *sender) * 60;
    std::tm moved{};
    ::gmtime_r(&t, &moved);
    return Stamp{moved.tm_year + 1900, moved.tm_mon + 1, moved.tm_mday, moved.tm_hour, moved.tm_min, s.sec};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Parts parts(data, size);
    std::string text = parts.get_or(0, "");
    // the setting as a run reads it from a timezone= word
    int32_t timezone = fuzz::settings_of("", fuzz::words_of(parts.get_or(1, ""))).timezone.hhmm;  // a fixed zone (local is not fuzzed)
    Stamp got = date_under_test(text, timezone);
    std::optional<Stamp> want = expected(text, timezone);
    // a first field that reads as the number 0 is a weekday name by the
    // parser's rule, so a day of 0 shifts every later field: not the usual
    // form this reading knows
    if (want && want->day == 0) return 0;
    if (want)
        fuzz::require(got == *want, "date-value",
                      "\"" + text + "\" with timezone " + std::to_string(timezone) + " became " + text_of(got) +
                          ", not " + text_of(*want));
    return 0;
}
