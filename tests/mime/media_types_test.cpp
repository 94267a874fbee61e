// The media-types table: its format, the lookups both ways, and a table
// that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mime/media_types.h"
#include "support/testutil.h"

using namespace brantok;

namespace {

// Feeds one table of valid and malformed lines to the lookups in both directions, then loads
// tables from disk to see what is left when reading fails. The two lookup tests parse this same
// text, so a changed line can alter expectations in both. Its oddities are deliberate: a CR LF
// end, a dotted ".jpg", "txt" claimed by two types, a type with no extension, and a last line with
// no LF.
const char kTable[] =
    "# MIME type\t\t\tExtensions\n"
    "application/pdf\t\t\t\t\tpdf\n"
    "Image/PNG png\r\n"
    "application/pgp-signature\tsig\n"
    "text/plain  txt text # a comment holding image/gif gif\n"
    "text/x-second-claim  txt\n"
    "application/vnd.cups-pdf\n"
    "#image/jpeg jpg\n"
    "   \n"
    "nonsense pdf2\n"
    "bad\"type/x  bad\n"
    "image/jpeg .jpg jpeg jpe\n"
    "application/x-tar tar";  // no line end

// Only what follows the last dot of the final path component counts: "a.b.pdf" gives "pdf", while
// "dir.pdf/readme" and ".pdf" have no extension and get the octet-stream default.
TEST(MediaTypes, TypeOfName) {
    MediaTypes t = MediaTypes::from_text(kTable);
    struct Case {
        const char* name;
        // Spelled as the table has it: "Image/PNG" keeps its capitals.
        const char* type;
    } cases[] = {
        {"report.pdf", "application/pdf"},
        {"REPORT.PDF", "application/pdf"},
        {"shot.png", "Image/PNG"},
        {"archive.tar", "application/x-tar"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpe", "image/jpeg"},
        {"notes.txt", "text/plain"},  // the first type listed for it
        {"a.b.pdf", "application/pdf"},
        {"C:\\DOCS\\REPORT.PDF", "application/pdf"},
        {"readme", "application/octet-stream"},
        {"readme.", "application/octet-stream"},
        {".pdf", "application/octet-stream"},
        {"dir.pdf/readme", "application/octet-stream"},
        {"x.gif", "application/octet-stream"},   // only in a comment
        {"x.pdf2", "application/octet-stream"},  // of a line without a type
        {"x.bad", "application/octet-stream"},   // of a type no header may carry
        {"", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(t.type_of_name(c.name), c.type) << c.name;
}

// The type is matched without regard to case, outer blanks or parameters, and the first extension
// listed wins: " image/jpeg ;x=y" finds "jpg", not "jpeg".
TEST(MediaTypes, ExtensionOf) {
    MediaTypes t = MediaTypes::from_text(kTable);
    struct Case {
        const char* type;
        std::optional<std::string> ext;
    } cases[] = {
        {"application/pdf", "pdf"},
        {"APPLICATION/PDF", "pdf"},
        {"image/png", "png"},
        {"text/plain; charset=us-ascii", "txt"},
        {" image/jpeg ;x=y", "jpg"},
        {"application/pgp-signature", "sig"},  // the table wins over the built-in answer
        {"text/html", "html"},
        {"message/rfc822", "eml"},
        {"application/vnd.cups-pdf", std::nullopt},
        {"application/x-unknown", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(t.extension_of(c.type), c.ext) << c.type;
}

TEST(MediaTypes, ATableThatCannotBeReadGivesTheFallbacks) {
    testutil::TempDir dir;
    testutil::write_text(dir / "mime.types", "application/pdf pdf\n");
    // Asserted, because without the directory this path would merely be a second missing file and
    // the loop would still pass.
    ASSERT_EQ(mkdir((dir / "a-directory").c_str(), 0700), 0);
    brantok::Env env = testutil::test_env();
    EXPECT_EQ(MediaTypes::load(env, dir / "mime.types").type_of_name("x.pdf"), "application/pdf");
    // the table of a run is the one its Env names
    env.set_media_types_path(dir / "mime.types");
    EXPECT_EQ(MediaTypes::load(env).type_of_name("x.pdf"), "application/pdf");
    // The Env still names the good table here, so the octet-stream answer also shows that a failed
    // explicit path does not fall back to it.
    for (const std::string& path : {dir / "missing", dir / "a-directory"}) {
        MediaTypes t = MediaTypes::load(env, path);
        EXPECT_EQ(t.type_of_name("x.pdf"), "application/octet-stream") << path;
        EXPECT_EQ(t.extension_of("text/plain"), "txt");
        // "asc" is the built-in answer that "sig" in kTable overrides.
        EXPECT_EQ(t.extension_of("application/pgp-signature"), "asc");
        EXPECT_EQ(t.extension_of("text/html"), "html");
        EXPECT_EQ(t.extension_of("message/rfc822"), "eml");
        EXPECT_EQ(t.extension_of("application/pdf"), std::nullopt);
    }
}

}  // namespace
