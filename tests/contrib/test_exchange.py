"""brantok-exchange: whole rounds between a copy of the example store, a
Maildir and an mbox of news, msmtp delivering to an SMTP server on the
loopback address that this test starts, and a stand-in news posting command.

Round by round: outgoing files handed off and removed (a file left by an
earlier round first, so its number is free for brantok), incoming mail and
news converted, imported, and removed from their sources; then rounds that
fail at one step each (the import, the SMTP server, a missing setting, a
round already running) and keep every message for the next round, and the
rounds after them that finish the work without losing or doubling a message;
and a round whose brantok leaves a message in the palmtop's outbox.

Skips (status 77) where msmtp is not installed.
"""

import email
import email.message
import email.policy
import fcntl
import os
import subprocess
import sys

import support
from support import brantok_case
from smtp_sink import ClosedPort, SmtpSink
from test_handoff import PHOTO, msmtp_home, posting_stub


class World:
    """The store, the mail system's files and the settings of the wrapper."""

    def __init__(self, tmp, name):
        self.tmp = os.path.join(tmp, name)
        os.makedirs(self.tmp)
        self.root = support.example_store(self.tmp)
        self.spool = os.path.join(self.root, "spool")
        self.cc = os.path.join(self.root, "ccmail")
        for n in ("incoming.mai", "incoming.nws"):
            os.unlink(os.path.join(self.spool, n))
        support.add_outbox_message(
            self.root, 0x1D, "Photo of the ferry",
            [(support.CODE_TO, "alice@example.org"), (support.CODE_BCC, "carol@example.org")],
            "Alice,\n\nthe photo is attached.\n\nPat\n", [("PHOTO.BIN", PHOTO)])
        self.maildir = os.path.join(self.tmp, "Maildir")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        self.news = os.path.join(self.tmp, "news.mbox")
        open(self.news, "wb").close()
        self.sink = SmtpSink()
        self.env = msmtp_home(self.tmp, self.sink.port)
        self.env["PATH"] = posting_stub(self.tmp, 0)["PATH"]
        self.config = os.path.join(self.tmp, "exchange.conf")
        self.settings(BRANTOK_SENDMAIL="msmtp --read-envelope-from -t")
        self.delivered = 0

    def settings(self, **more):
        values = {
            "BRANTOK": support.BINARY,
            "BRANTOK_WORKDIR": self.root,
            "BRANTOK_SPOOLDIR": self.spool,
            "BRANTOK_MAIL_SOURCE": self.maildir,
            "BRANTOK_NEWS_SOURCE": self.news,
            "BRANTOK_NEWS_POST": "inews -h",
        }
        values.update(more)
        with open(self.config, "w") as f:
            for k, v in values.items():
                f.write("%s='%s'\n" % (k, v))

    def deliver_mail(self, n, subject, body="text\n", attachment=None):
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = "Ann <ann@example.net>", "pat@example.org", subject
        m.set_content(body)
        if attachment:
            m.add_attachment(attachment, maintype="application", subtype="octet-stream", filename="a.bin")
        with open(os.path.join(self.maildir, "new", "17000000%02d.M%dP1.host" % (n, n)), "wb") as f:
            f.write(m.as_bytes())

    def deliver_news(self, subject):
        with open(self.news, "ab") as f:
            f.write(b"From news Sat Jan  1 00:00:00 2000\nFrom: carl@example.com\n"
                    b"Newsgroups: comp.sys.palmtops\nSubject: %s\n\nan article\n\n" % subject.encode())

    def round(self, options=()):
        r = subprocess.run(["sh", support.EXCHANGE, "-c", self.config] + list(options), env=self.env,
                           capture_output=True)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def new_deliveries(self):
        got = self.sink.messages[self.delivered:]
        self.delivered = len(self.sink.messages)
        return got

    def posted(self):
        d = os.path.join(self.tmp, "posted")
        return [open(os.path.join(d, n), "rb").read() for n in sorted(os.listdir(d), key=int)] \
            if os.path.isdir(d) else []

    def spool_files(self):
        return sorted(os.listdir(self.spool))

    def spool_mailboxes(self):
        """The spool mailboxes and their receipts (the mailboxes' journals stay)."""
        return [n for n in self.spool_files() if n.startswith("incoming") and n not in ("incoming.jma", "incoming.jnw")]

    def maildir_files(self):
        return sorted(os.listdir(os.path.join(self.maildir, "new")) + os.listdir(os.path.join(self.maildir, "cur")))

    def filed_subjects(self):
        """Subjects of the message files the imports created (lower-case .msg)."""
        out = []
        for n in sorted(os.listdir(self.cc)):
            if n.endswith(".msg"):
                data = open(os.path.join(self.cc, n), "rb").read()
                at = data.index(b"VIM_MAIL\0") + 9
                length = int.from_bytes(data[at:at + 2], "little")
                out.append(data[at + 2:at + 1 + length].decode("latin-1"))
        return sorted(out)

    def close(self):
        self.sink.close()


class ExchangeTest(brantok_case.Case):
    """brantok-exchange: rounds of sending and receiving through msmtp and a local SMTP server."""

    def setUp(self):
        super().setUp()
        support.need("msmtp")
        support.need("flock")

    def test_full_round(self):
        tmp = self.tmp
        w = World(tmp, "full")
        try:
            # a mail left by an earlier round; brantok would number new files above it
            with open(os.path.join(w.spool, "outgoing.m05"), "wb") as f:
                f.write(b"To: dave@example.org\r\nFrom: Pat Palmtop <pat@example.org>\r\n"
                        b"Subject: left over\r\n\r\nfrom yesterday\r\n")
            blob = bytes(range(255, -1, -1)) * 5
            w.deliver_mail(1, "with a table", attachment=blob)
            w.deliver_mail(2, "plain")
            w.deliver_news("Re: Battery life")
            status, out, err = w.round()
            self.check("round 1: status 0", status == 0, err + out)
            got = w.new_deliveries()
            subjects = [email.message_from_bytes(d.data, policy=email.policy.default)["Subject"] for d in got]
            self.check("round 1: the left-over mail first, then this run's two",
                       subjects == ["left over", "Photos of the trip", "Photo of the ferry"], subjects)
            rcpts = [sorted(d.rcpt_to) for d in got]
            self.check("round 1: recipients", rcpts == [
                ["dave@example.org"],
                ["ann.miller@example.net", "bob@example.org", "john.smith@example.com"],
                ["alice@example.org", "carol@example.org"]], rcpts)
            photo = email.message_from_bytes(got[2].data, policy=email.policy.default) if len(got) == 3 else None
            self.check("round 1: the attachment arrives whole",
                       photo is not None and [p.get_content() for p in photo.iter_attachments()] == [PHOTO])
            self.check("round 1: brantok wrote from m00 up again",
                       "outgoing.m00 handed off." in out and "outgoing.m01 handed off." in out, out)
            posted = w.posted()
            self.check("round 1: the article is posted", len(posted) == 1 and b"Battery life of the 200LX" in posted[0])
            self.check("round 1: every import counted", "Threaded 2 incoming email messages." in out
                       and "Threaded 1 incoming newsgroup messages." in out, out)
            self.check("round 1: the mail and the article are filed",
                       w.filed_subjects() == ["Re: Battery life", "plain", "with a table"], w.filed_subjects())
            atts = [open(os.path.join(w.cc, n), "rb").read() for n in os.listdir(w.cc)
                    if n.endswith(".ATT") and n[:8] != "0000001E"]
            self.check("round 1: the received attachment is filed", blob in atts)
            # but for the lock file and the mailboxes' journals, which stay
            self.check("round 1: the spool directory is empty again",
                       [n for n in w.spool_files()
                        if n not in (".keep", ".brantok-exchange.lock", "incoming.jma", "incoming.jnw")] == [],
                       w.spool_files())
            self.check("round 1: the Maildir is empty", w.maildir_files() == [], w.maildir_files())
            self.check("round 1: the news mbox is empty", os.path.getsize(w.news) == 0)

            os.unlink(w.news)  # emptied and removed by the news reader
            status, out, err = w.round()
            self.check("round 2, nothing new: status 0", status == 0, err)
            self.check("round 2: a missing source is no new messages",
                       "%s does not exist; no new messages for incoming.nws." % w.news in out, out)
            self.check("round 2: nothing sent twice", w.new_deliveries() == [] and len(w.posted()) == 1)
            self.check("round 2: nothing generated or filed", "Generated 0 outgoing messages." in out
                       and "Threaded 0 incoming email messages." in out, out)
        finally:
            w.close()

    def test_failed_import(self):
        tmp = self.tmp
        # the index is gone: brantok ends with 255 when it files the first message
        w = World(tmp, "import")
        try:
            w.deliver_mail(1, "first")
            index = os.path.join(w.cc, "inbox.ccm")
            saved = open(index, "rb").read()
            os.unlink(index)
            status, out, err = w.round()
            self.check("failed import: status 1", status == 1, err)
            self.check("failed import: said so", "incoming.mai is kept" in err and "status 255" in err, err)
            self.check("failed import: the mail stays in the Maildir", len(w.maildir_files()) == 1)
            self.check("failed import: the spool mailbox and its receipt stay",
                       {"incoming.mai", "incoming.mai.receipt"} <= set(w.spool_files()), w.spool_files())
            self.check("failed import: nothing filed", w.filed_subjects() == [])

            with open(index, "wb") as f:
                f.write(saved)
            w.deliver_mail(2, "second")  # arrives while the first waits
            status, out, err = w.round()
            self.check("after it: status 0", status == 0, err)
            self.check("after it: the waiting spool mailbox is imported first, alone",
                       "incoming.mai is still there" in out and "Threaded 1 incoming email messages." in out, out)
            self.check("after it: the second mail is still in the Maildir",
                       w.maildir_files() == ["1700000002.M2P1.host"], w.maildir_files())
            status, out, err = w.round()
            self.check("and then: status 0", status == 0, err)
            self.check("and then: each mail filed once", w.filed_subjects() == ["first", "second"], w.filed_subjects())
            self.check("and then: the Maildir is empty", w.maildir_files() == [])
        finally:
            w.close()

    def test_round_after_a_killed_import(self):
        tmp = self.tmp
        # brantok is killed once it has filed the mailbox, before its count
        # line: the next round finds the spool mailbox left over, files none
        # of its messages again, and takes it away
        w = World(tmp, "killed")
        try:
            for n in (1, 2, 3):
                w.deliver_mail(n, "mail %d" % n)
            killed = os.path.join(w.tmp, "killed-brantok")
            with open(killed, "w") as f:
                f.write('#!/bin/sh\n"%s" "$@" >/dev/null; kill -9 $$\n' % support.BINARY)
            os.chmod(killed, 0o755)
            w.settings(BRANTOK=killed, BRANTOK_SENDMAIL="msmtp --read-envelope-from -t")
            status, out, err = w.round()
            self.check("killed: status 1", status == 1, err)
            self.check("killed: the spool mailbox stays", "incoming.mai" in w.spool_files(), w.spool_files())
            self.check("killed: its mail is filed", w.filed_subjects() == ["mail 1", "mail 2", "mail 3"],
                       w.filed_subjects())
            w.settings(BRANTOK_SENDMAIL="msmtp --read-envelope-from -t")
            status, out, err = w.round()
            self.check("next round: status 0", status == 0, err)
            self.check("next round: nothing filed again", "Threaded 0 incoming email messages." in out, out)
            self.check("next round: each mail filed once", w.filed_subjects() == ["mail 1", "mail 2", "mail 3"],
                       w.filed_subjects())
            self.check("next round: the spool mailbox and the Maildir are empty",
                       "incoming.mai" not in w.spool_files() and w.maildir_files() == [],
                       (w.spool_files(), w.maildir_files()))
        finally:
            w.close()

    def test_failed_hand_off(self):
        tmp = self.tmp
        w = World(tmp, "smtp")
        try:
            w.deliver_mail(1, "in")
            w.close()
            closed = ClosedPort()  # nobody answers there
            msmtp_home(w.tmp, closed.port)  # the same HOME, its .msmtprc now names that port
            try:
                status, out, err = w.round()
            finally:
                closed.close()
            self.check("no SMTP server: status 1", status == 1, err)
            self.check("no SMTP server: both mails kept", "outgoing.m00: the mail command ended with status" in err
                       and {"outgoing.m00", "outgoing.m01"} <= set(w.spool_files()), w.spool_files())
            self.check("no SMTP server: the import is done all the same",
                       w.filed_subjects() == ["in"] and w.maildir_files() == [], w.filed_subjects())
            w.sink = SmtpSink()
            msmtp_home(w.tmp, w.sink.port)
            w.delivered = 0
            status, out, err = w.round()
            self.check("server back: status 0", status == 0, err)
            subjects = [email.message_from_bytes(d.data)["Subject"] for d in w.new_deliveries()]
            self.check("server back: the kept mails go out, once each",
                       subjects == ["Photos of the trip", "Photo of the ferry"], subjects)
            self.check("server back: no outgoing file left", not [n for n in w.spool_files() if n.startswith("outgoing")])
        finally:
            w.close()

    def test_no_news_command(self):
        tmp = self.tmp
        # a mail-only user: the articles stay, the round says so and is no error
        w = World(tmp, "nonews")
        try:
            w.settings(BRANTOK_SENDMAIL="msmtp --read-envelope-from -t", BRANTOK_NEWS_POST="")
            status, out, err = w.round()
            self.check("no news command: status 0", status == 0, err)
            self.check("no news command: the article stays",
                       "outgoing.n00: no command for news is set; kept" in err and "outgoing.n00" in w.spool_files(), err)
            self.check("no news command: the mail goes", len(w.new_deliveries()) == 2)
            # for those who want it, the option makes it an error
            status, out, err = w.round(["--news-required"])
            self.check("--news-required: status 1", status == 1, (status, err))
            self.check("--news-required: the article stays", "outgoing.n00" in w.spool_files(), w.spool_files())
            w.settings(BRANTOK_SENDMAIL="msmtp --read-envelope-from -t", BRANTOK_NEWS_POST="",
                       BRANTOK_NEWS_REQUIRED="1")
            status, out, err = w.round()
            self.check("BRANTOK_NEWS_REQUIRED=1: status 1", status == 1, (status, err))
            # a round that finds no news at all is not affected by the option
            os.unlink(os.path.join(w.spool, "outgoing.n00"))
            status, out, err = w.round(["--news-required"])
            self.check("--news-required without news: status 0", status == 0, (status, err))
        finally:
            w.close()

    def test_message_left_in_the_outbox(self):
        tmp = self.tmp
        # brantok ends with status 1: the round is done, the message waits in
        # the palmtop's outbox and the round's status says so
        w = World(tmp, "left")
        try:
            support.add_outbox_message(w.root, 0x2C, "To nobody", [(support.CODE_TO, "Nobody")], "text\n")
            w.deliver_mail(1, "arrives")
            status, out, err = w.round()
            self.check("left in the outbox: status 1", status == 1, (status, err))
            self.check("left in the outbox: said on standard error",
                       "brantok-exchange: Address Nobody not found, message 0000002C.MSG left in the outbox\n" in err
                       and "brantok left messages in the palmtop's outbox (status 1)" in err, err)
            self.check("left in the outbox: the other mails go", len(w.new_deliveries()) == 2)
            self.check("left in the outbox: the import is done and its source emptied",
                       w.filed_subjects() == ["arrives"] and w.maildir_files() == [], w.filed_subjects())
            self.check("left in the outbox: no spool mailbox kept", not w.spool_mailboxes(), w.spool_files())
        finally:
            w.close()

    def test_missing_setting(self):
        tmp = self.tmp
        # brantok ends with status 255 and imports nothing
        w = World(tmp, "nofrom")
        try:
            cfg = os.path.join(w.root, "brantok.cfg")
            text = open(cfg).read()
            with open(cfg, "w") as f:
                f.write("".join(l for l in text.splitlines(True) if not l.startswith("from")))
            w.deliver_mail(1, "kept")
            status, out, err = w.round()
            self.check("missing setting: status 1", status == 1, err)
            self.check("missing setting: the spool mailbox is kept",
                       "incoming.mai is kept: brantok did not complete (status 255)" in err, err)
            self.check("missing setting: the mail stays in the Maildir", len(w.maildir_files()) == 1)
        finally:
            w.close()

    def test_lock(self):
        tmp = self.tmp
        w = World(tmp, "lock")
        try:
            w.deliver_mail(1, "waits")
            lock = os.path.join(w.spool, ".brantok-exchange.lock")
            with open(lock, "a") as held:
                fcntl.flock(held, fcntl.LOCK_EX)  # what a round that runs holds
                before = (w.spool_files(), w.maildir_files())
                status, out, err = w.round()
                self.check("a round running: status 2", status == 2 and "another round" in err, (status, err))
                self.check("a round running: nothing touched", (w.spool_files(), w.maildir_files()) == before
                           and w.new_deliveries() == [])
            # the lock of a killed round goes with its process; the file stays
            status, out, err = w.round()
            self.check("after it: the round is done", status == 0 and w.filed_subjects() == ["waits"],
                       (status, err, w.filed_subjects()))

            # the lock directory of an earlier version: kept while its round
            # lives, taken over when it is gone
            os.unlink(lock)
            os.mkdir(lock)
            with open(os.path.join(lock, "pid"), "w") as f:
                f.write("%d\n" % os.getpid())
            status, out, err = w.round()
            self.check("an old lock of a live round: status 2", status == 2 and "another round" in err, (status, err))
            dead = subprocess.Popen(["true"])
            dead.wait()
            with open(os.path.join(lock, "pid"), "w") as f:
                f.write("%d\n" % dead.pid)
            status, out, err = w.round()
            self.check("an old lock of a killed round: taken over", status == 0 and os.path.isfile(lock), (status, err))
        finally:
            w.close()

    def test_rounds_started_together(self):
        tmp = self.tmp
        # Two rounds at once (a cron job and one by hand): one of them waits for
        # nobody and ends with status 2, or they follow each other; never do
        # both hand off or import the same files.
        w = World(tmp, "together")
        try:
            w.settings(BRANTOK_SENDMAIL="msmtp --read-envelope-from -t", BRANTOK_NEWS_POST="")
            subjects, mails, refused = [], 2, 0  # the two outbox mails of the store
            for n in range(8):
                w.deliver_mail(n, "pair %d" % n)
                subjects.append("pair %d" % n)
                if n % 2:
                    support.add_outbox_message(w.root, 0x40 + n, "out %d" % n,
                                               [(support.CODE_TO, "bob@example.org")], "text\n")
                    mails += 1
                rounds = [subprocess.Popen(["sh", support.EXCHANGE, "-c", w.config], env=w.env,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
                results = [(r.wait(), r.stderr.read().decode("latin-1")) for r in rounds]
                for r in rounds:
                    r.stdout.close()
                    r.stderr.close()
                refused += sum(1 for s, _ in results if s == 2)
                self.check("pair %d: each round done or refused" % n,
                           all(s == 0 or (s == 2 and "another round" in e) for s, e in results)
                           and any(s == 0 for s, _ in results), results)
            print("rounds started together: %d of 8 pairs overlapped (one round refused)" % refused)
            self.check("rounds together: every message filed once", w.filed_subjects() == sorted(subjects),
                       w.filed_subjects())
            self.check("rounds together: every mail delivered once", len(w.new_deliveries()) == mails)
            self.check("rounds together: no spool mailbox left", not w.spool_mailboxes(), w.spool_files())
        finally:
            w.close()


if __name__ == "__main__":
    sys.exit(brantok_case.main())
