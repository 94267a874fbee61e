/*
 * Builds the header texts of an outgoing message as strings with LF line ends, and streams an
 * attachment's part to a MimeOutput. attachment_header() puts its two parameter fields together
 * through parameter_field(), and its result is what write_attachment_part() expects as `header`,
 * with the blank line that parts it from the base64 lines.
 */
#include "mime/mime_writer.h"

#include <cstdio>

#include "dos/env.h"
#include "mime/base64.h"
#include "mime/header_text.h"
#include "mime/parameters.h"
#include "util/calendar.h"
#include "util/text.h"

namespace brantok {

// The LF in here is also how parameter_field() recognises a parameter that is already in
// continuations.
const char kParameterFold[] = "\n\t ";

std::string date_value(int year, int month, int day, int hour, int min, int sec, int32_t zone, DateStyle style) {
    std::string weekday_name = weekday_abbreviation(weekday(year, month, day));
    std::string month_name = month_abbreviation(month);
    if (style == DateStyle::Spool) {
        for (char& c : weekday_name) c = upcase(c);
        for (char& c : month_name) c = upcase(c);
    }
    // Widened before the sign is turned, as the lowest int32_t has no positive counterpart. The
    // digits are HHMM read as one number: -500 gives '-' and 500, written "-0500".
    long long digits = zone < 0 ? -static_cast<long long>(zone) : zone;
    char t[96];
    std::snprintf(t, sizeof t, "%s, %d %s %0*d %02d:%02d:%02d %c%04lld", weekday_name.c_str(), day, month_name.c_str(),
                  style == DateStyle::Spool ? 2 : 4, year, hour, min, sec, zone < 0 ? '-' : '+', digits);
    return t;
}

std::string free_boundary(const std::string& base, const std::function<bool(const std::string&)>& held, Env& env) {
    std::string boundary = base;
    while (held(boundary)) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "_%016llX", static_cast<unsigned long long>(env.random()));
        // Added to `base`, not to the boundary just refused, so repeated draws do not lengthen it.
        boundary = base + suffix;
    }
    return boundary;
}

std::string multipart_field(const std::string& boundary) {
    return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
}

std::string parameter_field(const std::string& head, const std::string& parameter, bool apart) {
    if (apart || parameter.find('\n') != std::string::npos) return head + ";" + kParameterFold + parameter + "\n";
    return folded_field(head + "; " + parameter) + "\n";
}

std::string attachment_part_name(const std::string& name, const std::string& fallback) {
    // Line ends become blanks before control characters go; the other way round "a\nb" would be
    // joined to "ab".
    std::string part_name = dos_harmless_name(without_controls(one_line(name)));
    return part_name.empty() ? fallback : part_name;
}

std::string attachment_header(const std::string& type, const std::string& name, const std::string& charset,
                              bool disposition_apart) {
    return parameter_field("Content-Type: " + type, encode_parameter("name", name, kParameterFold, charset)) +
           "Content-Transfer-Encoding: base64\n" +
           parameter_field("Content-Disposition: attachment",
                           encode_parameter("filename", name, kParameterFold, charset), disposition_apart) +
           "\n";
}

void write_attachment_part(MimeOutput& out, const std::string& header, DosFile& f, Base64Encoder& encoder) {
    out.text(header);
    // The encoded lines already have the output's line ends, so they go through raw(), while the
    // header needs text() to turn its LFs.
    encoder.encode(f, [&out](const char* data, size_t n) { out.raw(data, n); });
}

}  // namespace brantok
