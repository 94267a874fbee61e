// The pieces of outgoing messages that send and export share: Date values,
// the boundary, parameter fields, the name and header of an attachment's
// part.
#include <gtest/gtest.h>

#include <string>

#include "dos/env.h"
#include "mime/mime_writer.h"
#include "support/testutil.h"

using namespace brantok;

namespace {

TEST(MimeWriter, DateValues) {
    struct Case {
        int year, month, day, hour, min, sec;
        int32_t zone;
        DateStyle style;
        const char* value;
    } cases[] = {
        {1996, 3, 15, 14, 30, 5, 0, DateStyle::Mail, "Fri, 15 Mar 1996 14:30:05 +0000"},
        {1996, 5, 5, 0, 0, 9, -500, DateStyle::Spool, "SUN, 5 MAY 1996 00:00:09 -0500"},
        {2000, 2, 29, 23, 59, 59, 1245, DateStyle::Mail, "Tue, 29 Feb 2000 23:59:59 +1245"},
        {1999, 12, 31, 1, 2, 3, -30, DateStyle::Spool, "FRI, 31 DEC 1999 01:02:03 -0030"},
        // four digits, so that no reader takes it for a year of two; the
        // spool files' at least two
        {999, 1, 1, 0, 0, 0, 100, DateStyle::Mail, "Tue, 1 Jan 0999 00:00:00 +0100"},
        {999, 1, 1, 0, 0, 0, 100, DateStyle::Spool, "TUE, 1 JAN 999 00:00:00 +0100"},
        {5, 1, 1, 0, 0, 0, 12345, DateStyle::Spool, "SAT, 1 JAN 05 00:00:00 +12345"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(date_value(c.year, c.month, c.day, c.hour, c.min, c.sec, c.zone, c.style), c.value) << c.value;
}

// The base while no text holds it; else a suffix of the random numbers,
// drawn again for as long as a text holds the boundary.
TEST(MimeWriter, FreeBoundary) {
    Env draws = testutil::test_env();
    char first[24], second[24];
    std::snprintf(first, sizeof first, "_%016llX", static_cast<unsigned long long>(draws.random()));
    std::snprintf(second, sizeof second, "_%016llX", static_cast<unsigned long long>(draws.random()));

    Env env = testutil::test_env();
    int asked = 0;
    EXPECT_EQ(free_boundary("=_b", [&](const std::string&) { return ++asked, false; }, env), "=_b");
    EXPECT_EQ(asked, 1);

    Env env2 = testutil::test_env();
    std::string taken[] = {"=_b", std::string("=_b") + first};
    auto held = [&](const std::string& b) { return b == taken[0] || b == taken[1]; };
    EXPECT_EQ(free_boundary("=_b", held, env2), std::string("=_b") + second);
}

TEST(MimeWriter, ParameterFields) {
    struct Case {
        std::string head, parameter;
        bool apart;
        std::string field;
    } cases[] = {
        {"Content-Type: text/plain", "name=\"a.txt\"", false, "Content-Type: text/plain; name=\"a.txt\"\n"},
        {"Content-Disposition: attachment", "filename=\"a.txt\"", true,
         "Content-Disposition: attachment;\n\t filename=\"a.txt\"\n"},
        // too long for its line: folded in front of the parameter
        {"Content-Type: application/octet-stream", "name=\"" + std::string(50, 'n') + "\"", false,
         "Content-Type: application/octet-stream;\n name=\"" + std::string(50, 'n') + "\"\n"},
        // continuations begin on a line of their own
        {"Content-Type: x/y", "name*0*=UTF-8''a;\n\t name*1*=b", false,
         "Content-Type: x/y;\n\t name*0*=UTF-8''a;\n\t name*1*=b\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(parameter_field(c.head, c.parameter, c.apart), c.field) << c.field;
}

// Exact bytes of the two layouts: the spool file's (UTF-8, the disposition
// on a line of its own) and the mbox's (the code page's charset).
TEST(MimeWriter, AttachmentHeaders) {
    EXPECT_EQ(attachment_header("application/pdf", "report.pdf", "UTF-8", true),
              "Content-Type: application/pdf; name=\"report.pdf\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment;\n\t filename=\"report.pdf\"\n\n");
    EXPECT_EQ(attachment_header("image/jpeg", "a \"b\".jpg", "IBM437", false),
              "Content-Type: image/jpeg; name=\"a \\\"b\\\".jpg\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename=\"a \\\"b\\\".jpg\"\n\n");
    EXPECT_EQ(attachment_header("text/plain", "caf\x82.txt", "IBM437", false),
              "Content-Type: text/plain; name*=IBM437''caf%82.txt\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename*=IBM437''caf%82.txt\n\n");
    // a name of 255 bytes outside ASCII: no line longer than 78
    std::string header = attachment_header("application/octet-stream", std::string(255, '\x82'), "IBM437", false);
    size_t start = 0;
    for (size_t lf; (lf = header.find('\n', start)) != std::string::npos; start = lf + 1)
        EXPECT_LE(lf - start, 78u) << header.substr(start, lf - start);
    const std::string begins = "Content-Type: application/octet-stream;\n\t name*0*=IBM437''%82%82%82";
    EXPECT_EQ(header.substr(0, begins.size()), begins);
}

TEST(MimeWriter, AttachmentPartNames) {
    struct Case {
        std::string name, part_name;
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {"", "attachment"},
        {"two\r\nlines.txt", "two  lines.txt"},
        {"a\x01\tb\x7F.txt", "ab.txt"},
        {"C:AUTOEXEC.BAT", "AUTOEXEC.BAT"},
        {"con.txt", "_con.txt"},
        {"...", "attachment"},
        {"  ", "attachment"},
        {"\x01\x02", "attachment"},
    };
    for (const Case& c : cases) EXPECT_EQ(attachment_part_name(c.name, "attachment"), c.part_name) << c.name;
}

}  // namespace
