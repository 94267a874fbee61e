/*
 * Turns a command line into one operation on a store: help and version are answered first, then
 * settings are separated from command words, the store is locked and its folder table read, and
 * finally one command is dispatched. The steps depend on each other, since the settings give the
 * store's directory and a folder argument can only be resolved once the table is loaded. Errors
 * found here end the run with status 2, while a dispatched command supplies its own status. The
 * outer store_tool turns a FatalExit into the exit status.
 */
#include "inspect/store_tool.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/fatal.h"
#include "inspect/export.h"
#include "inspect/shown_text.h"
#include "inspect/store_view.h"
#include "settings/settings.h"
#include "store/drive_map.h"
#include "util/text.h"

namespace brantok {

namespace {

const char kToolUsage[] =
    "Usage: brantok-store [-c FILE] [--raw] [ccpath=DIR] folders\n"
    "       brantok-store [-c FILE] [--raw] [ccpath=DIR] list [FOLDER]\n"
    "       brantok-store [-c FILE] [--raw] [ccpath=DIR] show NUMBER\n"
    "       brantok-store [-c FILE] [ccpath=DIR] export [FOLDER] mbox FILE\n"
    "       brantok-store [-c FILE] [ccpath=DIR] export [FOLDER] maildir DIR\n"
    "       brantok-store [-c FILE] [ccpath=DIR] check\n"
    "       brantok-store --help | --version\n"
    "\n"
    "Shows what a cc:Mail store holds. ccPath comes from brantok.cfg in the\n"
    "current directory, else $XDG_CONFIG_HOME/brantok/brantok.cfg\n"
    "(~/.config/brantok/brantok.cfg), or the settings file FILE of -c FILE\n"
    "(--config FILE), unless a ccpath=DIR word names it. The store is only\n"
    "read; export writes a new mbox file or into a Maildir. folders lists the\n"
    "folders with their numbers and message counts; list shows the from\n"
    "setting as the sender of outbox and sent-folder messages, and - for a\n"
    "message in no folder. The texts are shown in the locale's charset,\n"
    "converted from the code page of the codepage setting; --raw shows the\n"
    "bytes as stored. -q (--quiet) is accepted, as brantok takes it; there is\n"
    "no banner to leave out.\n";

[[noreturn]] void usage() {
    // The text goes through "%s" so that a percent sign added to it would stay literal.
    fatal(2, stderr, "%s", kToolUsage);
}

// A message number as list prints it: hexadecimal, with or without its
// leading zeros and extension.
bool parse_number(std::string word, uint32_t& number) {
    // Cutting at the first dot leaves nothing of a word such as ".5", which is then refused as
    // empty.
    size_t dot = word.find('.');
    if (dot != std::string::npos) word = word.substr(0, dot);
    // Eight hexadecimal digits fill 32 bits exactly, so the loop cannot overflow; nine digits are
    // refused even when the first is a zero.
    if (word.empty() || word.size() > 8) return false;
    number = 0;
    for (char c : word) {
        int d = hex_digit(c);
        if (d < 0) return false;
        // "1F" gives 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
        number = number * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// What the command line asks for before any store is read.
enum class Answer { Help, Version, Store };

// Runs before any settings are looked for, so help works without a brantok.cfg. Whichever of the
// two options comes first on the line wins.
Answer early_answer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (w == "--help" || w == "-h") return Answer::Help;
        if (w == "--version" || w == "-V") return Answer::Version;
    }
    return Answer::Store;
}

// The settings as brantok finds them (brantok.cfg or the file of -c, else
// the user's brantok.cfg, then the key=value words); the other words go to
// `words`. Without -c and with a ccpath= word, a settings file is read only
// when there is one. -q (--quiet) is taken as brantok takes it (there is
// no banner to leave out).
Settings read_tool_settings(int argc, char** argv, std::vector<std::string>& words, Env& env) {
    std::vector<std::string> all(argv + 1, argv + argc);
    // The options are taken out before the loops below, otherwise they would be treated as
    // settings or command words.
    take_quiet_option(all);
    bool config_missing = false;
    std::optional<std::string> config = take_config_option(all, config_missing);
    if (config_missing) usage();
    // Only the seven characters of "ccpath=" are compared, in either case, so the value after them
    // plays no part here.
    bool cfg_needed = true;
    for (const std::string& w : all)
        if (same_ignoring_case(w.c_str(), "ccpath=", 7)) cfg_needed = false;
    Settings settings;
    if (!config) config = find_settings_file(env);
    if (config)
        read_settings_file(settings, *config, env);
    else if (cfg_needed)
        no_settings_file(env);
    // Applied after the file, so that a word replaces the file's value. Words that are no setting
    // keep their order, which the command's arguments rely on.
    for (const std::string& w : all)
        if (!apply_setting_word(settings, w)) words.push_back(w);
    return settings;
}

}  // namespace

int store_tool(int argc, char** argv, Env& env) {
    switch (early_answer(argc, argv)) {
        case Answer::Help: std::fputs(kToolUsage, stdout); return 0;
        case Answer::Version: std::fputs("BRANTOK " BRANTOK_VERSION "\n", stdout); return 0;
        case Answer::Store: break;
    }
    std::vector<std::string> words;
    const Settings settings = read_tool_settings(argc, argv, words, env);
    if (!settings.ccpath) fatal(2, stderr, "No definition for brantok.ccpath\n");
    std::string prefix = *settings.ccpath;
    // File names are appended directly: "/mail" becomes "/mail/", giving "/mail/inbox.fld". An
    // empty prefix stays empty, as a lone slash would point at the root directory.
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (words.empty()) usage();

    if (settings.palmtoppath && !is_palmtop_directory(*settings.palmtoppath))
        fatal(2, stderr, "palmtoppath=%s is no DOS directory such as A:\\_DAT\\\n", settings.palmtoppath->c_str());
    Store store(prefix, 0, env, DriveMap(settings));
    std::optional<long> wait = lock_wait_ms(settings);
    if (!wait) fatal(2, stderr, "lockwait=%lld is out of range\n", static_cast<long long>(settings.lockwait));
    long wait_ms = *wait;
    // Taken before the folder table is read, so that a run holding the store exclusively cannot
    // change it in between. Only Busy ends the run here.
    if (store.files().lock(LockKind::Shared, wait_ms) == Directory::LockResult::Busy)
        fatal(2, stderr, "%s is in use by a run of BRANTOK; try again later\n", prefix.c_str());
    if (store.files().exists("inbox.fld")) {
        // a FIFO or a device in its place is never opened
        if (!store.files().is_regular_file("inbox.fld"))
            fatal(2, stderr, "%sinbox.fld is no regular file\n", prefix.c_str());
        store.read_folders();
    }

    // --raw may stand anywhere among the words and more than once: "list --raw 3" becomes "list
    // 3". erase returns the next position, so only the other branch advances.
    bool raw = false;
    for (auto w = words.begin(); w != words.end();) {
        if (*w == "--raw") {
            raw = true;
            w = words.erase(w);
        } else {
            ++w;
        }
    }
    // Checked again because --raw may have been the only word.
    if (words.empty()) usage();
    ShownText shown = ShownText::for_stdout(settings.codepage, raw, env.stdout_is_terminal());

    // A reference into `words`, which must not change from here on; `rest` is a copy and may be
    // edited.
    const std::string& command = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // Needs the folder table read above. The result holds a value whenever it returns, because an
    // unknown folder ends the run.
    auto folder_arg = [&](const std::string& w) {
        std::optional<int16_t> f = find_folder(store, w);
        if (!f) fatal(2, stderr, "No folder %s in %sinbox.fld\n", w.c_str(), prefix.c_str());
        return f;
    };
    // the from setting is written on the host: UTF-8 that is good UTF-8 is
    // shown in the code page, as the texts of the store are
    PalmtopSender sender{settings.from, settings.outboxfolder, settings.sentfolder};
    std::optional<CodePage> codepage = palmtop_codepage(settings);
    // ShownText converts from the code page, so a setting left in UTF-8 would be converted a
    // second time. If the conversion fails, the setting stays as written.
    if (sender.from && codepage && is_utf8(*sender.from))
        sender.from = codepage->from_charset(*sender.from, "UTF-8").value_or(*sender.from);
    if (command == "folders") {
        if (!rest.empty()) usage();
        return folders_command(store, sender, shown);
    }
    if (command == "list") {
        if (rest.size() > 1) usage();
        return list_command(store, rest.empty() ? std::nullopt : folder_arg(rest[0]), sender, shown);
    }
    if (command == "show") {
        uint32_t number;
        // The count is tested first, so rest[0] exists when it is parsed, and usage() does not
        // return, so `number` is set before it is used.
        if (rest.size() != 1 || !parse_number(rest[0], number)) usage();
        return show_command(store, number, shown);
    }
    if (command == "check") {
        if (!rest.empty()) usage();
        // the spool directory too, when the settings name one of its own
        std::optional<Directory> spool;
        // A spool directory that is the store's own directory is left out, so it is not handed
        // over twice; one that cannot be used is passed over without a message.
        if (settings.spooldir && dos_directory_error(settings.spool_prefix()) == 0 &&
            !dos_same_directory(settings.spool_prefix(), prefix))
            spool.emplace(settings.spool_prefix(), env);
        return check_command(store, spool ? &*spool : nullptr, shown);
    }
    if (command == "export") {
        std::optional<int16_t> folder;
        // Three words mean that the first is a folder. Removing it gives both forms the same
        // shape: "2 mbox out" becomes "mbox out".
        if (rest.size() == 3) {
            folder = folder_arg(rest[0]);
            rest.erase(rest.begin());
        }
        if (rest.size() != 2 || (rest[0] != "mbox" && rest[0] != "maildir")) usage();
        std::optional<CodePage> cp = palmtop_codepage(settings);
        // Unlike the other commands, export cannot go on without a known code page, since
        // ExportSettings must hold one.
        if (!cp) fatal(2, stderr, "Unknown code page: codepage=%s\n", settings.codepage.c_str());
        ExportSettings how(*cp);
        // The offset is worked out once, for the present moment, and serves every Date line of the
        // run.
        how.timezone = settings.timezone.hhmm_at(env.now());
        // The setting as written, not sender.from: export_message tests for UTF-8 itself, and the
        // copy above may already be in the code page.
        how.from = settings.from;
        how.outboxfolder = settings.outboxfolder;
        how.sentfolder = settings.sentfolder;
        how.media_types = MediaTypes::load(env);
        return export_command(store, folder, rest[0] == "maildir", rest[1], how);
    }
    // Reached by an unknown command word.
    usage();
}

// Catching FatalExit here, rather than exiting where the error occurs, lets the destructors of the
// store and its open files run first.
int store_tool(int argc, char** argv) {
    dos_ignore_file_size_signal();
    Env env = Env::host();
    try {
        return store_tool(argc, argv, env);
    } catch (const FatalExit& e) {
        return e.status;
    }
}

}  // namespace brantok
