#include "run/run.h"

#include <cstdio>
#include <string>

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

// The words of the command line: key=value words are settings (applied
// over the file's), send, recvmail and recvnews choose jobs, every other
// word is ignored.
Jobs read_command_line(int argc, char** argv, Settings& settings) {
    Jobs jobs;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            std::string key = word.substr(0, eq);
            for (char& c : key) c = upcase(c);
            apply_setting(settings, key.c_str(), word.c_str() + eq + 1);
        } else if (same_ignoring_case(word.c_str(), "send")) {
            jobs.send = true;
        } else if (same_ignoring_case(word.c_str(), "recvmail")) {
            jobs.recvmail = true;
        } else if (same_ignoring_case(word.c_str(), "recvnews")) {
            jobs.recvnews = true;
        }
    }
    if (!jobs.send && !jobs.recvmail && !jobs.recvnews) jobs.send = jobs.recvmail = jobs.recvnews = true;
    return jobs;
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
        std::fputs(kUsage, stdout);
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

// The files a job wrote are on the disk before its count line says so.
void sync_or_die(Directory& dir) {
    if (!dir.sync()) write_error(dir.prefix().empty() ? "." : dir.prefix());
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

    Settings settings;
    read_settings_file(settings, env);
    Jobs jobs = read_command_line(argc, argv, settings);

    Store store(settings.cc_prefix(), settings.verbose, env);
    store.read_folders();

    if (!settings.spooldir) fatal(0, stderr, "No definition for brantok.spooldir\n");
    if (!settings.ccpath) fatal(0, stderr, "No definition for brantok.ccpath\n");
    if (!settings.from) fatal(0, stderr, "No definition for brantok.from\n");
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

    long wait_ms = settings.lockwait > 0 ? static_cast<long>(settings.lockwait) * 1000 : 0;
    lock_for_the_run(store.files(), wait_ms);
    if (&spool != &store.files()) lock_for_the_run(spool, wait_ms);

    if (jobs.send) {
        int n = send_outbox(settings, store, spool);
        store.sync();
        if (&spool != &store.files()) sync_or_die(spool);
        std::printf("Generated %i outgoing messages.\n", n);
    }
    if (jobs.recvmail) {
        int n = import_mailbox(settings, store, spool, "incoming.mai", false);
        store.sync();
        std::printf("\nThreaded %i incoming email messages.\n", n);
    }
    if (jobs.recvnews) {
        int n = import_mailbox(settings, store, spool, "incoming.nws", true);
        store.sync();
        std::printf("\nThreaded %i incoming newsgroup messages.\n", n);
    }
    store.close();
    std::fflush(stdout);
    return 0;
}

}  // namespace brantok
