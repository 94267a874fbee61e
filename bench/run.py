#!/usr/bin/env python3
"""The benchmark of brantok: every case of the corpus against its yardsticks
in the same run, as ratios, since the machine is shared and noisy.

    python3 bench/run.py [--binary BUILD/brantok] [--compare OTHER] [--scale full]
                         [--corpus DIR | --temp] [--runs 5] [--big] ...

For every group of commands the runs alternate (command A, B, C, then B, C,
A, ...), each on a fresh copy of the case made outside the timed region. A
run is timed from the start of its first process to the end of its last;
its peak resident memory is the ru_maxrss of its processes (os.wait4).
Every run's output is checked, so a fast wrong run fails loudly: the count
line, the files brantok writes, every imported message's subject, first
address, text and attachments against the corpus's expect file, the
recipients of every mail sent.

The first yardstick of a case is its floor: brantok_floor (floor.cpp) reads
the case's input and writes the files that an untimed run of brantok wrote,
with the same names and sizes, with the cheapest calls and the same
durability.

The table gives the median seconds, MB/s of the case's input, the ratios of
brantok to each yardstick (the floor first) and the peak memory, then the targets of the
performance work with PASS or FAIL. At --scale tiny (the smoke run of
ctest) the targets are shown but not enforced. Exit status: 0 when every
check passed, 1 when a check failed or a run hit --timeout, 2 with --strict
when a target failed.
"""

import argparse
import binascii
import collections
import email
import email.policy
import email.utils
import hashlib
import json
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402
import make_decode_corpus  # noqa: E402
from ccmail_store import read_message_file  # noqa: E402  (make_corpus puts examples/ on the path)

MIB = 1 << 20
YARDSTICK = os.path.join(HERE, "yardstick_import.py")
YARDSTICK_DECODE = os.path.join(HERE, "yardstick_decode.py")
# Store files that a run changes; every other file of a case is an input that
# brantok only reads and is linked, not copied, into the run's copy.
MUTABLE = {"brantok.cfg", "ccmail/inbox.ccm", "ccmail/inbox.att", "ccmail/inbox.fld"}
SKIP = {"b64cat"}
# Room the corpus and the runs' copies and outputs need, in bytes.
ROOM = {"full": 4_000_000_000, "small": 500_000_000, "tiny": 60_000_000}
BIG_ROOM = 4_000_000_000
# the 1 GB cases of --big
BIG_CASES = {"mem-1g": make_corpus.make_big_case, "mem-decode-1g": make_decode_corpus.make_big_decode_case}

# ---- the targets ----
# The big import and the small messages against the floor of the same run.
ATTACH_LIMIT = 1.25
SMALL_LIMIT = 1.2
# A full store's time over the empty store's, at most this far above the
# floor's same ratio. The 5,000-file store is the case that matters: a
# palmtop's store holds a few thousand message files at most (cc:Mail's card
# has no room for more), and there the one sorted listing must cost next to
# nothing (it has come out from 0.14 below to 0.01 below the floor's ratio).
# No palmtop store holds 100,000 files; that case is a check that the cost
# grows with the listing alone (one pass, a sort, a binary search per new
# name) and never with the files times the messages. That one listing takes
# some 40 to 60 ms, against an import of 0.09 to 0.16 s into the empty store,
# so the case has come out from 0.17 below to 0.69 above the floor's ratio;
# a scan of the store per message would put it hundreds above.
STORE_LIMITS = (("recv-3line-5k", 0.1), ("recv-3line-100k", 1.0))
# decode=1 on a day's real mail against the same import with decode=0, each
# over its own floor: decode=1 must write more files than decode=0 (the
# attachments of forwarded messages, the HTML that is no text), and the
# floor of that durable work alone is some 1.1x to 1.15x decode=0's, so the
# bare ratio of the two times measures the disk as much as the decoding.
# The bare ratio is shown beside it.
DECODE_LIMIT = 1.1
# Peak memory of every case, decode=0 and decode=1 alike: decode=0 comes
# within a few hundredths of 6 MiB (send-99), too close for that to be its
# bound, and decode=1 near 7 MiB.
RSS_LIMIT = 7
# rows of the table that also give a case's time over another case's of the
# same binary: (case, the other case, what the ratio is called)
RELATED = (("recv-3line-5k", "recv-3line-empty", "empty store"),
           ("recv-3line-100k", "recv-3line-empty", "empty store"),
           ("recv-decode", "recv-decode0", "decode=0"))


def decodes(entry):
    """The case runs with decode=1."""
    return "decode=1" in entry.get("args", [])


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def hashes_of(directory, pattern):
    """sha256 of every file whose name matches the pattern, letter case aside."""
    return collections.Counter(sha256_file(os.path.join(directory, n))
                               for n in os.listdir(directory) if re.fullmatch(pattern, n, re.I))


def same_hashes(found, expected, what):
    expected = collections.Counter(expected)
    if found == expected:
        return []
    missing = sum((expected - found).values())
    extra = sum((found - expected).values())
    return ["%s: %d of %d expected missing or wrong, %d unexpected"
            % (what, missing, sum(expected.values()), extra)]


def count_line(stdout, pattern, expected):
    found = re.findall(pattern, stdout)
    if len(found) != 1:
        return ["%d count lines (want one matching %r)" % (len(found), pattern)]
    if int(found[0]) != expected:
        return ["count line says %s, want %d" % (found[0], expected)]
    return []


def index_folders(path):
    with open(path, "rb") as f:
        data = f.read()
    return [struct.unpack_from("<h", data, i)[0] for i in range(4, len(data) - 25, 26)], len(data)


# ---- checks of brantok's work ----

NOTE_PATH = re.compile(rb"\{ccMail: [^}]*\}")
EXPECT = {}  # expect file -> the messages it lists


def check_messages(entry, cc, names, corpus):
    """Every new message file against the case's expect file: the subject,
    the address of the first address item, the sha256 of the text (the path
    in its attachment notes left out) or the words the text must hold, and
    the sha256 of every attachment file its attachment items name, in order.
    The new files are the last ones by number, in the order of the mailbox."""
    rel = entry["expect"]
    if rel not in EXPECT:
        with open(os.path.join(corpus, rel)) as f:
            EXPECT[rel] = json.load(f)
    expect = EXPECT[rel]
    numbered = sorted((int(n[:8], 16), n) for n in names if re.fullmatch(r"[0-9A-F]{8}\.MSG", n, re.I))
    new = [n for _, n in numbered[len(numbered) - len(expect):]] if len(numbered) >= len(expect) else []
    if len(new) != len(expect):
        return ["%d message files, want at least %d new ones" % (len(numbered), len(expect))]
    wrong = collections.Counter()
    example = {}
    hashed = {}
    for name, want in zip(new, expect):
        def bad(what, detail):
            wrong[what] += 1
            example.setdefault(what, "%s: %s" % (name, detail))
        try:
            with open(os.path.join(cc, name), "rb") as f:
                msg = read_message_file(f.read())
        except (ValueError, struct.error) as e:
            bad("unreadable", e)
            continue
        if want["subject"] is not None and msg["subject"] != want["subject"]:
            bad("subject", repr(msg["subject"]))
        first = msg["addresses"][0][1] if msg["addresses"] else ""
        if email.utils.parseaddr(first)[1].lower() != want["address"]:
            bad("first address", repr(first))
        body = msg["body"] or b""
        if want["text_sha256"] and hashlib.sha256(NOTE_PATH.sub(b"{ccMail: *}", body)).hexdigest() \
                != want["text_sha256"]:
            bad("text", "%d bytes, %r" % (len(body), body[:60]))
        if want["probe"] and want["probe"] not in " ".join(body.decode("latin-1").split()):
            bad("text", "%d bytes without %r" % (len(body), want["probe"]))
        got = []
        for _, path in msg["attachments"]:
            f = os.path.join(cc, os.path.basename(path.replace("\\", "/")))
            if f not in hashed:
                hashed[f] = sha256_file(f) if os.path.isfile(f) else "missing " + path
            got.append(hashed[f])
        if want["attachments"] is not None and got != want["attachments"]:
            bad("attachments", "%d files, %d of %d as expected" % (
                len(got), sum(a == b for a, b in zip(got, want["attachments"])), len(want["attachments"])))
    return ["%d of %d messages: wrong %s (first: %s)" % (wrong[w], len(expect), w, example[w])
            for w in sorted(wrong)]


def check_recv(entry, case_dir, stdout, corpus):
    problems = count_line(stdout, r"Threaded (\d+) incoming email messages\.", entry["messages"])
    cc = os.path.join(case_dir, "ccmail")
    names = os.listdir(cc)
    new = sum(n.lower().endswith(".msg") for n in names) - entry["msg_files"]
    if new != entry["messages"]:
        problems.append("%d new message files, want %d" % (new, entry["messages"]))
    _, size = index_folders(os.path.join(cc, "inbox.ccm"))
    want = 4 + 26 * (entry["index_records"] + entry["messages"])
    if size != want:
        problems.append("inbox.ccm has %d bytes, want %d" % (size, want))
    if any(n.upper().endswith(".TMP") for n in names):
        problems.append("temporary files left in ccmail")
    atts = sum(bool(re.fullmatch(r"[0-9A-F]{8}\.ATT", n, re.I)) for n in names)
    want, spare = len(entry["attachments"]), entry.get("unchecked_attachment_files", 0)
    if not want <= atts <= want + spare:
        problems.append("%d attachment files, want %s"
                        % (atts, "%d to %d" % (want, want + spare) if spare else want))
    if "expect" in entry:
        problems += check_messages(entry, cc, names, corpus)
    else:
        problems += same_hashes(hashes_of(cc, r"[0-9A-F]{8}\.ATT"), entry["attachments"], "attachment files")
    return problems


def check_send(entry, case_dir, stdout, corpus=None):
    n = entry["messages"]
    problems = count_line(stdout, r"Generated (\d+) outgoing messages\.", n)
    spool = os.path.join(case_dir, "spool")
    names = sorted(os.listdir(spool))
    want = ["outgoing.m%02d" % i for i in range(n)]
    if names != want:
        return problems + ["spool holds %s, want outgoing.m00 to outgoing.m%02d"
                           % (" ".join(names[:5]) + (" ..." if len(names) > 5 else ""), n - 1)]
    folders, _ = index_folders(os.path.join(case_dir, "ccmail", "inbox.ccm"))
    if folders != [make_corpus.SENT] * entry["index_records"]:
        problems.append("index records not all moved to the sent folder")
    for i, rcpt in enumerate(entry.get("recipients", [])):
        with open(os.path.join(spool, want[i]), "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.compat32)
        for field in ("to", "cc"):
            got = sorted(a for _, a in email.utils.getaddresses(msg.get_all(field, [])))
            if got != rcpt[field]:
                problems.append("%s %s: %d addresses, %d expected ones missing"
                                % (want[i], field, len(got), len(set(rcpt[field]) - set(got))))
    if "attachment_sha256" in entry:
        with open(os.path.join(spool, want[0]), "rb") as f:
            data = f.read()
        start = data.find(b"Content-Transfer-Encoding: base64")
        start = data.find(b"\r\n\r\n", start) + 4 if start >= 0 else -1
        end = data.find(b"\r\n--", start)
        if start < 4 or end < 0:
            problems.append("no base64 part in %s" % want[0])
        elif hashlib.sha256(binascii.a2b_base64(data[start:end])).hexdigest() \
                != entry["attachment_sha256"]:
            problems.append("the base64 part of %s does not decode to the attachment" % want[0])
    return problems


# ---- commands and runs ----

class Command:
    """One command of a group: the processes of one timed run (steps, each an
    argv, the file its standard output goes to and optionally the file its
    standard input comes from), the case it works on (a fresh copy for
    brantok and the floor, `clone`), what is made ready before the run
    (`setup`), and the check of its output."""

    def __init__(self, case, label, steps, check, binary=None, clone=False, setup=None):
        self.case, self.label, self.steps, self.check, self.binary = case, label, steps, check, binary
        self.clone = clone or binary is not None
        self.setup = setup
        self.times, self.rss, self.problems = [], [], []
        self.timed_out = False
        self.progress = ""  # how far a run that timed out got


def gnu_time():
    """GNU time, which forks the command from a small process of its own: a
    process forked from this Python runner would carry the runner's memory
    high-water mark through exec into its ru_maxrss."""
    path = shutil.which("time") or "/usr/bin/time"
    try:
        v = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return None
    return path if "GNU" in v.stdout + v.stderr else None


TIME = gnu_time()


def run_timed(steps, cwd, timeout, report):
    """Runs the steps one after the other; returns seconds, exit status of
    the last step run, the largest ru_maxrss in KiB, and whether it timed out."""
    deadline = time.perf_counter() + timeout
    start = time.perf_counter()
    status, rss, timed_out = 0, 0, False
    for step in steps:
        argv, out = step[0], step[1]
        if TIME:
            argv = [TIME, "-f", "%M", "-o", report] + argv
        with open(out or os.devnull, "wb") as so, open(os.devnull, "wb") as se, \
                open(step[2] if len(step) > 2 else os.devnull, "rb") as si:
            p = subprocess.Popen(argv, cwd=cwd, stdin=si, stdout=so, stderr=se, start_new_session=True)
            killed = []

            def kill(pid=p.pid):
                killed.append(True)
                os.killpg(pid, signal.SIGKILL)

            timer = threading.Timer(max(0.0, deadline - time.perf_counter()), kill)
            timer.start()
            _, wstatus, usage = os.wait4(p.pid, 0)
            timer.cancel()
            p.returncode = status = os.waitstatus_to_exitcode(wstatus)
        if killed:
            timed_out = True
            break
        peak = usage.ru_maxrss
        if TIME:
            with open(report) as f:
                last = f.read().split()
            peak = int(last[-1]) if last and last[-1].isdigit() else 0
        rss = max(rss, peak)
        if status != 0:
            break
    return time.perf_counter() - start, status, rss, timed_out


def clone(src, dst):
    """A working copy of a case: the mutable store files copied, the inputs
    linked (or copied where links cannot be made)."""
    for dirpath, dirnames, filenames in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        os.makedirs(os.path.join(dst, rel), exist_ok=True)
        for n in filenames:
            r = os.path.normpath(os.path.join(rel, n))
            if r in SKIP:
                continue
            s, d = os.path.join(dirpath, n), os.path.join(dst, r)
            if r in MUTABLE:
                shutil.copyfile(s, d)
            else:
                try:
                    os.link(s, d)
                except OSError:
                    shutil.copyfile(s, d)


def file_states(case_dir):
    """Inode, size and modification time of every file of a case's copy."""
    out = {}
    for dirpath, _, filenames in os.walk(case_dir):
        for n in filenames:
            st = os.stat(os.path.join(dirpath, n))
            out[os.path.relpath(os.path.join(dirpath, n), case_dir)] = (st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def mmdf_to_mbox(src, dst):
    """An MMDF mailbox (messages between lines of four 0x01 bytes) as an
    MBOXRD mailbox: a From line opens every message, a line of its text that
    begins with From (after any number of >) gets one more >, an empty line
    closes it. The line ends stay as they are."""
    opener = re.compile(rb"^>*From ")
    inside = False
    with open(src, "rb") as f, open(dst + ".tmp", "wb", buffering=MIB) as out:
        for line in f:
            if line.rstrip(b"\r\n") == b"\x01\x01\x01\x01":
                end = line[4:]
                out.write(end if inside else b"From bench@example.org Thu Jan  1 00:00:00 1998" + end)
                inside = not inside
            else:
                out.write(b">" + line if opener.match(line) else line)
    os.replace(dst + ".tmp", dst)


def snapshot(case_dir):
    """Size and modification time of every input of a case, to tell when a
    run has written through a link into the corpus."""
    out = {}
    for dirpath, _, filenames in os.walk(case_dir):
        for n in filenames:
            r = os.path.relpath(os.path.join(dirpath, n), case_dir)
            if r not in MUTABLE:
                st = os.stat(os.path.join(dirpath, n))
                out[r] = (st.st_size, st.st_mtime_ns)
    return out


def find_floor(args, corpus):
    """The floor program: --floor, else brantok_floor of the build beside the
    binary, else floor.cpp compiled here; None (with a log line) when there
    is none and no compiler."""
    if args.floor:
        return os.path.abspath(args.floor)
    built = os.path.join(os.path.dirname(os.path.abspath(args.binary)), "bench", "brantok_floor")
    if os.access(built, os.X_OK):
        return built
    cxx = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if cxx:
        out = os.path.join(corpus, "_floor", "brantok_floor")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        if subprocess.run([cxx, "-O2", "-o", out, os.path.join(HERE, "floor.cpp")]).returncode == 0:
            return out
    log("no floor program (build brantok_floor or give --floor): the floor runs are skipped")
    return None


class Bench:
    def __init__(self, args, corpus, manifest, binaries):
        self.args, self.corpus, self.manifest, self.binaries = args, corpus, manifest, binaries
        self.work = os.path.join(corpus, "_run")
        self.floor_bin = find_floor(args, corpus)
        self.groups = []

    def entry(self, case):
        return self.manifest["cases"][case]

    def path(self, rel):
        return os.path.join(self.corpus, rel)

    def brantok(self, case):
        entry = self.entry(case)
        check = check_recv if entry["job"] == "recvmail" else check_send
        out = os.path.join(self.work, "stdout")
        cmds = []
        for label, binary in self.binaries:
            def verify(c=case, e=entry):
                with open(out, "rb") as f:
                    stdout = f.read().decode("latin-1")
                return check(e, os.path.join(self.work, c), stdout, self.corpus)
            argv = [binary, entry["job"]] + entry.get("args", [])
            cmds.append(Command(case, label, [(argv, out)], verify, binary))
        return cmds

    def floor(self, case):
        """The floor program on a fresh copy of the case: the case's input
        read, and the files that brantok's preparatory run of the case wrote
        (their list is made in run_group) written with the cheapest calls
        and the same durability."""
        if not self.floor_bin:
            return []
        entry = self.entry(case)
        files = os.path.join(self.corpus, "_floor", case + ".list")
        mode = "import" if entry["job"] == "recvmail" else "send"

        def floor_ok(c=case):
            problems = []
            with open(files) as f:
                for line in f:
                    size, rel = line.rstrip("\n").split("\t", 1)
                    path = os.path.join(self.work, c, rel)
                    if not os.path.isfile(path) or os.path.getsize(path) != int(size):
                        problems.append("the floor did not write %s with %s bytes" % (rel, size))
            return problems[:3]
        inputs = [self.path(r) for r in entry["input"]]
        return [Command(case, "floor", [([self.floor_bin, mode, files] + inputs, None)], floor_ok, clone=True)]

    def mbox(self, case):
        """The case's mailbox as an mbox (MBOXRD) for the peers that read
        one, made once in the corpus's _peers directory."""
        dst = os.path.join(self.corpus, "_peers", case + ".mbox")
        if not os.path.exists(dst):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            mmdf_to_mbox(self.path(self.entry(case)["input"][0]), dst)
        return dst

    def yardsticks(self, case):
        entry = self.entry(case)
        inputs = [self.path(r) for r in entry["input"]]
        out = os.path.join(self.work, "out")
        cmds = [Command(case, "cat", [(["cat"] + inputs, None)], lambda: [])]
        peers = entry["job"] == "recvmail" and entry.get("yardstick") != "decode"
        if peers and not shutil.which("mdeliver"):
            log("%s: mblaze's mdeliver is not installed: its peer run is skipped" % case)
        elif peers:
            maildir = os.path.join(self.work, "maildir")

            def make_maildir():
                for d in ("cur", "new", "tmp"):
                    os.makedirs(os.path.join(maildir, d))

            def mdeliver_ok(e=entry):
                got = sum(len(os.listdir(os.path.join(maildir, d))) for d in ("cur", "new"))
                return [] if got == e["messages"] else ["mdeliver delivered %d messages, want %d"
                                                        % (got, e["messages"])]
            cmds.append(Command(case, "mdeliver -M+sync",
                                [(["mdeliver", "-M", maildir], None, self.mbox(case)),
                                 (["sync", "-f", maildir], None)], mdeliver_ok, setup=make_maildir))
        if peers and "b64cat" in entry and case.endswith("-crlf"):
            log("%s: formail splits no mailbox with CR LF line ends: no formail -s munpack peer" % case)
        elif peers and "b64cat" in entry:
            missing = [t for t in ("formail", "munpack") if not shutil.which(t)]
            if missing:
                log("%s: %s not installed: the formail -s munpack peer run is skipped"
                    % (case, " and ".join(missing)))
            else:
                unpacked = os.path.join(self.work, "unpacked")

                def munpack_ok(e=entry):
                    return same_hashes(hashes_of(unpacked, r".*\.bin"), e["attachments"], "munpack's files")
                cmds.append(Command(case, "formail|munpack+sync",
                                    [(["formail", "-s", "munpack", "-q", "-C", unpacked], None,
                                      self.mbox(case)),
                                     (["sync", "-f", unpacked], None)], munpack_ok,
                                    setup=lambda: os.makedirs(unpacked)))
        if "b64cat" in entry:
            def b64_ok(e=entry):
                if sha256_file(out) != e["b64cat_sha256"]:
                    return ["base64 -d output differs from the attachments"]
                return []
            cmds.append(Command(case, "base64 -d", [(["base64", "-d", self.path(entry["b64cat"])], out)],
                                b64_ok))
        if entry["job"] == "recvmail":
            text = os.path.join(self.work, "stdout")

            def py_ok(e=entry):
                with open(text) as f:
                    said = f.read().strip()
                want = "%d messages, %d attachments" % (e["messages"], len(e["attachments"]))
                problems = [] if said == want else ["python said %r, want %r" % (said, want)]
                return problems + same_hashes(hashes_of(out, r".*\.bin"), e["attachments"], "python's files")
            script = YARDSTICK_DECODE if entry.get("yardstick") == "decode" else YARDSTICK
            cmds.append(Command(case, "python", [([sys.executable, script, inputs[0], out], text)],
                                py_ok))
        if "attachment_sha256" in entry:
            chars = (entry["bytes"] + 2) // 3 * 4
            size = chars + (chars + 71) // 72

            def b64w_ok():
                got = os.path.getsize(out)
                return [] if got == size else ["base64 -w 72 wrote %d bytes, want %d" % (got, size)]
            cmds.append(Command(case, "base64 -w72+sync", [(["base64", "-w", "72", inputs[0]], out),
                                                          (["sync", out], None)], b64w_ok))
        return cmds

    def plan(self, names, skipped=()):
        have = self.manifest["cases"]
        # group: the cases brantok runs, and the case whose yardsticks run beside them
        groups = [
            ("recv-attach", ["recv-attach"], "recv-attach"),
            ("recv-attach-crlf", ["recv-attach-crlf"], "recv-attach-crlf"),
            ("recv-small", ["recv-small"], "recv-small"),
            # the three stores get the same mailbox: one set of yardsticks
            ("recv-3line", ["recv-3line-empty", "recv-3line-5k", "recv-3line-100k"], "recv-3line-empty"),
            ("send-99", ["send-99"], "send-99"),
            ("send-100m", ["send-100m"], "send-100m"),
            ("mem-1m", ["mem-1m"], None),
            ("mem-1g", ["mem-1g"], None),
            # the same mailbox with decode=1 and decode=0, alternately
            ("recv-decode", ["recv-decode", "recv-decode0"], "recv-decode"),
            ("mem-decode-1m", ["mem-decode-1m"], None),
            ("mem-decode-1g", ["mem-decode-1g"], None),
        ]
        self.groups = []
        for name, cases, yard in groups:
            if (names and name not in names) or name in skipped:
                continue
            if any(c not in have for c in cases):
                if not name.endswith("-1g"):
                    log("%s: not in this corpus (make_corpus.py or make_decode_corpus.py writes it)" % name)
                continue
            cmds = [c for case in cases for c in self.brantok(case)]
            cmds += [c for case in cases for c in self.floor(case)] if yard else []
            self.groups.append((name, cmds + (self.yardsticks(yard) if yard else [])))

    def reset(self, cmd):
        # What the last command wrote is put on the disk before it goes, so
        # that every command starts after the same kind of removal: a
        # yardstick that leaves its output unsynced would otherwise leave
        # the file system's free space in another state (on a thinly
        # provisioned disk that discards the freed blocks, writing into
        # long-freed blocks is slower than into blocks just freed) for the
        # command after it, always the same one in the rotation.
        os.sync()
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        if cmd.clone:
            clone(self.path(cmd.case), os.path.join(self.work, cmd.case))
        if cmd.setup:
            cmd.setup()
        os.sync()  # the last run's writes do not land in this one's time

    def list_floor_files(self, name, cmds):
        """One untimed run of brantok on every case of the group that has a
        floor: the files it created or changed, with their sizes, are the
        floor's list."""
        for fl in [c for c in cmds if c.label == "floor"]:
            run = next(c for c in cmds if c.binary and c.case == fl.case)
            self.reset(run)
            case_dir = os.path.join(self.work, run.case)
            before = file_states(case_dir)
            _, status, _, _ = run_timed(run.steps, case_dir, self.args.timeout,
                                        os.path.join(self.work, "rusage"))
            after = file_states(case_dir)
            written = sorted(r for r, st in after.items() if before.get(r) != st)
            os.makedirs(os.path.join(self.corpus, "_floor"), exist_ok=True)
            with open(os.path.join(self.corpus, "_floor", run.case + ".list"), "w") as f:
                for r in written:
                    f.write("%d\t%s\n" % (after[r][1], r))
            log("[%s] the floor of %s: %d files, %.1f MB (from an untimed run of %s%s)"
                % (name, run.case, len(written), sum(after[r][1] for r in written) / 1e6, run.label,
                   "" if status == 0 else ", which FAILED with exit status %d" % status))

    def run_group(self, name, cmds, runs):
        inputs = sorted({self.path(r) for c in cmds for r in self.entry(c.case)["input"]})
        for p in inputs:  # one read ahead, so that every run finds the input cached
            with open(p, "rb") as f:
                while f.read(8 * MIB):
                    pass
        pristine = {c: snapshot(self.path(c)) for c in {c.case for c in cmds if c.binary}}
        self.list_floor_files(name, cmds)
        for r in range(runs):
            for cmd in cmds[r % len(cmds):] + cmds[:r % len(cmds)]:
                if cmd.timed_out:
                    continue
                self.reset(cmd)
                cwd = os.path.join(self.work, cmd.case) if cmd.clone else self.work
                secs, status, rss, timed_out = run_timed(cmd.steps, cwd, self.args.timeout,
                                                          os.path.join(self.work, "rusage"))
                if timed_out:
                    cmd.timed_out = True
                    entry = self.entry(cmd.case)
                    if cmd.binary and entry["job"] == "recvmail":
                        cc = os.path.join(self.work, cmd.case, "ccmail")
                        done = sum(n.lower().endswith(".msg") for n in os.listdir(cc))
                        cmd.progress = " (%d of %d messages)" % (done - entry["msg_files"],
                                                                 entry["messages"])
                    log("[%s] run %d/%d %-16s %s TIMEOUT after %.0f s%s"
                        % (name, r + 1, runs, cmd.label, cmd.case, secs, cmd.progress))
                    continue
                problems = ["exit status %d" % status] if status else cmd.check()
                if cmd.binary and snapshot(self.path(cmd.case)) != pristine[cmd.case]:
                    problems.append("the run changed an input of the corpus (regenerate it)")
                cmd.times.append(secs)
                cmd.rss.append(rss)
                cmd.problems += ["run %d: %s" % (r + 1, p) for p in problems]
                log("[%s] run %d/%d %-16s %-16s %8.3f s %7.1f MiB %s"
                    % (name, r + 1, runs, cmd.label, cmd.case, secs, rss / 1024,
                       "ok" if not problems else "FAILED: " + "; ".join(problems)))
        shutil.rmtree(self.work, ignore_errors=True)


# ---- the report ----

def median(cmd):
    if cmd is None or cmd.timed_out or not cmd.times:
        return None
    return statistics.median(cmd.times)


def find(groups, case, label):
    for _, cmds in groups:
        for c in cmds:
            if c.case == case and c.label == label:
                return c
    return None


def fmt_time(cmd, timeout):
    if cmd.timed_out:
        return "TIMEOUT>%ds" % timeout
    m = median(cmd)
    return "-" if m is None else "%.3f" % m


def fmt_ratio(value):
    return value if isinstance(value, str) else "%.2fx" % value


def report(bench, args):
    labels = [l for l, _ in bench.binaries]
    lines = []
    head = "%-17s %-17s %4s %11s %9s %9s  %s" % ("case", "command", "runs", "median s", "MB/s",
                                                   "peak MiB", "ratios")
    lines += [head, "-" * len(head)]
    failed = False
    for name, cmds in bench.groups:
        yard = [c for c in cmds if not c.binary]
        for c in cmds:
            entry = bench.entry(c.case)
            m = median(c)
            mbs = "-"
            if m:
                rate = entry["bytes"] / 1e6 / m
                mbs = "%.0f" % rate if rate >= 100 else "%.1f" % rate if rate >= 1 else "%.3f" % rate
            ratios = []
            if c.binary:
                # the floor of the same case first
                others = [(y, y.label) for y in yard if y.label == "floor" and y.case == c.case]
                others += [(y, y.label) for y in yard if y.label != "floor"]
                others += [(find(bench.groups, c.case, l), l) for l in labels if l != c.label]
                for case, other, what in RELATED:
                    if c.case == case:
                        others.append((find(bench.groups, other, c.label), what))
                for y, what in others:
                    ym = median(y)
                    if m and ym:
                        ratios.append("%.2fx %s" % (m / ym, what))
            rss = "%.1f" % (max(c.rss) / 1024) if c.rss else "-"
            lines.append("%-17s %-17s %4d %11s %9s %9s  %s" % (
                c.case, c.label, len(c.times), fmt_time(c, args.timeout), mbs, rss, ", ".join(ratios)))
            if c.timed_out or c.problems:
                failed = True
            if c.progress:
                lines.append("    TIMEOUT%s" % c.progress)
            for p in c.problems[:5]:
                lines.append("    CHECK FAILED: %s" % p)
    print("\n".join(lines))

    # targets of the performance work
    print()
    enforced = bench.manifest["scale"] != "tiny"
    print("targets%s" % ("" if enforced else " (shown only: not enforced at scale tiny)"))
    rows = []

    def ratio(a, b):
        """a's median over b's; a string when a has no valid time."""
        if a is None or b is None or (not a.times and not a.timed_out):
            return None
        if a.timed_out:
            return "TIMEOUT"
        if a.problems:
            return "CHECK FAILED"
        ma, mb = median(a), median(b)
        return None if ma is None or mb is None else ma / mb

    def against(case, label, other, what, limit, other_case=None):
        rows.append((case, label, what, ratio(find(bench.groups, case, label),
                                              find(bench.groups, other_case or case, other)), limit, "x"))

    for label in labels:
        for case in ("recv-attach", "recv-attach-crlf"):
            against(case, label, "floor", "<= %gx the floor" % ATTACH_LIMIT, ATTACH_LIMIT)
        against("recv-small", label, "floor", "<= %gx the floor" % SMALL_LIMIT, SMALL_LIMIT)
        # a full store: its cost over the empty store, beside the floor's
        for case, limit in STORE_LIMITS:
            ours = ratio(find(bench.groups, case, label), find(bench.groups, "recv-3line-empty", label))
            floors = ratio(find(bench.groups, case, "floor"), find(bench.groups, "recv-3line-empty", "floor"))
            if ours is not None and floors is not None:
                shown = ours if isinstance(ours, str) else floors if isinstance(floors, str) else ours - floors
                rows.append((case, label, "%s/empty at most %g over the floor's" % (case[11:], limit), shown,
                             limit, " (%s vs %s)" % (fmt_ratio(ours), fmt_ratio(floors))))
        against("send-99", label, "floor", "<= 2x the floor", 2)
        against("send-100m", label, "floor", "<= 1.5x the floor", 1.5)
        against("recv-decode", label, "python", "<= 1/10 of python", 0.1)
        ours = ratio(find(bench.groups, "recv-decode", label), find(bench.groups, "recv-decode0", label))
        floors = ratio(find(bench.groups, "recv-decode", "floor"), find(bench.groups, "recv-decode0", "floor"))
        if ours is not None and floors is not None:
            shown = ours if isinstance(ours, str) else floors if isinstance(floors, str) else ours / floors
            rows.append(("recv-decode", label, "decode=1 <= %gx decode=0, each over its floor" % DECODE_LIMIT,
                         shown, DECODE_LIMIT, " (%s vs the floors' %s)" % (fmt_ratio(ours), fmt_ratio(floors))))
        # the tools a user would pick instead: shown, not targets
        for case, peer in (("recv-attach", "mdeliver -M+sync"), ("recv-attach", "formail|munpack+sync"),
                           ("recv-attach-crlf", "mdeliver -M+sync"), ("recv-small", "mdeliver -M+sync"),
                           ("recv-3line-empty", "mdeliver -M+sync"), ("send-100m", "base64 -w72+sync")):
            against(case, label, peer, "vs %s" % peer, None)
        mine = [c for _, cmds in bench.groups for c in cmds if c.label == label and c.rss]
        for decoding in (False, True):
            some = [c for c in mine if decodes(bench.entry(c.case)) == decoding]
            if some:
                top = max(some, key=lambda c: max(c.rss))
                rows.append(("every case", label, "peak RSS <= %g MiB, decode=%d (top: %s)"
                             % (RSS_LIMIT, decoding, top.case), max(top.rss) / 1024, RSS_LIMIT, " MiB"))
        for small_case, big_case in (("mem-1m", "mem-1g"), ("mem-decode-1m", "mem-decode-1g")):
            small, big = find(bench.groups, small_case, label), find(bench.groups, big_case, label)
            if small and small.rss and big and big.rss:
                rows.append((big_case, label, "peak RSS within 1 MiB of %s" % small_case,
                             abs(max(big.rss) - max(small.rss)) / 1024, 1, " MiB"))
            elif small and small.rss:
                rows.append((small_case, label, "peak RSS (%s only with --big)" % big_case,
                             max(small.rss) / 1024, None, " MiB"))
    target_failed = False
    for case, label, what, value, limit, unit in rows:
        if value is None:
            continue  # the case was not run
        if isinstance(value, str):
            verdict, shown = "FAIL" if limit is not None else "info", value
        else:
            shown = "%.3f%s" % (value, unit)
            verdict = "info" if limit is None else "PASS" if value <= limit else "FAIL"
        target_failed |= verdict == "FAIL"
        print("  %-17s %-8s %-42s %12s  %s" % (case, label, what, shown, verdict))
    return failed, target_failed and enforced


def free_bytes(path):
    while not os.path.exists(path):
        path = os.path.dirname(path)
    return shutil.disk_usage(path).free


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(REPO, "build", "brantok"),
                    help="brantok binary to measure (default: build/brantok of this tree)")
    ap.add_argument("--compare", metavar="OTHER_BINARY",
                    help="a second brantok binary, run alternately on the same cases (the reference)")
    ap.add_argument("--scale", choices=sorted(make_corpus.SCALES), default="full")
    ap.add_argument("--corpus", help="corpus directory, generated when absent "
                                     "(default: build/bench-corpus-SCALE)")
    ap.add_argument("--temp", action="store_true",
                    help="generate the corpus in a new temporary directory, removed at the end")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of every command (default 5)")
    ap.add_argument("--case-runs", default="", metavar="GROUP=N,...",
                    help="runs for single groups, e.g. recv-small=1,recv-3line=2")
    ap.add_argument("--cases", default="", metavar="GROUP,...",
                    help="only these groups: recv-attach recv-attach-crlf recv-small recv-3line "
                         "(the empty, 5k and 100k stores) send-99 send-100m mem-1m mem-1g recv-decode "
                         "(decode=1 and decode=0) mem-decode-1m mem-decode-1g")
    ap.add_argument("--skip", default="", metavar="GROUP,...", help="all groups but these")
    ap.add_argument("--timeout", type=float, default=600, help="seconds a run may take (default 600)")
    ap.add_argument("--big", action="store_true",
                    help="also the 1 GB mailboxes mem-1g and mem-decode-1g (generated for the run, "
                         "removed after it)")
    ap.add_argument("--strict", action="store_true", help="exit 2 when a target fails")
    ap.add_argument("--floor", help="the floor program (default: bench/brantok_floor of the binary's build)")
    args = ap.parse_args()

    binaries = [("brantok", os.path.abspath(args.binary))]
    if args.compare:
        binaries.append(("compare", os.path.abspath(args.compare)))
    for _, b in binaries:
        if not os.access(b, os.X_OK):
            sys.exit("no brantok binary at %s (build it first, or give --binary)" % b)
    case_runs = {}
    for item in filter(None, args.case_runs.split(",")):
        k, _, v = item.partition("=")
        case_runs[k.strip()] = int(v)
    names = set(filter(None, args.cases.split(",")))
    skipped = set(filter(None, args.skip.split(",")))

    temp = tempfile.mkdtemp(prefix="brantok-bench-") if args.temp else None
    corpus = os.path.abspath(temp or args.corpus
                             or os.path.join(REPO, "build", "bench-corpus-%s" % args.scale))
    big_made = []
    try:
        mpath = os.path.join(corpus, "manifest.json")
        if os.path.exists(mpath):
            with open(mpath) as f:
                old = json.load(f)
            if old.get("format") != make_corpus.FORMAT and old.get("scale") == args.scale:
                log("%s holds a corpus of an older format: it is generated anew" % corpus)
                os.remove(mpath)
        if not os.path.exists(mpath):
            need = ROOM[args.scale]
            if free_bytes(corpus) < need:
                sys.exit("%s: %.1f GB free, the corpus and its runs need %.1f GB"
                         % (corpus, free_bytes(corpus) / 1e9, need / 1e9))
            log("generating the %s corpus in %s" % (args.scale, corpus))
            make_corpus.make_corpus(corpus, args.scale, log=log)
        with open(mpath) as f:
            manifest = json.load(f)
        if manifest.get("format") != make_corpus.FORMAT or manifest.get("scale") != args.scale:
            sys.exit("%s holds a corpus of scale %s (format %s); give another --corpus"
                     % (corpus, manifest.get("scale"), manifest.get("format")))
        for big_case, make_big in BIG_CASES.items() if args.big else ():
            if big_case in manifest["cases"] or (names and big_case not in names) or big_case in skipped:
                continue
            if free_bytes(corpus) < BIG_ROOM:
                log("%s skipped: %.1f GB free, it needs %.1f GB"
                    % (big_case, free_bytes(corpus) / 1e9, BIG_ROOM / 1e9))
            else:
                manifest = make_big(corpus, log)
                big_made.append(big_case)

        bench = Bench(args, corpus, manifest, binaries)
        bench.plan(names, skipped)
        t0 = time.time()
        for name, cmds in bench.groups:
            runs = case_runs.get(name, 1 if name.startswith("mem-") else args.runs)
            bench.run_group(name, cmds, runs)
        print("brantok bench, scale %s, corpus %s, %d cores, %s %s, %.0f s"
              % (args.scale, corpus, os.cpu_count(), os.uname().sysname, os.uname().release,
                 time.time() - t0))
        for label, b in binaries:
            print("%-8s %s" % (label, b))
        if not TIME:
            print("no GNU time found: peak memory includes this runner's own")
        print()
        failed, target_failed = report(bench, args)
    finally:
        if big_made:
            for big_case in big_made:
                shutil.rmtree(os.path.join(corpus, big_case), ignore_errors=True)
            with open(os.path.join(corpus, "manifest.json")) as f:
                m = json.load(f)
            for big_case in big_made:
                m["cases"].pop(big_case, None)
            with open(os.path.join(corpus, "manifest.json"), "w") as f:
                json.dump(m, f, indent=1)
        if temp:
            shutil.rmtree(temp, ignore_errors=True)
        else:
            for scratch in ("_run", "_floor", "_peers"):
                shutil.rmtree(os.path.join(corpus, scratch), ignore_errors=True)
    if failed:
        print("\nFAILED: a check failed or a run timed out")
        return 1
    print("\nall checks passed")
    return 2 if target_failed and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
