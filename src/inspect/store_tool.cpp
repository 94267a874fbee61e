#include "inspect/store_tool.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "inspect/export.h"
#include "inspect/store_view.h"
#include "settings/settings.h"
#include "util/text.h"

namespace brantok {

namespace {

const char kToolUsage[] =
    "Usage: brantok-store [ccpath=DIR] list [FOLDER]\n"
    "       brantok-store [ccpath=DIR] show NUMBER\n"
    "       brantok-store [ccpath=DIR] export [FOLDER] mbox FILE\n"
    "       brantok-store [ccpath=DIR] export [FOLDER] maildir DIR\n"
    "       brantok-store [ccpath=DIR] check\n"
    "\n"
    "Shows what a cc:Mail store holds. ccPath comes from brantok.cfg in the\n"
    "current directory unless a ccpath=DIR word names it. The store is only\n"
    "read; export writes a new mbox file or into a Maildir.\n";

[[noreturn]] void usage() {
    fatal(2, stderr, "%s", kToolUsage);
}

// A message number as list prints it: hexadecimal, with or without its
// leading zeros and extension.
bool parse_number(std::string word, uint32_t& number) {
    size_t dot = word.find('.');
    if (dot != std::string::npos) word = word.substr(0, dot);
    if (word.empty() || word.size() > 8) return false;
    number = 0;
    for (char c : word) {
        int d = hex_digit(c);
        if (d < 0) return false;
        number = number * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// The settings as brantok finds them (brantok.cfg, then the key=value
// words); the other words go to `words`. Nothing for --help: no file is
// read then.
std::optional<Settings> read_tool_settings(int argc, char** argv, std::vector<std::string>& words, Env& env) {
    Settings settings;
    bool cfg_needed = true;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (w == "--help" || w == "-h") return std::nullopt;
        if (w.find('=') == std::string::npos) words.push_back(w);
        if (same_ignoring_case(w.c_str(), "ccpath=", 7)) cfg_needed = false;
    }
    if (dos_exists("brantok.cfg") || cfg_needed) read_settings_file(settings, env);
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        size_t eq = w.find('=');
        if (eq != std::string::npos) apply_setting(settings, w.substr(0, eq).c_str(), w.c_str() + eq + 1);
    }
    return settings;
}

}  // namespace

int store_tool(int argc, char** argv, Env& env) {
    std::vector<std::string> words;
    std::optional<Settings> read = read_tool_settings(argc, argv, words, env);
    if (!read) {
        std::fputs(kToolUsage, stdout);
        return 0;
    }
    const Settings& settings = *read;
    if (!settings.ccpath) fatal(2, stderr, "No definition for brantok.ccpath\n");
    std::string prefix = *settings.ccpath;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (words.empty()) usage();

    Store store(prefix, 0, env);
    long wait_ms = settings.lockwait > 0 ? static_cast<long>(settings.lockwait) * 1000 : 0;
    if (store.files().lock(LockKind::Shared, wait_ms) == Directory::LockResult::Busy)
        fatal(2, stderr, "%s is in use by a run of BRANTOK; try again later\n", prefix.c_str());
    if (store.files().exists("inbox.fld")) store.read_folders();

    const std::string& command = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    auto folder_arg = [&](const std::string& w) {
        std::optional<int16_t> f = find_folder(store, w);
        if (!f) fatal(2, stderr, "No folder %s in %sinbox.fld\n", w.c_str(), prefix.c_str());
        return f;
    };
    if (command == "list") {
        if (rest.size() > 1) usage();
        return list_command(store, rest.empty() ? std::nullopt : folder_arg(rest[0]));
    }
    if (command == "show") {
        uint32_t number;
        if (rest.size() != 1 || !parse_number(rest[0], number)) usage();
        return show_command(store, number);
    }
    if (command == "check") {
        if (!rest.empty()) usage();
        return check_command(store);
    }
    if (command == "export") {
        std::optional<int16_t> folder;
        if (rest.size() == 3) {
            folder = folder_arg(rest[0]);
            rest.erase(rest.begin());
        }
        if (rest.size() != 2 || (rest[0] != "mbox" && rest[0] != "maildir")) usage();
        return export_command(store, folder, rest[0] == "maildir", rest[1], settings.timezone);
    }
    usage();
}

int store_tool(int argc, char** argv) {
    Env env = Env::host();
    try {
        return store_tool(argc, argv, env);
    } catch (const FatalExit& e) {
        return e.status;
    }
}

}  // namespace brantok
