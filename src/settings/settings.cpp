#include "settings/settings.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "util/text.h"

namespace brantok {

namespace {

// Key and value of a configuration line: 80 bytes, so 79 characters; what
// goes beyond is cut off.
constexpr size_t kConfigField = 80;

void set_string(std::optional<std::string>& setting, const char* value) {
    if (*value)
        setting = std::string(value);
    else
        setting.reset();
}

int16_t low16(const char* value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(atol32(value))));
}

}  // namespace

void apply_setting(Settings& s, const char* directive, const char* value) {
    const char* key = directive;
    if (std::strlen(key) >= 8 && same_ignoring_case(key, "brantok.", 8)) key += 8;
    bool empty = *value == '\0';
    if (same_ignoring_case(key, "timezone"))
        s.timezone = empty ? 0 : atol32(value);
    else if (same_ignoring_case(key, "sigfile"))
        set_string(s.sigfile, value);
    else if (same_ignoring_case(key, "from"))
        set_string(s.from, value);
    else if (same_ignoring_case(key, "ccPath"))
        set_string(s.ccpath, value);
    else if (same_ignoring_case(key, "spooldir"))
        set_string(s.spooldir, value);
    else if (same_ignoring_case(key, "verbose"))
        s.verbose = empty ? 0 : low16(value);
    else if (same_ignoring_case(key, "append"))
        s.append = empty ? 0 : low16(value);
    else if (same_ignoring_case(key, "outboxfolder"))
        s.outboxfolder = empty ? 1 : low16(value);
    else if (same_ignoring_case(key, "sentfolder"))
        s.sentfolder = empty ? 2 : low16(value);
    else if (same_ignoring_case(key, "lockwait"))
        s.lockwait = empty ? 5 : atol32(value);
    else if (same_ignoring_case(key, "decode"))
        s.decode = empty ? 0 : low16(value);
    else if (same_ignoring_case(key, "codepage"))
        s.codepage = empty ? "437" : value;
}

void apply_settings_text(Settings& s, const std::string& text) {
    int mode = 0;  // 0 key, 1 value, 2 comment
    bool quoted = false;
    char name[kConfigField] = {};
    char value[kConfigField] = {};
    size_t namelen = 0, valuelen = 0;

    auto keep = [&](char c) {
        if (c == '\0') return;
        if (mode == 0 && namelen < kConfigField - 1)
            name[namelen++] = c;
        else if (mode == 1 && valuelen < kConfigField - 1)
            value[valuelen++] = c;
    };

    // a line is applied at its line end: a last line without one is not
    for (char ch : text) {
        if (ch == '\n' || ch == '\r') {
            name[namelen] = '\0';
            value[valuelen] = '\0';
            if (namelen > 0 && valuelen > 0) apply_setting(s, name, value);
            mode = 0;
            quoted = false;
            namelen = valuelen = 0;
            continue;
        }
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
            case '\t': break;
            case '#':
            case ';': mode = 2; break;
            case '=':
                if (mode == 0) mode = 1;
                break;
            default: keep(ch); break;
        }
    }
}

void read_settings_file(Settings& s, Env& env) {
    DosFile f;
    if (!f.open("brantok.cfg", OpenMode::ReadBinary, env)) fatal(255, stdout, "Cannot Find brantok.cfg. Aborting.\n");
    // a read error ends the reading like the end of the file
    std::string text;
    char block[4096];
    size_t got;
    while ((got = f.read(block, sizeof block)) > 0) text.append(block, got);
    f.close();
    apply_settings_text(s, text);
}

}  // namespace brantok
