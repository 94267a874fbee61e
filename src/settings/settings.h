// The settings of a run: read once from "brantok.cfg" (or the file of -c)
// and the key=value words of the command line, then passed, unchanged, to
// what needs them. Every key, the field it sets and its default are one
// table (setting_keys()); the defaults are what an empty value gives.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/charset.h"

namespace brantok {

class Env;

// The zone of the setting timezone: a fixed offset from UTC (+-HHMM), or
// the host's local zone (timezone=local), whose offset depends on the
// moment (daylight saving, TZ).
struct ZoneSetting {
    ZoneSetting(int32_t fixed_hhmm = 0) : hhmm(fixed_hhmm) {}  // NOLINT: a number is a fixed zone
    static ZoneSetting host_local();

    // The offset as +-HHMM at `moment`: the fixed one, or the host's
    // local offset then (0 when the host cannot say).
    int32_t hhmm_at(std::time_t moment) const;

    bool operator==(const ZoneSetting& other) const { return hhmm == other.hhmm && local == other.local; }
    bool operator!=(const ZoneSetting& other) const { return !(*this == other); }

    int32_t hhmm = 0;  // the fixed offset; 0 with local
    bool local = false;
};

// The host directories of the palmtop's drives A: to Z:, by letter.
using DriveDirs = std::array<std::optional<std::string>, 26>;

struct Settings {
    // Every field at its default (the table's).
    Settings();

    // String settings; std::nullopt while undefined. spooldir and ccPath
    // are prefixes that carry their own trailing separator.
    std::optional<std::string> spooldir;
    std::optional<std::string> ccpath;
    std::optional<std::string> from;
    std::optional<std::string> sigfile;
    ZoneSetting timezone;
    int16_t verbose;
    int16_t append;  // append the header lines to an imported text
    int16_t outboxfolder;
    int16_t sentfolder;
    // seconds a run waits for another run to let go of the store; read
    // without wrapping, so that a number too large is seen as such
    int64_t lockwait;
    // non-zero: imported text and headers are decoded (quoted-printable,
    // base64 text parts, encoded words) into the code page
    int16_t decode;
    // non-zero: a spool mailbox is filed whole, whatever its journal says
    // was filed before
    int16_t refile;
    // the palmtop's code page: "437", "850", "1252", "latin1"
    std::string codepage;
    // the store's directory as the palmtop names it ("A:\_DAT\"): the
    // import records its attachment files under it
    std::optional<std::string> palmtoppath;
    // drive.a ... drive.z: the host directory of each palmtop drive
    DriveDirs drives;

    // the prefix, or the empty prefix while it is undefined
    std::string spool_prefix() const { return spooldir ? *spooldir : std::string(); }
    std::string cc_prefix() const { return ccpath ? *ccpath : std::string(); }
};

// One line of the settings table.
struct SettingKey {
    using Field = std::variant<std::optional<std::string> Settings::*,  // text; empty: undefined
                               std::string Settings::*,                 // a name
                               int16_t Settings::*,                     // a number, its low 16 bits
                               int64_t Settings::*,                     // a number, not wrapped
                               ZoneSetting Settings::*,                 // +-HHMM or local
                               DriveDirs Settings::*>;                  // drive.a ... drive.z
    // as the manual writes it ("ccPath"); "drive.X" stands for the keys
    // drive.a to drive.z, X the letter of the drive
    const char* key;
    Field field;
    const char* default_value;  // what an empty value gives ("" leaves a text undefined)
    bool required;              // a run ends when it is undefined
};

// The table, in the order the manual lists the keys.
const std::vector<SettingKey>& setting_keys();

// The largest lockwait; a larger one is refused at the start of a run.
constexpr int64_t kMaxLockWait = 2147483647;
// The lockwait in milliseconds (0 for a negative one: no wait), or nothing
// when it is out of range.
std::optional<long> lock_wait_ms(const Settings& settings);

// The palmtop's code page that the setting codepage names, for every job
// and for brantok-store; nothing when it names none (CodePage::named says
// which names are code pages). A run refuses such a setting before its
// first job.
std::optional<CodePage> palmtop_codepage(const Settings& settings);

// Applies one setting. The key ignores case and may carry the prefix
// "brantok."; an empty value undefines a string setting and gives a
// numeric setting its default. False for a key the table lacks (nothing
// is changed then).
bool apply_setting(Settings& settings, const char* key, const char* value);

// What the reading of a settings text noticed: one line each, without the
// program's name ("brantok.cfg:4: unknown key 'timzone' ignored").
using SettingsNotes = std::vector<std::string>;

// Applies the lines of a configuration text (the grammar of brantok.cfg);
// `file_name` names the text in the notes.
SettingsNotes apply_settings_text(Settings& settings, const std::string& text,
                                  const std::string& file_name = "brantok.cfg");

// The settings file of a run: "brantok.cfg" in the current directory.
extern const char kSettingsFileName[];

// The settings file of a run that names none with -c: "brantok.cfg" in the
// current directory when it is there, else the user's,
// <Env::config_home()>/brantok/brantok.cfg, when that is there; nothing
// when neither is.
std::optional<std::string> find_settings_file(const Env& env);
// The user's settings file (empty when the Env knows no config home).
std::string user_settings_file(const Env& env);
// Ends the run as a settings file that cannot be found does: "Cannot Find
// brantok.cfg. Aborting." on standard output, status 255, after a line on
// standard error that names the places looked in.
[[noreturn]] void no_settings_file(const Env& env);

// Applies the lines of the settings file `path`, and says on standard
// error what it noticed; or ends the run with "Cannot Find <path>.
// Aborting." (and the system's reason) when it cannot be read. The file
// is read in the run's `env`.
void read_settings_file(Settings& settings, const std::string& path, Env& env);

// The words of a command line that are settings: "key=value" (the key is
// what stands before the first "="), applied in order over the file's. A
// word with an unknown key is said on standard error and ignored. The
// other words are left to the caller: true when `word` was a setting.
bool apply_setting_word(Settings& settings, const std::string& word);

// Says on standard error that the prefix setting `key` ("spooldir",
// "ccPath") does not end with '/' (or '\'), when it is defined and does not.
void note_prefix_without_separator(const char* key, const std::optional<std::string>& prefix);

// The option that names the settings file, taken out of `words`: "-c
// FILE", "--config FILE" or "--config=FILE" (the last one wins). Nothing
// when there is none; `missing` is set when the option lacks its FILE.
std::optional<std::string> take_config_option(std::vector<std::string>& words, bool& missing);

// The option -q (--quiet), taken out of `words` wherever it stands (but as
// the FILE of -c): true when it was there.
bool take_quiet_option(std::vector<std::string>& words);

}  // namespace brantok
