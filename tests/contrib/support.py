"""What the tests of the mail-system tools share: the paths they are given,
a copy of the example store, and the skip of a test whose tool is missing.

Each test file is run as  python3 test_x.py <brantok binary> <source directory>
(see tests/support/brantok_case.py).
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import ccmail_store  # noqa: E402
from ccmail_store import CODE_BCC, CODE_CC, CODE_TO  # noqa: E402,F401

BINARY = brantok_case.BINARY
SOURCE = brantok_case.SOURCE
CONTRIB = os.path.join(SOURCE, "contrib")
MKSPOOL = os.path.join(CONTRIB, "brantok-mkspool")
EXCHANGE = os.path.join(CONTRIB, "brantok-exchange")

def need(tool):
    """The path of a program the test cannot do without, or a skip."""
    path = shutil.which(tool)
    if not path:
        raise unittest.SkipTest("%s is not installed here (.ci/run installs it for CI)" % tool)
    return path


def example_store(tmp, name="store"):
    """A copy of examples/store: brantok.cfg, brantok.fld, spool/, ccmail/."""
    root = os.path.join(tmp, name)
    shutil.copytree(os.path.join(SOURCE, "examples", "store"), root)
    return root


def brantok(root, *words):
    return subprocess.run([BINARY] + list(words), cwd=root, capture_output=True)


def readme_has(case, text):
    """The recipe a test runs is the one the README shows (as a code block,
    each line indented by four blanks)."""
    block = "".join("    " + line + "\n" for line in text.splitlines())
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return case.check("the README shows the recipe %r" % text.splitlines()[0], block in f.read())




def add_outbox_message(root, number, subject, addresses, body, attachments=()):
    """One more message in the outbox of a store (examples/ccmail_store.py); attachments are (name, bytes) files beside it in ccPath,
    referred to by palmtop paths."""
    cc = os.path.join(root, "ccmail")
    date = (14, 3, 1997, 8, 15, 0)
    for name, data in attachments:
        with open(os.path.join(cc, name), "wb") as f:
            f.write(data)
    with open(os.path.join(cc, "%08X.MSG" % number), "wb") as f:
        f.write(ccmail_store.message_file(date, subject, addresses, ccmail_store.crlf(body),
                                          [(name, "C:\\_DAT\\" + name) for name, _ in attachments]))
    with open(os.path.join(cc, "inbox.ccm"), "ab") as f:
        f.write(ccmail_store.index_record(1, number, date))
