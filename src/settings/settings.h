// The settings of a run: read once from "brantok.cfg" and the key=value
// words of the command line, then passed, unchanged, to what needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brantok {

class Env;

struct Settings {
    // String settings; std::nullopt while undefined. spooldir and ccPath
    // are prefixes that carry their own trailing separator.
    std::optional<std::string> spooldir;
    std::optional<std::string> ccpath;
    std::optional<std::string> from;
    std::optional<std::string> sigfile;
    int32_t timezone = 0;  // +-HHMM
    int16_t verbose = 0;
    int16_t append = 0;    // append the header lines to an imported text
    int16_t outboxfolder = 1;
    int16_t sentfolder = 2;
    // seconds a run waits for another run to let go of the store
    int32_t lockwait = 5;
    // non-zero: imported text and headers are decoded (quoted-printable,
    // base64 text parts, encoded words) into the code page
    int16_t decode = 0;
    // the palmtop's code page: "437", "850", "1252", "latin1"
    std::string codepage = "437";

    // the prefix, or the empty prefix while it is undefined
    std::string spool_prefix() const { return spooldir ? *spooldir : std::string(); }
    std::string cc_prefix() const { return ccpath ? *ccpath : std::string(); }
};

// Applies one setting; unknown keys are ignored. The key ignores case and
// may carry the prefix "brantok."; an empty value undefines a string
// setting and gives a numeric setting its default.
void apply_setting(Settings& settings, const char* key, const char* value);

// Applies the lines of "brantok.cfg" in the current directory, or ends the
// run with "Cannot Find brantok.cfg. Aborting." when there is none. The
// file is read in the run's `env`.
void read_settings_file(Settings& settings, Env& env);

// Applies the lines of a configuration text (the grammar of brantok.cfg).
void apply_settings_text(Settings& settings, const std::string& text);

}  // namespace brantok
