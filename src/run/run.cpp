#include "run/run.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/directory.h"
#include "dos/dos.h"
#include "dos/fatal.h"
#include "receive/receive.h"
#include "run/ccmail_check.h"
#include "run/system_manager.h"
#include "run/usage.h"
#include "send/send.h"
#include "settings/settings.h"
#include "store/store.h"
#include "util/text.h"

namespace brantok {

namespace {

struct Jobs {
    bool send = false;
    bool recvmail = false;
    bool recvnews = false;
};

// The words of the command line (without -c FILE): key=value words are
// settings (applied over the file's), send, recvmail and recvnews choose
// jobs, every other word is said on standard error and ignored.
Jobs read_command_line(const std::vector<std::string>& words, Settings& settings) {
    Jobs jobs;
    for (const std::string& word : words) {
        if (apply_setting_word(settings, word)) continue;
        if (same_ignoring_case(word.c_str(), "send"))
            jobs.send = true;
        else if (same_ignoring_case(word.c_str(), "recvmail"))
            jobs.recvmail = true;
        else if (same_ignoring_case(word.c_str(), "recvnews"))
            jobs.recvnews = true;
        else
            say("word '%s' is neither a job nor key=value; ignored", word.c_str());
    }
    if (!jobs.send && !jobs.recvmail && !jobs.recvnews) jobs.send = jobs.recvmail = jobs.recvnews = true;
    return jobs;
}

// A run needs every required setting, and a lockwait it can wait for.
void check_settings(const Settings& settings) {
    for (const SettingKey& k : setting_keys()) {
        if (!k.required) continue;
        const auto* field = std::get_if<std::optional<std::string> Settings::*>(&k.field);
        if (field && !(settings.**field)) {
            std::string key = k.key;
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            fatal(255, stderr, "No definition for brantok.%s\n", key.c_str());
        }
    }
    if (!lock_wait_ms(settings))
        fatal(255, stdout, "lockwait=%lld is out of range (at most %lld seconds). Aborting\n",
              static_cast<long long>(settings.lockwait), static_cast<long long>(kMaxLockWait));
}

// The settings of the run: the settings file (brantok.cfg, or the file of
// -c), then the words of the command line, which also name the jobs.
Settings read_run_settings(int argc, char** argv, Jobs& jobs, Env& env) {
    std::vector<std::string> words(argv + 1, argv + argc);
    bool config_missing = false;
    std::optional<std::string> config = take_config_option(words, config_missing);
    if (config_missing) {
        say("option -c (--config) needs the name of a settings file");
        fatal(255, stdout, "%s", "");
    }
    Settings settings;
    read_settings_file(settings, config ? *config : kSettingsFileName, env);
    jobs = read_command_line(words, settings);
    note_prefix_without_separator("spooldir", settings.spooldir);
    note_prefix_without_separator("ccPath", settings.ccpath);
    return settings;
}

// --help / -h or --version / -V anywhere on the command line: the text is
// printed and nothing else is done. True when the run is over.
bool answer_help_or_version(int argc, char** argv) {
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--help" || word == "-h") help = true;
        if (word == "--version" || word == "-V") version = true;
    }
    if (help)
        std::fputs(usage_text().c_str(), stdout);
    else if (version)
        std::fputs(kVersionLine, stdout);
    else
        return false;
    std::fflush(stdout);
    return true;
}

// A second run must never share a store or a spool directory: each is
// locked for the whole run. A directory that does not exist is not locked
// (the jobs report what is missing, as before).
void lock_for_the_run(Directory& dir, long wait_ms) {
    if (dir.lock(LockKind::Exclusive, wait_ms) == Directory::LockResult::Busy)
        fatal(255, stdout, "%s is in use by another run of BRANTOK. Aborting\n",
              dir.prefix().empty() ? "." : dir.prefix().c_str());
}

}  // namespace

int run(int argc, char** argv) {
    Env env = Env::host();
    SystemManager none;
    try {
        return run(argc, argv, env, none);
    } catch (const FatalExit& e) {
        return e.status;
    }
}

int run(int argc, char** argv, Env& env, const SystemManager& sm) {
    if (answer_help_or_version(argc, argv)) return 0;

    std::fputs("\n\nBRANTOK 2.01  - moves mail between cc:Mail on the HP 100LX/200LX and an internet mail spool\n",
               stderr);
    std::fputs("See the README for usage.\n", stderr);

    Jobs jobs;
    Settings settings = read_run_settings(argc, argv, jobs, env);

    Store store(settings.cc_prefix(), settings.verbose, env);
    store.read_folders();

    check_settings(settings);
    // a setting that names no code page ends the run before any job,
    // whichever jobs run
    outgoing_codepage(settings);

    if (system_manager_present(sm)) check_ccmail(sm);

    // one listing (and one lock) when the spool directory is ccPath itself,
    // in whatever spelling: a second lock on it would find it in use
    Directory spool_files(settings.spool_prefix(), env);
    bool one_directory = settings.spool_prefix() == store.prefix() ||
                         dos_same_directory(settings.spool_prefix(), store.prefix());
    Directory& spool = one_directory ? store.files() : spool_files;

    long wait_ms = *lock_wait_ms(settings);
    lock_for_the_run(store.files(), wait_ms);
    if (&spool != &store.files()) lock_for_the_run(spool, wait_ms);

    if (jobs.send) {
        // (the job puts what it wrote on the disk itself)
        int n = send_outbox(settings, store, spool);
        std::printf("Generated %i outgoing messages.\n", n);
    }
    // (each import job puts what it wrote on the disk itself, its journal
    // last)
    if (jobs.recvmail) {
        int n = import_mailbox(settings, store, spool, "incoming.mai", false);
        std::printf("\nThreaded %i incoming email messages.\n", n);
    }
    if (jobs.recvnews) {
        int n = import_mailbox(settings, store, spool, "incoming.nws", true);
        std::printf("\nThreaded %i incoming newsgroup messages.\n", n);
    }
    store.close();
    std::fflush(stdout);
    return 0;
}

}  // namespace brantok
