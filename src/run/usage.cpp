#include "run/usage.h"

#include "settings/settings.h"

namespace brantok {

// every program of the project prints the same line (CMake sets the number)
const char kVersionLine[] = "BRANTOK " BRANTOK_VERSION "\n";

namespace {

const char kUsageHead[] =
    "Usage: brantok [-c FILE] [send] [recvmail] [recvnews] [key=value ...]\n"
    "       brantok --help | --version\n"
    "\n"
    "Moves mail between the cc:Mail store of an HP 100LX/200LX palmtop and the\n"
    "spool directory of an internet mail and news client.\n"
    "\n"
    "Jobs (all three when none is named; always in this order):\n"
    "  send       outbox messages become the spool files outgoing.mNN and outgoing.nNN\n"
    "  recvmail   the spool mailbox incoming.mai is filed into cc:Mail (what its\n"
    "             journal incoming.jma shows filed before is not filed again)\n"
    "  recvnews   the same for incoming.nws (journal incoming.jnw)\n"
    "\n"
    "Settings are read from brantok.cfg in the current directory, or from FILE\n"
    "with -c FILE (--config FILE); key=value words override them.\n"
    "Keys (default in brackets; * required):\n";

const char kUsageTail[] =
    "\n"
    "Exit status: 0 when the run completes, 255 when it ends on an error (also\n"
    "when a required setting is undefined).\n"
    "\n"
    "See brantok(1) and brantok.cfg(5).\n";

}  // namespace

std::string usage_text() {
    std::string text = kUsageHead;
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
