"""The README's recipes for outgoing spool files, run with the real tools.

Mail: `msmtp --read-envelope-from -t` and `sendmail -t -oi -f pat@example.org`
(msmtp under the name sendmail, as its sendmail-compatible install provides
it) deliver each
outgoing.mNN to an SMTP server on the loopback address that this test
starts: every To, cc and bcc address arrives as a recipient, the bcc line
does not travel, and the text and each base64 attachment arrive byte for
byte. News: outgoing.nNN goes to a stand-in posting command that keeps what
it gets. A spool file is removed only when its command ends with status 0;
a failed hand-off keeps it.

Skips (status 77) where msmtp is not installed.
"""

import email
import email.policy
import email.utils
import os
import subprocess
import sys
import tempfile

import support
from support import brantok_case
from smtp_sink import ClosedPort, SmtpSink

MAIL_RECIPE = '''for f in spool/outgoing.m[0-9][0-9]; do
    [ -f "$f" ] || continue
    {command} < "$f" && rm "$f"
done'''

NEWS_RECIPE = '''for f in spool/outgoing.n[0-9][0-9]; do
    [ -f "$f" ] || continue
    inews -h < "$f" && rm "$f"
done'''

PHOTO = bytes(range(256)) * 9 + b"\r\n\x1a\0end"  # every byte value, odd length


def spool_with_outgoing(tmp):
    """The example store after `brantok send`, with one more outbox mail that
    has To, cc and bcc recipients and a binary attachment."""
    root = support.example_store(tmp)
    support.add_outbox_message(
        root, 0x1D, "Photo of the ferry",
        [(support.CODE_TO, "alice@example.org"), (support.CODE_CC, "Palmtop Club"),
         (support.CODE_BCC, "carol@example.org")],
        "Alice,\n\nthe photo is attached.\n\nPat\n", [("PHOTO.BIN", PHOTO)])
    r = support.brantok(root, "send")
    if r.returncode != 0 or b"Generated 3 outgoing messages." not in r.stdout:
        raise AssertionError("brantok send: %r" % r.stdout)
    return root


def expected(path):
    """Recipients, subject, text and attachments of a spool file as the
    mail library reads it."""
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    rcpts = [a for _, a in email.utils.getaddresses(
        msg.get_all("To", []) + msg.get_all("cc", []) + msg.get_all("bcc", []))]
    return rcpts, summary(msg)


def summary(msg):
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_filename():
            parts.append((part.get_filename(), part.get_payload(decode=True)))
        else:
            parts.append(("text", part.get_payload(decode=True).replace(b"\r\n", b"\n")))
    return msg["Subject"], parts


def msmtp_home(tmp, port):
    """HOME with a .msmtprc for the sink, and a bin/ where msmtp is also
    found as sendmail."""
    home = os.path.join(tmp, "home")
    os.makedirs(os.path.join(home, "bin"), exist_ok=True)
    rc = os.path.join(home, ".msmtprc")
    with open(rc, "w") as f:
        f.write("defaults\nauth off\ntls off\n"
                "account default\nhost 127.0.0.1\nport %d\nfrom envelope@example.org\n" % port)
    os.chmod(rc, 0o600)
    sendmail = os.path.join(home, "bin", "sendmail")
    if not os.path.lexists(sendmail):
        os.symlink(support.need("msmtp"), sendmail)
    env = dict(os.environ, HOME=home, PATH=os.path.join(home, "bin") + os.pathsep + os.environ["PATH"])
    env.pop("XDG_CONFIG_HOME", None)
    return env


def run_recipe(recipe, root, env):
    return subprocess.run(["sh", "-c", recipe], cwd=root, env=env, capture_output=True)






def posting_stub(tmp, status):
    """A stand-in for inews: keeps each article in posted/ and ends with the
    given status."""
    bindir = os.path.join(tmp, "newsbin")
    os.makedirs(bindir, exist_ok=True)
    stub = os.path.join(bindir, "inews")
    with open(stub, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = -h ] || exit 64\nd=%s\nmkdir -p "$d"\n'
                'n=$(ls "$d" | wc -l)\ncat > "$d/$((n + 1))"\nexit %d\n'
                % (os.path.join(tmp, "posted"), status))
    os.chmod(stub, 0o755)
    return dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])


class HandoffTest(brantok_case.Case):
    """The README's recipes that hand the spool files to the mail system."""

    def setUp(self):
        super().setUp()
        support.need("msmtp")

    def test_mail(self):
        tmp = self.tmp
        # (the .msmtprc's own sender is envelope@example.org: both recipes
        # make the from setting's address the envelope sender instead)
        for command, envelope in (("msmtp --read-envelope-from -t", "pat@example.org"),
                                  ("sendmail -t -oi -f pat@example.org", "pat@example.org")):
            recipe = MAIL_RECIPE.format(command=command)
            support.readme_has(self, recipe)
            work = tempfile.mkdtemp(dir=tmp)
            root = spool_with_outgoing(work)
            spool = os.path.join(root, "spool")
            names = sorted(n for n in os.listdir(spool) if n.startswith("outgoing.m"))
            self.check(command + ": two mail files", names == ["outgoing.m00", "outgoing.m01"], names)
            want = [expected(os.path.join(spool, n)) for n in names]
            sink = SmtpSink()
            try:
                r = run_recipe(recipe, root, msmtp_home(work, sink.port))
            finally:
                sink.close()
            self.check(command + ": status", r.returncode == 0, r.stderr)
            self.check(command + ": one delivery per file", len(sink.messages) == len(want), sink.messages)
            for (rcpts, content), got in zip(want, sink.messages):
                what = "%s, %s" % (command, content[0])
                self.check(what + ": envelope sender", got.mail_from == envelope, got.mail_from)
                self.check(what + ": every To, cc and bcc address is a recipient",
                           sorted(got.rcpt_to) == sorted(rcpts), (got.rcpt_to, rcpts))
                msg = email.message_from_bytes(got.data, policy=email.policy.default)
                self.check(what + ": the bcc line does not travel", msg.get_all("bcc") is None)
                self.check(what + ": subject, text and attachments arrive intact", summary(msg) == content,
                           (summary(msg), content))
            attachments = dict(p for _, (_, parts) in want for p in parts if p[0] != "text")
            self.check(command + ": the attachments are the palmtop's files",
                       attachments == {"TRIP.TXT": open(os.path.join(root, "ccmail", "TRIP.TXT"), "rb").read(),
                                       "PHOTO.BIN": PHOTO}, sorted(attachments))
            left = sorted(n for n in os.listdir(spool) if n.startswith("outgoing.m"))
            self.check(command + ": the handed-off files are removed", left == [], left)

    def test_mail_not_taken(self):
        tmp = self.tmp
        # nothing listens on the port: msmtp fails, the files stay as they are
        work = tempfile.mkdtemp(dir=tmp)
        root = spool_with_outgoing(work)
        spool = os.path.join(root, "spool")
        before = {n: open(os.path.join(spool, n), "rb").read() for n in os.listdir(spool)}
        closed = ClosedPort()
        try:
            r = run_recipe(MAIL_RECIPE.format(command="msmtp --read-envelope-from -t"), root,
                           msmtp_home(work, closed.port))
        finally:
            closed.close()
        self.check("refused hand-off: msmtp reports it", r.returncode != 0 and b"msmtp" in r.stderr, r.stderr)
        after = {n: open(os.path.join(spool, n), "rb").read() for n in os.listdir(spool)}
        self.check("refused hand-off: every spool file stays, unchanged", after == before, sorted(after))

    def test_news(self):
        tmp = self.tmp
        support.readme_has(self, NEWS_RECIPE)
        for status in (0, 1):
            work = tempfile.mkdtemp(dir=tmp)
            root = spool_with_outgoing(work)
            article = os.path.join(root, "spool", "outgoing.n00")
            with open(article, "rb") as f:
                data = f.read()
            r = run_recipe(NEWS_RECIPE, root, posting_stub(work, status))
            posted = os.path.join(work, "posted")
            got = [open(os.path.join(posted, n), "rb").read() for n in sorted(os.listdir(posted))]
            self.check("news (command status %d): the article reaches the command whole" % status, got == [data])
            self.check("news (command status %d): the spool file is removed only after status 0" % status,
                       os.path.exists(article) == (status != 0))
            self.check("news (command status %d): the loop's status" % status, (r.returncode == 0) == (status == 0))


if __name__ == "__main__":
    sys.exit(brantok_case.main())
