"""What the Python tests share: the paths they are given, a TestCase with a
temporary directory and checks that go on after a failure, and the main
that ctest runs.

A test file holds unittest.TestCase classes derived from Case, with test_
methods (unittest finds them). ctest runs each file as a script:

    python3 tests/interop/test_send.py BINARY [SOURCE]

and the same tests run under discovery with the paths in the environment:

    BRANTOK_BIN=build/brantok python3 -m unittest discover -s tests/interop
"""

import os
import sys
import tempfile
import unittest

# ctest's exit status of a test that skipped (SKIP_RETURN_CODE)
SKIP = 77

_SCRIPT = sys.argv[0].endswith(".py") and os.path.basename(sys.argv[0]).startswith("test_")


def _given(n, variable, default):
    if _SCRIPT and len(sys.argv) > n:
        return os.path.abspath(sys.argv[n])
    return os.path.abspath(os.environ.get(variable, default))


# the built brantok, and the source tree
BINARY = _given(1, "BRANTOK_BIN", "build/brantok")
SOURCE = _given(2, "BRANTOK_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


class Case(unittest.TestCase):
    """A test with a fresh temporary directory, self.tmp."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="brantok-test-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def check(self, what, ok, detail=""):
        """One of many checks of a test: a failure is reported with `what`
        and `detail`, and the test goes on."""
        with self.subTest(what):
            self.assertTrue(ok, "%s %s" % (what, detail))
        return bool(ok)


def main():
    """Runs the tests of the script; the exit status is 0 when they pass, 1
    when one fails, SKIP when every test skipped."""
    program = unittest.main(module="__main__", argv=[sys.argv[0]], exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIP
    return 0
