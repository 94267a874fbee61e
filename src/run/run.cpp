#include "run/run.h"

#include <cctype>
#include <cstdio>
#include <cstring>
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
#include "store/drive_map.h"
#include "store/store.h"
#include "util/text.h"

namespace brantok {

namespace {

struct Jobs {
    bool send = false;
    bool recvmail = false;
    bool recvnews = false;
};

// The words of the command line (without -c FILE) that hold no "=" choose
// the jobs: send, recvmail, recvnews. Any other such word (a typo, an
// option this program does not have) is a usage error: the run ends with
// status 2 before it has read or locked anything, as a misspelt job must
// never run all three.
Jobs read_job_words(const std::vector<std::string>& words) {
    Jobs jobs;
    for (const std::string& word : words) {
        if (word.find('=') != std::string::npos) continue;
        if (same_ignoring_case(word.c_str(), "send"))
            jobs.send = true;
        else if (same_ignoring_case(word.c_str(), "recvmail"))
            jobs.recvmail = true;
        else if (same_ignoring_case(word.c_str(), "recvnews"))
            jobs.recvnews = true;
        else
            usage_error("word '" + word + "' is neither a job, nor key=value, nor an option");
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
    if (settings.palmtoppath && !is_palmtop_directory(*settings.palmtoppath))
        fatal(255, stdout, "palmtoppath=%s is no DOS directory such as A:\\_DAT\\. Aborting\n",
              settings.palmtoppath->c_str());
    if (!lock_wait_ms(settings))
        fatal(255, stdout, "lockwait=%lld is out of range (at most %lld seconds). Aborting\n",
              static_cast<long long>(settings.lockwait), static_cast<long long>(kMaxLockWait));
}

// The words of the command line, without -q (--quiet, which `quiet` tells)
// and -c FILE (a usage error when FILE is missing).
std::vector<std::string> command_words(int argc, char** argv, std::optional<std::string>& config, bool& quiet) {
    std::vector<std::string> words(argv + 1, argv + argc);
    quiet = take_quiet_option(words);
    bool config_missing = false;
    config = take_config_option(words, config_missing);
    if (config_missing) usage_error("option -c (--config) needs the name of a settings file");
    return words;
}

// The settings of the run: the settings file (brantok.cfg, or the file of
// -c, or else the user's), then the key=value words of the command line,
// in their order.
Settings read_run_settings(const std::vector<std::string>& words, const std::optional<std::string>& config,
                           Env& env) {
    std::optional<std::string> file = config ? config : find_settings_file(env);
    if (!file) no_settings_file(env);
    Settings settings;
    read_settings_file(settings, *file, env);
    for (const std::string& word : words) apply_setting_word(settings, word);
    note_prefix_without_separator("spooldir", settings.spooldir);
    note_prefix_without_separator("ccPath", settings.ccpath);
    return settings;
}

// spooldir and ccPath must each name a directory the run can read, or no
// job can tell what is there: a misspelt spool directory would import
// nothing and report success. Checked before any job begins.
void check_directory(const char* key, const std::string& prefix) {
    if (int error = dos_directory_error(prefix))
        fatal(255, stdout, "Cannot read the directory %s=%s: %s. Aborting\n", key, prefix.c_str(),
              std::strerror(error));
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
// locked for the whole run.
void lock_for_the_run(Directory& dir, long wait_ms) {
    if (dir.lock(LockKind::Exclusive, wait_ms) == Directory::LockResult::Busy)
        fatal(255, stdout, "%s is in use by another run of BRANTOK. Aborting\n",
              dir.prefix().empty() ? "." : dir.prefix().c_str());
}

}  // namespace

int run(int argc, char** argv) {
    dos_ignore_file_size_signal();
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
    std::optional<std::string> config;
    bool quiet = false;
    std::vector<std::string> words = command_words(argc, argv, config, quiet);
    Jobs jobs = read_job_words(words);

    // -q (--quiet): no banner; nothing else changes
    if (!quiet) {
        std::fputs("\n\nBRANTOK 2.01  - moves mail between cc:Mail on the HP 100LX/200LX and an internet mail spool\n",
                   stderr);
        std::fputs("See the README for usage.\n", stderr);
    }

    Settings settings = read_run_settings(words, config, env);

    Store store(settings.cc_prefix(), settings.verbose, env, DriveMap(settings));
    // the store is locked before anything in it is listed or read, so that
    // a run that waited for another one sees what that one left; a run
    // without a ccPath or a lockwait of its own ends below before any job
    std::optional<long> wait_ms = lock_wait_ms(settings);
    if (settings.ccpath && wait_ms) lock_for_the_run(store.files(), *wait_ms);
    store.read_folders();

    check_settings(settings);
    check_directory("spooldir", settings.spool_prefix());
    check_directory("ccPath", settings.cc_prefix());
    // a setting that names no code page ends the run before any job,
    // whichever jobs run
    if (!palmtop_codepage(settings))
        fatal(255, stdout, "Unknown code page: codepage=%s. Aborting\n", settings.codepage.c_str());

    if (system_manager_present(sm)) check_ccmail(sm);

    // one listing (and one lock) when the spool directory is ccPath itself,
    // in whatever spelling: a second lock on it would find it in use
    Directory spool_files(settings.spool_prefix(), env);
    bool one_directory = settings.spool_prefix() == store.prefix() ||
                         dos_same_directory(settings.spool_prefix(), store.prefix());
    Directory& spool = one_directory ? store.files() : spool_files;

    if (&spool != &store.files()) lock_for_the_run(spool, *wait_ms);
    // what a run killed before it could tidy up left (a spool file being
    // written, a spilled text): no run holds them now
    store.files().remove_stale_temporaries();
    if (&spool != &store.files()) spool.remove_stale_temporaries();

    // a message left in the outbox is said where it is left; the run still
    // does every job, and then ends with status 1
    int left_in_outbox = 0;
    if (jobs.send) {
        // (the job puts what it wrote on the disk itself)
        SendCounts n = send_outbox(settings, store, spool);
        left_in_outbox = n.left;
        std::printf("Generated %i outgoing messages.\n", n.converted);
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
    return left_in_outbox > 0 ? 1 : 0;
}

}  // namespace brantok
