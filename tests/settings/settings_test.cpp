// The configuration file grammar and the settings table.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "dos/fatal.h"
#include "settings/settings.h"
#include "support/testutil.h"

using namespace testutil;
using namespace brantok;

namespace {

// Reads `text` as "brantok.cfg" with every setting at its start value.
Settings read_config(const std::string& text) {
    // The reader gets a bare file name and no directory, so the file is found through the working
    // directory. That directory belongs to the whole process: it is put back before returning, or
    // later tests would run inside this temporary one.
    TempDir d;
    write_text(d / "brantok.cfg", text);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(d.path());
    Settings s;
    brantok::Env env = test_env();
    read_settings_file(s, kSettingsFileName, env);
    std::filesystem::current_path(old);
    return s;
}

// An unset value becomes a visible word, so a table row can tell "never set" from "set to an empty
// string".
std::string str(const std::optional<std::string>& s) {
    return s ? *s : "<undefined>";
}

// Each row is a complete file read into new Settings. Outside quotes blanks and further equals
// signs vanish and a # or ; starts a comment, while quotes keep them all: from=a=b gives ab, but
// "x=y; z" stays whole. One brantok. prefix is taken off in either case of letters; with two, the
// key left over is brantok.from, which matches nothing.
TEST(Config, LineGrammar) {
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
        Settings s = read_config(c.text);
        std::string key = c.key;
        // The key column is compared exactly, so a row has to spell ccPath this way even though
        // the file text may use any case. A key not named here falls through to sigfile; a row for
        // another setting needs its own branch.
        std::string got = key == "from" ? str(s.from) : key == "spooldir" ? str(s.spooldir)
                        : key == "ccPath" ? str(s.ccpath) : str(s.sigfile);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(Config, ZeroByteInsideALineAddsNothing) {
    // The length 9 is needed because a string built from the bare literal would end at the zero
    // byte, losing the b and the line end.
    EXPECT_EQ(str(read_config(std::string("from=a\0b\n", 9)).from), "ab");
}

TEST(Config, LineEndsAndUnclosedQuotes) {
    // CR LF, LF alone and CR alone each end a line; the second setting would be missed or run into
    // the first if one of them did not.
    for (const char* text : {"from=x\r\nccpath=y/\r\n", "from=x\nccpath=y/\n", "from=x\rccpath=y/\r"}) {
        Settings s = read_config(text);
        EXPECT_EQ(str(s.from), "x");
        EXPECT_EQ(str(s.ccpath), "y/");
    }
    // An unclosed quote still protects the blank in its own line, up to the line end.
    Settings s = read_config("from=\"a b\nsigfile= s t\n");
    EXPECT_EQ(str(s.from), "a b");
    EXPECT_EQ(str(s.sigfile), "st");  // the quote does not reach the next line
}

// Numbers are read from the leading digits: yes gives 0, 3x gives 3, and -0500 is decimal -500
// despite the zero in front. 70000 wraps to 70000 - 65536 = 4464, while -1 keeps its sign.
TEST(Config, NumericSettings) {
    Settings s = read_config("timezone=-0500\nverbose=yes\nappend=3x\noutboxfolder=70000\nsentfolder=-1\n");
    EXPECT_EQ(s.timezone, -500);
    EXPECT_EQ(s.verbose, 0);
    EXPECT_EQ(s.append, 3);
    EXPECT_EQ(s.outboxfolder, 4464);  // low 16 bits of 70000
    EXPECT_EQ(s.sentfolder, -1);
    EXPECT_EQ(read_config("timezone=+0100\n").timezone, 100);
}

// Calls apply_setting directly, since a file line with an empty value is ignored and would not
// reach the reset. The fields first get values other than their defaults, so a reset that did
// nothing would show. Setting in capitals and resetting in small letters also proves that both
// spellings reach the same entry.
TEST(Config, EmptyValuesGiveTheTableEntries) {
    Settings s;
    apply_setting(s, "TIMEZONE", "-500");
    apply_setting(s, "OUTBOXFOLDER", "5");
    apply_setting(s, "SENTFOLDER", "6");
    apply_setting(s, "FROM", "x");
    apply_setting(s, "timezone", "");
    apply_setting(s, "outboxfolder", "");
    apply_setting(s, "sentfolder", "");
    apply_setting(s, "from", "");
    EXPECT_EQ(s.timezone, 0);
    EXPECT_EQ(s.outboxfolder, 1);
    EXPECT_EQ(s.sentfolder, 2);
    EXPECT_FALSE(s.from.has_value());
    EXPECT_FALSE(apply_setting(s, "unknown", "1"));  // the caller says it
}

// One row of the table stands for the 26 keys drive.a ... drive.z.
TEST(Config, DriveKeys) {
    // The letter picks the slot by its distance from a: a is 0, c is 2, z is 25.
    Settings s = read_config("drive.a = /media/card/\nBRANTOK.DRIVE.Z=z/\ndrive.c=c/\npalmtoppath=A:\\_DAT\\\n");
    EXPECT_EQ(str(s.drives[0]), "/media/card/");
    EXPECT_EQ(str(s.drives[25]), "z/");
    EXPECT_EQ(str(s.palmtoppath), "A:\\_DAT\\");
    EXPECT_TRUE(apply_setting(s, "Drive.C", ""));
    EXPECT_FALSE(s.drives[2].has_value());
    // In ASCII @ stands just before A and [ just after Z, so these two catch a range check that is
    // off by one at either end.
    for (const char* key : {"drive.", "drive.1", "drive.ab", "drive.@", "drive.[", "drive", "drivea"})
        EXPECT_FALSE(apply_setting(s, key, "x/")) << key;
    Settings fresh;
    // The refused keys must not have touched a slot. The loop stops before 25, which holds z/ from
    // the file, and includes 2, which was cleared above.
    EXPECT_EQ(s.drives[0], std::optional<std::string>("/media/card/"));
    for (size_t d = 1; d < 25; ++d) EXPECT_EQ(s.drives[d], fresh.drives[d]) << d;
}

TEST(Config, EveryKeyOfTheTableIsFoundAndItsEmptyValueIsTheDefault) {
    for (const SettingKey& k : setting_keys()) {
        Settings s;
        std::string key = k.key;
        for (std::string spelling : {key, "brantok." + key, "BRANTOK." + key}) {
            // toupper is undefined for negative values other than EOF, hence the cast to unsigned
            // char first.
            for (char& c : spelling) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The value 7/ serves both kinds of setting: a number is read as 7, a text is taken
            // whole.
            EXPECT_TRUE(apply_setting(s, spelling.c_str(), "7/")) << spelling;
        }
        EXPECT_TRUE(apply_setting(s, key.c_str(), ""));
        Settings fresh;
        // what an empty value leaves is what a new Settings holds
        EXPECT_EQ(s.spooldir, fresh.spooldir) << key;
        // The fields are compared for each key, not just the one it names, so a reset that lands
        // in a neighbouring field is noticed. A new setting needs a line here to be covered.
        EXPECT_EQ(s.ccpath, fresh.ccpath) << key;
        EXPECT_EQ(s.from, fresh.from) << key;
        EXPECT_EQ(s.sigfile, fresh.sigfile) << key;
        EXPECT_EQ(s.timezone, fresh.timezone) << key;
        EXPECT_EQ(s.verbose, fresh.verbose) << key;
        EXPECT_EQ(s.append, fresh.append) << key;
        EXPECT_EQ(s.outboxfolder, fresh.outboxfolder) << key;
        EXPECT_EQ(s.sentfolder, fresh.sentfolder) << key;
        EXPECT_EQ(s.lockwait, fresh.lockwait) << key;
        EXPECT_EQ(s.decode, fresh.decode) << key;
        EXPECT_EQ(s.codepage, fresh.codepage) << key;
        EXPECT_EQ(s.palmtoppath, fresh.palmtoppath) << key;
        EXPECT_EQ(s.drives, fresh.drives) << key;
    }
    // The loop compares against a new Settings and so cannot notice a default that changed in both
    // places; the fixed values here do.
    Settings fresh;
    EXPECT_EQ(fresh.outboxfolder, 1);
    EXPECT_EQ(fresh.sentfolder, 2);
    EXPECT_EQ(fresh.lockwait, 5);
    EXPECT_EQ(fresh.codepage, "437");
    EXPECT_FALSE(fresh.from.has_value());
}

TEST(Config, NotesNameTheFileAndLine) {
    Settings s;
    SettingsNotes notes = apply_settings_text(s, "from=a\r\ntimzone=1\n\rdecod=1\nverbose=1", "my.cfg");
    EXPECT_EQ(notes, (SettingsNotes{"my.cfg:2: unknown key 'timzone' ignored", "my.cfg:4: unknown key 'decod' ignored",
                                    "my.cfg:5: last line has no line end; not applied"}));
    EXPECT_EQ(s.verbose, 0);
}

// The grammar's rules stay, but what they take from a line is said: blanks
// dropped between the characters of a value (not those around it), a key
// or value cut at 79 characters.
TEST(Config, WhatTheRulesTakeFromALineIsSaid) {
    // One character over the limit of 79. The quoted row with exactly 79 gives no note, so the
    // quotes themselves do not count. A cut key is reported first and then looked up in its
    // shortened form, which gives the second note. Empty lines are counted, hence my.cfg:3 in the
    // last row.
    const std::string v80(80, 'v'), k80(80, 'k');
    struct Case {
        std::string text;
        SettingsNotes notes;
    } cases[] = {
        {"from = Pat Palmtop <pat@example.org>\n",
         {"my.cfg:1: blanks outside double quotes dropped from the value of 'from' (now "
          "'PatPalmtop<pat@example.org>'); double quotes keep them: from=\"...\""}},
        {"from\t=\tPat\t\"Palmtop\"\n",
         {"my.cfg:1: blanks outside double quotes dropped from the value of 'from' (now 'PatPalmtop'); "
          "double quotes keep them: from=\"...\""}},
        // blanks around the value, or in front of a comment, are no loss
        {"spooldir = ./spool/   ; the spool\nfrom = \"Pat Palmtop <pat@example.org>\"  \n", {}},
        {"sigfile=\"a b\"\n", {}},
        // the value of an unknown key is said once, as unknown
        {"frm = a b\n", {"my.cfg:1: unknown key 'frm' ignored"}},
        {"from=" + v80 + "\n", {"my.cfg:1: value of 'from' cut to its first 79 characters"}},
        {"from=\"" + std::string(79, 'v') + "\"\n", {}},
        {k80 + "=x\n", {"my.cfg:1: key cut to its first 79 characters",
                         "my.cfg:1: unknown key '" + k80.substr(0, 79) + "' ignored"}},
        {"from=" + v80 + "  \n\nfrom=a b\n",
         {"my.cfg:1: value of 'from' cut to its first 79 characters",
          "my.cfg:3: blanks outside double quotes dropped from the value of 'from' (now 'ab'); double quotes keep "
          "them: from=\"...\""}},
    };
    for (const Case& c : cases) {
        Settings s;
        EXPECT_EQ(apply_settings_text(s, c.text, "my.cfg"), c.notes) << c.text;
    }
}

TEST(Config, KeysAndValuesAreKeptTo79Characters) {
    std::string v79(79, 'v');
    EXPECT_EQ(str(read_config("from=" + v79 + "\n").from), v79);
    // Too long a value is shortened and still applied, not refused.
    EXPECT_EQ(str(read_config("from=" + v79 + "XYZ\n").from), v79);
    // blanks are dropped before they count toward the 79
    EXPECT_EQ(str(read_config("from" + std::string(76, ' ') + "=x\n").from), "x");
}

TEST(Config, MissingFileIsFatal) {
    TempDir d;
    // The directory is empty, and the run happens inside the test process, so the fatal end has to
    // come back as a status and captured output.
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
    // The two inbox.fld files differ in content, so the count printed by the run shows which of
    // them was read.
    write_file(odd + "inbox.fld", hex("00 00"));
    write_file(d / "inbox.fld", hex("05 00"));  // would be read if the value were cut
    RunResult r = run_inprocess(d.path(), {"ccpath=" + odd, "recvmail"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nThreaded 0 incoming email messages.\n");
    // The inbox.fld one level up stays, so the next run must report the missing file under the
    // full odd path and not fall back to the other one.
    std::filesystem::remove(odd + "inbox.fld");
    r = run_inprocess(d.path(), {"ccpath=" + odd});
    EXPECT_EQ(r.out, "inbox.fld not found. ccPath=" + odd + "inbox.fld");
}

}  // namespace
