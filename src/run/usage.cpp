#include "run/usage.h"

#include <cstdio>

#include "dos/fatal.h"
#include "settings/settings.h"

namespace brantok {

// every program of the project prints the same line (CMake sets the number)
const char kVersionLine[] = "BRANTOK " BRANTOK_VERSION "\n";

const char kUsageSynopsis[] =
    "Usage: brantok [-q] [-c FILE] [send] [recvmail] [recvnews] [key=value ...]\n"
    "       brantok --help | --version\n";

namespace {

const char kUsageHead[] =
    "\n"
    "Moves mail between the cc:Mail store of an HP 100LX/200LX palmtop and the\n"
    "spool directory of an internet mail and news client.\n"
    "\n"
    "Jobs (all three when none is named; always in this order):\n"
    "  send       outbox messages become the spool files outgoing.mNN and outgoing.nNN\n"
    "  recvmail   the spool mailbox incoming.mai is filed into cc:Mail\n"
    "  recvnews   the spool mailbox incoming.nws is filed into cc:Mail\n"
    "\n"
    "Settings are read from brantok.cfg in the current directory, else from\n"
    "$XDG_CONFIG_HOME/brantok/brantok.cfg (~/.config/brantok/brantok.cfg), or\n"
    "from FILE with -c FILE (--config FILE); key=value words override them.\n"
    "-q (--quiet) leaves the banner out.\n"
    "Keys (default in brackets; * required):\n";

const char kUsageTail[] =
    "\n"
    "Exit status: 0 when the run completes; 1 when it completes but left a\n"
    "message in the outbox (said on standard output); 2 when a word of the\n"
    "command line is no job, key=value or option (nothing is done); 255 when\n"
    "it ends on an error (also when a required setting is undefined).\n"
    "\n"
    "See brantok(1) and brantok.cfg(5).\n";

}  // namespace

void usage_error(const std::string& what) {
    say("%s", what.c_str());
    fatal(2, stderr, "%s", kUsageSynopsis);
}

std::string usage_text() {
    std::string text = std::string(kUsageSynopsis) + kUsageHead;
    std::string line = " ";
    for (const SettingKey& k : setting_keys()) {
        std::string item = " " + std::string(k.key);
        if (k.required)
            item += "*";
        else if (*k.default_value)
            item += std::string(" [") + k.default_value + "]";
        if (&k != &setting_keys().back()) item += ",";
        if (line.size() + item.size() > 78) {
            text += line + "\n";
            line = " ";
        }
        line += item;
    }
    return text + line + "\n" + kUsageTail;
}

}  // namespace brantok
