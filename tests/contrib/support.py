"""What the tests of the mail-system tools share: the paths they are given,
a copy of the example store, the check counter, and the skip status.

Each test is run as  python3 test_x.py <brantok binary> <source directory>.
"""

import os
import shutil
import subprocess
import sys

BINARY = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/brantok"
SOURCE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()
CONTRIB = os.path.join(SOURCE, "contrib")
MKSPOOL = os.path.join(CONTRIB, "brantok-mkspool")
EXCHANGE = os.path.join(CONTRIB, "brantok-exchange")

SKIP = 77  # the SKIP_RETURN_CODE of these tests in ctest

passed = 0
failed = 0


def check(what, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED: %s %s" % (what, detail))
    return ok


def need(tool):
    """The path of a program the test cannot do without, or a skip."""
    path = shutil.which(tool)
    if not path:
        print("SKIP: %s is not installed here (.ci/run installs it for CI)" % tool)
        sys.exit(SKIP)
    return path


def example_store(tmp, name="store"):
    """A copy of examples/store: brantok.cfg, brantok.fld, spool/, ccmail/."""
    root = os.path.join(tmp, name)
    shutil.copytree(os.path.join(SOURCE, "examples", "store"), root)
    return root


def brantok(root, *words):
    return subprocess.run([BINARY] + list(words), cwd=root, capture_output=True)


def readme_has(text):
    """The recipe a test runs is the one the README shows (as a code block,
    each line indented by four blanks)."""
    block = "".join("    " + line + "\n" for line in text.splitlines())
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        return check("the README shows the recipe %r" % text.splitlines()[0], block in f.read())


def finish(tests, tmp):
    for test in tests:
        try:
            test(tmp)
        except Exception as e:  # a crash of one case is a failure, not the end
            import traceback
            traceback.print_exc()
            check(test.__name__, False, "raised %r" % e)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


CODE_TO, CODE_CC, CODE_BCC = 97, 10, 9


def add_outbox_message(root, number, subject, addresses, body, attachments=()):
    """One more message in the outbox of a store, laid out by the example's
    own generator; attachments are (name, bytes) files beside it in ccPath,
    referred to by palmtop paths."""
    sys.path.insert(0, os.path.join(SOURCE, "examples"))
    import make_send_side as layout
    cc = os.path.join(root, "ccmail")
    date = (14, 3, 1997, 8, 15, 0)
    for name, data in attachments:
        with open(os.path.join(cc, name), "wb") as f:
            f.write(data)
    with open(os.path.join(cc, "%08X.MSG" % number), "wb") as f:
        f.write(layout.message_file(date, subject, addresses, body,
                                    [(name, "C:\\_DAT\\" + name) for name, _ in attachments]))
    with open(os.path.join(cc, "inbox.ccm"), "ab") as f:
        f.write(layout.index_record(1, number, date))
