/*
 * Fills a Settings object from a configuration file and from key=value words, and takes the config
 * and quiet options out of a word list. Both sources meet in apply_setting(), which looks the key
 * up in the table of setting_keys() and converts the value by the type of the field the entry
 * points to. The constructor sends an empty value through the same conversion, which is how the
 * defaults get in. Problems in the text are collected as notes and do not stop the parsing, while
 * a file that cannot be read ends the run.
 */
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/env.h"
#include "dos/fatal.h"
#include "util/text.h"

namespace brantok {

const char kSettingsFileName[] = "brantok.cfg";

namespace {

// Key and value of a configuration line: 80 bytes, so 79 characters; what
// goes beyond is cut off.
constexpr size_t kConfigField = 80;
// A settings file is a few lines; one beyond this is no settings file.
constexpr size_t kMaxSettingsFile = 1 << 20;

// Keeps the low 16 bits, read as signed: 40000 becomes -25536 and 65537 becomes 1.
int16_t low16(const char* value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(atol32(value))));
}

// A number read as atol32 reads it, but without wrapping: beyond the range
// of 64 bits it stays at the bound.
int64_t saturating_number(const char* s) {
    while (is_white(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // A digit is taken only while v is below this bound, so the largest result is (kBound - 1) *
    // 10 + 9, which still fits 64 bits, as does its negative. Later digits are read over without
    // changing v.
    constexpr int64_t kBound = INT64_MAX / 10 - 9;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v < kBound) v = v * 10 + (*s - '0');
    return negative ? -v : v;
}

// The word "local", in any case, leaves the offset to be worked out by hhmm_at(); any other value
// is read as a number.
ZoneSetting zone_of(const char* value) {
    if (same_ignoring_case(value, "local")) return ZoneSetting::host_local();
    return ZoneSetting(atol32(value));
}

// Joins the lambdas of apply() into one visitor, from which overload resolution picks by the
// member pointer's type. A field type without a lambda does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} deduce its lambda types; C++17 does not do so for an aggregate without this
// guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The drive that a key drive.a ... drive.z names (0 for A:), or -1.
int drive_of(const char* key) {
    // Exactly "drive." and one letter, in any case: "Drive.c" gives 2, while "drive.cc" gives -1.
    if (std::strlen(key) != 7 || !same_ignoring_case(key, "drive.", 6)) return -1;
    char letter = upcase(key[6]);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

// `key` is the key without its prefix, as the table's entry `k` matched it.
void apply(Settings& s, const SettingKey& k, const char* key, const char* value) {
    // An empty value means "back to the default": optional fields are unset and the others convert
    // the table's default text as if it had been given.
    std::visit(Overloaded{
                   [&](std::optional<std::string> Settings::*f) {
                       if (*value)
                           s.*f = std::string(value);
                       else
                           (s.*f).reset();
                   },
                   [&](std::string Settings::*f) { s.*f = *value ? value : k.default_value; },
                   [&](int16_t Settings::*f) { s.*f = low16(*value ? value : k.default_value); },
                   [&](int64_t Settings::*f) { s.*f = saturating_number(*value ? value : k.default_value); },
                   [&](ZoneSetting Settings::*f) { s.*f = zone_of(*value ? value : k.default_value); },
                   [&](DriveDirs Settings::*f) {
                       // The index is never -1 here: find_key() returns this entry only for a key
                       // that drive_of() accepts, and the constructor passes "drive.X", itself a
                       // valid drive key.
                       std::optional<std::string>& dir = (s.*f)[static_cast<size_t>(drive_of(key))];
                       if (*value)
                           dir = std::string(value);
                       else
                           dir.reset();
                   },
               },
               k.field);
}

// The table's entry of `directive`; `key` is set to the key without its
// prefix.
const SettingKey* find_key(const char* directive, const char*& key) {
    // `key` points into `directive`, so it lives no longer than that string. "brantok.drive.c"
    // leaves "drive.c", which matches the drives entry by its form, where other entries match by
    // name.
    key = directive;
    if (std::strlen(key) >= 8 && same_ignoring_case(key, "brantok.", 8)) key += 8;
    for (const SettingKey& k : setting_keys()) {
        bool drives = std::holds_alternative<DriveDirs Settings::*>(k.field);
        if (drives ? drive_of(key) >= 0 : same_ignoring_case(key, k.key)) return &k;
    }
    return nullptr;
}

}  // namespace

ZoneSetting ZoneSetting::host_local() {
    ZoneSetting z;
    z.local = true;
    return z;
}

int32_t ZoneSetting::hhmm_at(std::time_t moment) const {
    if (!local) return hhmm;
    std::tm tm{};
    if (!localtime_r(&moment, &tm)) return 0;
    // The offset is the one in force at `moment`, so daylight saving time counts. 19800 seconds
    // are 330 minutes and give 530; -12600 seconds are -210 minutes and give -330.
    long minutes = tm.tm_gmtoff / 60;
    long a = minutes < 0 ? -minutes : minutes;
    auto hhmm_value = static_cast<int32_t>(a / 60 * 100 + a % 60);
    return minutes < 0 ? -hhmm_value : hhmm_value;
}

const std::vector<SettingKey>& setting_keys() {
    // Built on the first call, so a Settings object made during static initialization finds it
    // too. Defaults are text because they take the same path as values from the user.
    static const std::vector<SettingKey> table = {
        {"spooldir", &Settings::spooldir, "", true},
        {"ccPath", &Settings::ccpath, "", true},
        {"from", &Settings::from, "", true},
        {"sigfile", &Settings::sigfile, "", false},
        {"timezone", &Settings::timezone, "0", false},
        {"verbose", &Settings::verbose, "0", false},
        {"append", &Settings::append, "0", false},
        {"outboxfolder", &Settings::outboxfolder, "1", false},
        {"sentfolder", &Settings::sentfolder, "2", false},
        {"lockwait", &Settings::lockwait, "5", false},
        {"decode", &Settings::decode, "0", false},
        {"refile", &Settings::refile, "0", false},
        {"codepage", &Settings::codepage, "437", false},
        {"palmtoppath", &Settings::palmtoppath, "", false},
        {"drive.X", &Settings::drives, "", false},
    };
    return table;
}

Settings::Settings() {
    // The key passed is the table's own, so "drive.X" must stay a name that drive_of() accepts;
    // this clears the entry for X.
    for (const SettingKey& k : setting_keys()) apply(*this, k, k.key, "");
}

std::optional<long> lock_wait_ms(const Settings& settings) {
    // Checked before the multiplication. A value out of range gives no result, zero or less gives
    // a wait of 0, and 5 gives 5000.
    if (settings.lockwait > kMaxLockWait || settings.lockwait < -kMaxLockWait - 1) return std::nullopt;
    return settings.lockwait > 0 ? static_cast<long>(settings.lockwait) * 1000 : 0;
}

std::optional<CodePage> palmtop_codepage(const Settings& settings) { return CodePage::named(settings.codepage); }

// False means an unknown key and nothing else; a value is never refused.
bool apply_setting(Settings& s, const char* directive, const char* value) {
    const char* key = nullptr;
    const SettingKey* k = find_key(directive, key);
    if (!k) return false;
    apply(s, *k, key, value);
    return true;
}

// Goes through the text character by character and applies a line when its end is reached. Double
// quotes are dropped but protect blanks, "=", "#" and ";" between them; the line end closes an
// open quote. Outside quotes, a further "=" in the value is dropped: a=b=c gives "bc".
SettingsNotes apply_settings_text(Settings& s, const std::string& text, const std::string& file_name) {
    SettingsNotes notes;
    int mode = 0;  // 0 key, 1 value, 2 comment
    bool quoted = false;
    char name[kConfigField] = {};
    char value[kConfigField] = {};
    size_t namelen = 0, valuelen = 0;
    long line = 1;
    char previous = '\0';
    // what the rules took from the line, said when it is applied: a key or
    // value cut at 79 characters, blanks dropped between the characters of
    // the value (a blank dropped there may be the blank of a display name)
    bool name_cut = false, value_cut = false, blank_pending = false, blanks_lost = false;

    auto keep = [&](char c) {
        // The buffers are read as C strings, so a NUL would cut them short.
        if (c == '\0') return;
        if (mode == 0) {
            if (namelen < kConfigField - 1)
                name[namelen++] = c;
            else
                name_cut = true;
        } else if (mode == 1) {
            // A blank counts as lost only when another character of the value follows: a b gives
            // "ab" and a note, while blanks at the end go without one.
            blanks_lost = blanks_lost || blank_pending;
            blank_pending = false;
            if (valuelen < kConfigField - 1)
                value[valuelen++] = c;
            else
                value_cut = true;
        }
    };
    auto where = [&] { return file_name + ":" + std::to_string(line) + ": "; };

    // a line is applied at its line end: a last line without one is not
    for (char ch : text) {
        if (ch == '\n' || ch == '\r') {
            // CR LF is one line end; the empty line between them applies nothing
            if (ch == '\n' && previous == '\r') --line;
            previous = ch;
            // The lengths stop at 79, so the terminator fits, and it hides what a longer line
            // before left in the buffer.
            name[namelen] = '\0';
            value[valuelen] = '\0';
            // A line with an empty value is passed over and the setting keeps what it had; it does
            // not restore the default as an empty value given to apply_setting() does.
            if (namelen > 0 && valuelen > 0) {
                if (name_cut) notes.push_back(where() + "key cut to its first 79 characters");
                if (value_cut) notes.push_back(where() + "value of '" + name + "' cut to its first 79 characters");
                if (!apply_setting(s, name, value))
                    notes.push_back(where() + "unknown key '" + name + "' ignored");
                else if (blanks_lost)
                    notes.push_back(where() + "blanks outside double quotes dropped from the value of '" + name +
                                    "' (now '" + value + "'); double quotes keep them: " + name +
                                    "=\"...\"");
            }
            mode = 0;
            quoted = false;
            namelen = valuelen = 0;
            name_cut = value_cut = blank_pending = blanks_lost = false;
            ++line;
            continue;
        }
        previous = ch;
        if (ch == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            keep(ch);
            continue;
        }
        switch (ch) {
            case ' ':
            case '\t':
                if (mode == 1 && valuelen > 0) blank_pending = true;
                break;
            case '#':
            // From here to the line end keep() stores nothing; a key and value read before the
            // comment are still applied.
            case ';': mode = 2; break;
            case '=':
                if (mode == 0) mode = 1;
                break;
            default: keep(ch); break;
        }
    }
    if (namelen > 0 && valuelen > 0) notes.push_back(where() + "last line has no line end; not applied");
    return notes;
}

std::string user_settings_file(const Env& env) {
    return env.config_home().empty() ? std::string() : env.config_home() + "/brantok/" + kSettingsFileName;
}

std::optional<std::string> find_settings_file(const Env& env) {
    // The file in the current directory wins; the user's file is looked for only without it, and
    // the two are never merged.
    if (dos_exists(kSettingsFileName)) return std::string(kSettingsFileName);
    std::string user = user_settings_file(env);
    if (!user.empty() && dos_exists(user)) return user;
    return std::nullopt;
}

void no_settings_file(const Env& env) {
    std::string user = user_settings_file(env);
    if (user.empty())
        say("no %s in the current directory (and neither XDG_CONFIG_HOME nor HOME is set)", kSettingsFileName);
    else
        say("no %s in the current directory, nor %s", kSettingsFileName, user.c_str());
    fatal(255, stdout, "Cannot Find %s. Aborting.\n", kSettingsFileName);
}

void read_settings_file(Settings& s, const std::string& path, Env& env) {
    DosFile f;
    // a regular file only: a FIFO would wait for a writer, a device such
    // as /dev/zero never end
    if (!f.open(path, OpenMode::ReadRegular, env)) {
        int error = f.open_error();
        // ENODEV is taken as the sign of a file that is not regular. It is explained here, so 0 is
        // passed on in its place.
        if (error == ENODEV) say("%s is no regular file", path.c_str());
        fatal_because(255, stdout, path, error == ENODEV ? 0 : error, "Cannot Find %s. Aborting.\n", path.c_str());
    }
    std::string text;
    char block[4096];
    size_t got;
    while ((got = f.read(block, sizeof block)) > 0) {
        text.append(block, got);
        // Tested after each block, so the text outgrows the limit by less than one block before
        // the run ends.
        if (text.size() > kMaxSettingsFile)
            fatal_because(255, stdout, path, EFBIG, "Cannot Find %s. Aborting.\n", path.c_str());
    }
    // The loop stops on 0 bytes both at the end of the file and on an error; only this test tells
    // them apart. It comes before the parsing, so a file read in part changes no setting.
    if (f.read_failed()) {
        // a file that opens and cannot be read is as good as none
        int error = errno ? errno : EIO;
        fatal_because(255, stdout, path, error, "Cannot Find %s. Aborting.\n", path.c_str());
    }
    f.close();
    for (const std::string& note : apply_settings_text(s, text, path)) say("%s", note.c_str());
}

// Tells whether the word has the form key=value, not whether the key is known: an unknown one is
// reported and still returns true. The split is at the first "=" and the rest is taken as it
// stands, without the file's rules for quotes, blanks and comments: from=a=b gives "a=b".
bool apply_setting_word(Settings& settings, const std::string& word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return false;
    std::string key = word.substr(0, eq);
    if (!apply_setting(settings, key.c_str(), word.c_str() + eq + 1))
        say("unknown key '%s' ignored", key.c_str());
    return true;
}

// Only reports: the prefix is left unchanged, and one that is unset or empty passes in silence.
void note_prefix_without_separator(const char* key, const std::optional<std::string>& prefix) {
    if (!prefix || prefix->empty()) return;
    char last = prefix->back();
    if (last != '/' && last != '\\') say("%s '%s' does not end with '/'", key, prefix->c_str());
}

// Removes the option and its file from `words`; of several, the last one counts. The caller has to
// look at `missing` first, since the returned path may then be empty or come from an earlier
// option.
std::optional<std::string> take_config_option(std::vector<std::string>& words, bool& missing) {
    std::optional<std::string> path;
    std::vector<std::string> rest;
    missing = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-c" || w == "--config") {
            if (i + 1 == words.size()) {
                missing = true;
                break;
            }
            // Stepping over the file keeps it from being read as an option: "-c -q" names a file
            // "-q".
            path = words[++i];
        } else if (w.rfind("--config=", 0) == 0) {
            path = w.substr(9);
        } else {
            rest.push_back(w);
        }
    }
    if (path && path->empty()) missing = true;
    words = std::move(rest);
    return path;
}

// Removes the quiet options but leaves -c and its file in place for take_config_option(), so the
// two functions give the same result in either order.
bool take_quiet_option(std::vector<std::string>& words) {
    bool quiet = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-q" || w == "--quiet") {
            quiet = true;
            continue;
        }
        rest.push_back(w);
        // the FILE of -c is never an option
        if ((w == "-c" || w == "--config") && i + 1 < words.size()) rest.push_back(words[++i]);
    }
    words = std::move(rest);
    return quiet;
}

}  // namespace brantok
