#include "run/usage.h"

namespace brantok {

const char kVersionLine[] = "BRANTOK 2.01\n";

const char kUsage[] =
    "Usage: brantok [send] [recvmail] [recvnews] [key=value ...]\n"
    "       brantok --help | --version\n"
    "\n"
    "Moves mail between the cc:Mail store of an HP 100LX/200LX palmtop and the\n"
    "spool directory of an internet mail and news client.\n"
    "\n"
    "Jobs (all three when none is named; always in this order):\n"
    "  send       outbox messages become the spool files outgoing.mNN and outgoing.nNN\n"
    "  recvmail   the spool mailbox incoming.mai is filed into cc:Mail\n"
    "  recvnews   the spool mailbox incoming.nws is filed into cc:Mail\n"
    "\n"
    "Settings are read from brantok.cfg in the current directory; key=value words\n"
    "override them. Keys: spooldir, ccPath and from (required), sigfile, timezone,\n"
    "verbose, append, outboxfolder, sentfolder, lockwait.\n"
    "\n"
    "Exit status: 0 when the run completes (also when a required setting is\n"
    "undefined), 255 when it ends on an error.\n"
    "\n"
    "See brantok(1) and brantok.cfg(5).\n";

}  // namespace brantok
