// The configuration file grammar and the settings table.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/config.h"
#include "frame/fatal.h"
#include "frame/globals.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

// Reads `text` as "brantok.cfg" with every setting at its start value.
void read_config(const std::string& text) {
    // tcp_config() looks for brantok.cfg in the working directory, so the process moves there for
    // the call and back afterwards. The settings are globals; without the reset, a value from an
    // earlier case would pass for one read from this text.
    TempDir d;
    write_text(d / "brantok.cfg", text);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(d.path());
    reset_globals();
    tcp_config();
    std::filesystem::current_path(old);
}

std::string str(const std::optional<std::string>& s) {
    return s ? *s : "<undefined>";
}

TEST(Config, LineGrammar) {
    // Outside quotes, blanks and further = signs are dropped and # or ; starts a comment; inside
    // quotes they stay. A value takes effect only when its line end is read, so from=abc at the
    // end of the file sets nothing. One leading brantok. is taken off the key, not two.
    struct Case {
        const char* text;
        const char* key;  // which string setting to look at
        const char* want;
    } cases[] = {
        {"spooldir = c:\\spool\\\n", "spooldir", "c:\\spool\\"},
        {"from=Pat Palmtop <pat@x.org>\n", "from", "PatPalmtop<pat@x.org>"},
        {"from=\"Pat Palmtop <pat@x.org>\"\n", "from", "Pat Palmtop <pat@x.org>"},
        {"sigfile=c:\\sig.txt   ; my signature\n", "sigfile", "c:\\sig.txt"},
        {"from=\"a#b\"\n", "from", "a#b"},
        {"from=a#b\n", "from", "a"},
        {"from=a=b\n", "from", "ab"},
        {"from=\"x=y; z\"\n", "from", "x=y; z"},
        {"fr om=ab\n", "from", "ab"},           // blanks inside a key are dropped
        {"from=\n", "from", "<undefined>"},      // empty value: line ignored
        {"from=   # comment\n", "from", "<undefined>"},
        {"=from\n", "from", "<undefined>"},
        {"from=abc", "from", "<undefined>"},     // last line without a line end
        {"from=abc\n", "from", "abc"},
        {"brantok.FROM=x\n", "from", "x"},
        {"BRANTOK.brantok.from=x\n", "from", "<undefined>"},
        {"SpoolDir=d/\n", "spooldir", "d/"},
        {"ccpath=e/\n", "ccPath", "e/"},
    };
    for (const Case& c : cases) {
        read_config(c.text);
        std::string key = c.key;
        std::string got = key == "from" ? str(from) : key == "spooldir" ? str(spooldir)
                        : key == "ccPath" ? str(ccPath) : str(sigfile);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(Config, ZeroByteInsideALineAddsNothing) {
    // The length 9 is given because a plain literal would stop at the zero byte and leave from=a
    // without a line end.
    read_config(std::string("from=a\0b\n", 9));
    EXPECT_EQ(str(from), "ab");
}

TEST(Config, LineEndsAndUnclosedQuotes) {
    for (const char* text : {"from=x\r\nccpath=y/\r\n", "from=x\nccpath=y/\n", "from=x\rccpath=y/\r"}) {
        read_config(text);
        EXPECT_EQ(str(from), "x");
        EXPECT_EQ(str(ccPath), "y/");
    }
    read_config("from=\"a b\nsigfile= s t\n");
    EXPECT_EQ(str(from), "a b");
    EXPECT_EQ(str(sigfile), "st");  // the quote does not reach the next line
}

TEST(Config, NumericSettings) {
    read_config("timezone=-0500\nverbose=yes\nappend=3x\noutboxfolder=70000\nsentfolder=-1\n");
    // The number is read as decimal up to the first character that does not fit: -0500 is -500,
    // yes is 0, 3x is 3. The name is qualified because the C library has a timezone of its own.
    EXPECT_EQ(brantok::timezone, -500);
    EXPECT_EQ(verbose, 0);
    EXPECT_EQ(appendhdr, 3);
    // 70000 - 65536 = 4464; the 16 bits are signed, so the -1 below stays -1.
    EXPECT_EQ(outboxfolder, 4464);  // low 16 bits of 70000
    EXPECT_EQ(sentfolder, -1);
    read_config("timezone=+0100\n");
    EXPECT_EQ(brantok::timezone, 100);
}

TEST(Config, EmptyValuesGiveTheTableEntries) {
    reset_globals();
    // Other values go in first, so that the empty ones must visibly put the defaults back: 0, 1, 2
    // and unset. The file reader skips an empty value, so new_init() is called directly.
    new_init("TIMEZONE", "-500");
    new_init("OUTBOXFOLDER", "5");
    new_init("SENTFOLDER", "6");
    new_init("FROM", "x");
    new_init("timezone", "");
    new_init("outboxfolder", "");
    new_init("sentfolder", "");
    new_init("from", "");
    EXPECT_EQ(brantok::timezone, 0);
    EXPECT_EQ(outboxfolder, 1);
    EXPECT_EQ(sentfolder, 2);
    EXPECT_FALSE(from.has_value());
    new_init("unknown", "1");  // ignored without a message
}

TEST(Config, KeysAndValuesAreKeptTo79Characters) {
    std::string v79(79, 'v');
    read_config("from=" + v79 + "\n");
    EXPECT_EQ(str(from), v79);
    read_config("from=" + v79 + "XYZ\n");
    EXPECT_EQ(str(from), v79);
    // blanks are dropped before they count toward the 79
    read_config("from" + std::string(76, ' ') + "=x\n");
    // Key and blanks come to 4 + 76 = 80 characters, one over the limit if the blanks counted.
    EXPECT_EQ(str(from), "x");
}

TEST(Config, MissingFileIsFatal) {
    TempDir d;
    RunResult r = run_inprocess(d.path(), {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Cannot Find brantok.cfg. Aborting.\n");
}

TEST(Config, CommandLineValuesAreTakenAsTheyArrive) {
    TempDir d;
    make_minimal_store(d.path());
    // "#", ";", blanks and further "=" are ordinary characters on the command line
    std::string odd = d.path() + "a #b=c;d/";
    std::filesystem::create_directory(odd);
    write_file(odd + "inbox.fld", hex("00 00"));
    write_file(d / "inbox.fld", hex("05 00"));  // would be read if the value were cut
    RunResult r = run_inprocess(d.path(), {"ccpath=" + odd, "recvmail"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nThreaded 0 incoming email messages.\n");
    // With this inbox.fld gone, the error message has to print the path that was tried, which
    // shows that no character of the value was lost.
    std::filesystem::remove(odd + "inbox.fld");
    r = run_inprocess(d.path(), {"ccpath=" + odd});
    EXPECT_EQ(r.out, "inbox.fld not found. ccPath=" + odd + "inbox.fld");
}

}  // namespace
