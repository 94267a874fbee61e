"""brantok-mkspool: mbox files and Maildirs become spool mailboxes that
brantok imports, and --remove takes exactly the converted messages out of
their sources.

Checks the bytes written (marker lines of four 0x01 bytes, CR LF line
ends, no mbox From lines), an import of the result by the built binary
with the attachment bytes compared, the refusal to overwrite, the
messages the spool mailbox cannot carry, and what --remove leaves: mail
delivered after the conversion, messages renamed by a mail program, an mbox
changed meanwhile.
"""

import email.message
import os
import subprocess
import sys

import support
from support import brantok_case

M = b"\x01\x01\x01\x01\r\n"


def mkspool(*args, cwd=None):
    return subprocess.run([sys.executable, support.MKSPOOL] + list(args), cwd=cwd, capture_output=True)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def maildir(root, files):
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for rel, data in files.items():
        write(os.path.join(root, rel), data)
    return root














INCOMING_RECIPE = """brantok-mkspool --receipt spool/incoming.mai.receipt ~/Maildir spool/
brantok recvmail >brantok.out; status=$?; cat brantok.out
if [ $status -eq 0 ] && grep -q '^Threaded' brantok.out; then
    brantok-mkspool --remove spool/incoming.mai.receipt
fi"""


class MkspoolTest(brantok_case.Case):
    """brantok-mkspool: mailboxes into spool mailboxes, and --remove."""

    def test_bytes(self):
        tmp = self.tmp
        mbox = os.path.join(tmp, "bytes.mbox")
        write(mbox, b"\nFrom a@b Sat Jan  1 00:00:00 2000\nSubject: one\n\nline 1\n>From quoted\n\n\n"
                    b"From c@d Sat Jan  1 00:00:00 2000\r\nSubject: two\r\n\r\nno line end")
        md = maildir(os.path.join(tmp, "bytes.md"), {
            "new/1700000002.M2P9.host": b"Subject: four\n\n\x01\x01\x01 three only\n",
            "cur/1700000001.M1P9.host:2,S": b"Subject: three\r\n\r\ntext\r\n",
            "cur/1700000003.M3P9.host:2,ST": b"Subject: trashed\n\n",
            "new/.hidden": b"Subject: hidden\n\n",
            "tmp/1700000004.M4P9.host": b"Subject: being delivered\n\n",
        })
        out = os.path.join(tmp, "bytes.mai")
        r = mkspool(mbox, md, out)
        self.check("bytes: status", r.returncode == 0, r.stderr)
        want = (M + b"Subject: one\r\n\r\nline 1\r\n>From quoted\r\n\r\n" + M
                + M + b"Subject: two\r\n\r\nno line end\r\n" + M
                + M + b"Subject: three\r\n\r\ntext\r\n" + M
                + M + b"Subject: four\r\n\r\n\x01\x01\x01 three only\r\n" + M)
        got = read(out)
        self.check("bytes: the spool mailbox, message by message", got == want, "\n%r\n%r" % (got, want))
        self.check("bytes: the count line", r.stdout.decode() == "Wrote 4 messages to %s.\n" % out, r.stdout)

    def test_import(self):
        tmp = self.tmp
        # what the converter writes is what brantok files, attachment bytes and all
        root = support.example_store(tmp, "import")
        spool, cc = os.path.join(root, "spool"), os.path.join(root, "ccmail")
        for name in ("incoming.mai", "incoming.nws"):
            os.unlink(os.path.join(spool, name))
        blob = bytes(range(256)) * 3
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = "Ann <ann@example.net>", "pat@example.org", "Table"
        m["Date"] = "Fri, 14 Mar 1997 10:00:00 +0000"
        m.set_content("The table is attached.\n")
        m.add_attachment(blob, maintype="application", subtype="octet-stream", filename="table.bin")
        md = maildir(os.path.join(tmp, "import.md"), {
            "new/1700000001.M1P1.host": m.as_bytes(),
            "new/1700000002.M2P1.host": b"From: bob@example.org\nSubject: plain\n\nHello\n",
        })
        news = os.path.join(tmp, "import.news")
        write(news, b"From news Sat Jan  1 00:00:00 2000\nFrom: carl@example.com\n"
                    b"Newsgroups: comp.sys.palmtops\nSubject: Re: Battery life\n\n40 hours.\n")
        self.check("import: mail converted", mkspool(md, spool).returncode == 0)
        self.check("import: news converted", mkspool("--news", news, spool).returncode == 0)
        self.check("import: the spool mailboxes are named by kind",
                   sorted(n for n in os.listdir(spool) if not n.startswith(".")) == ["incoming.mai", "incoming.nws"],
                   os.listdir(spool))
        before = set(os.listdir(cc))
        r = support.brantok(root, "recvmail", "recvnews")
        out = r.stdout.decode("latin-1")
        self.check("import: status", r.returncode == 0, out)
        self.check("import: both mails filed", "Threaded 2 incoming email messages." in out, out)
        self.check("import: the article filed", "Threaded 1 incoming newsgroup messages." in out, out)
        atts = [n for n in set(os.listdir(cc)) - before if n.upper().endswith(".ATT") and len(n) == 12]
        self.check("import: the attachment file holds the sent bytes",
                   [read(os.path.join(cc, n)) for n in atts] == [blob], atts)

    def test_no_overwrite(self):
        tmp = self.tmp
        md = maildir(os.path.join(tmp, "keep.md"), {"new/1700000001.M1P1.host": b"Subject: a\n\nb\n"})
        for output in ("keep.mai", "keepdir"):
            path = os.path.join(tmp, output)
            if output.endswith("dir"):
                os.makedirs(path)
                existing = os.path.join(path, "incoming.mai")
            else:
                existing = path
            write(existing, b"the client's own file\n")
            receipt = os.path.join(tmp, output + ".receipt")
            r = mkspool("--receipt", receipt, md, path)
            self.check("%s exists: status 1" % output, r.returncode == 1, r.returncode)
            self.check("%s exists: said so" % output, b"exists; it is not overwritten" in r.stderr, r.stderr)
            self.check("%s exists: left as it was" % output, read(existing) == b"the client's own file\n")
            self.check("%s exists: no receipt" % output, not os.path.exists(receipt))
            self.check("%s exists: no temporary file" % output,
                       not [n for n in os.listdir(os.path.dirname(existing)) if n.startswith(".mkspool")])
        r = mkspool(md, os.path.join(tmp, "nowhere", "x.mai"))
        self.check("missing directory: status 1", r.returncode == 1, r.stderr)

    def test_not_carried(self):
        tmp = self.tmp
        # each of these would be cut short or split by the import: they stay
        bad = {
            "new/1700000002.M2P1.host": b"Subject: ctrl-z\n\nbefore\x1aafter\n",
            "new/1700000003.M3P1.host": b"Subject: zero\n\na\0b\n",
            "new/1700000004.M4P1.host": b"Subject: marker\n\n\x01\x01\x01\x01 inside\n",
        }
        good = {"new/1700000001.M1P1.host": b"Subject: fine\n\nfine\n"}
        md = maildir(os.path.join(tmp, "bad.md"), dict(bad, **good))
        out, receipt = os.path.join(tmp, "bad.mai"), os.path.join(tmp, "bad.receipt")
        r = mkspool("--receipt", receipt, md, out)
        err = r.stderr.decode()
        self.check("not carried: status 3", r.returncode == 3, r.returncode)
        for rel in bad:
            self.check("not carried: %s is named" % rel, rel in err, err)
        self.check("not carried: the others are written", read(out) == M + b"Subject: fine\r\n\r\nfine\r\n" + M)
        self.check("not carried: the receipt counts what was written", b"\nmessages 1\n" in read(receipt))
        self.check("--remove: status 0", mkspool("--remove", receipt).returncode == 0)
        left = sorted("new/" + n for n in os.listdir(os.path.join(md, "new")))
        self.check("--remove: what was not carried stays in the Maildir", left == sorted(bad), left)
        self.check("--remove: the spool mailbox and the receipt are gone",
                   not os.path.exists(out) and not os.path.exists(receipt))

        mbox = os.path.join(tmp, "bad.mbox")
        first = b"From a Sat Jan  1 00:00:00 2000\nSubject: 1\n\none\n\n"
        ctrlz = b"From b Sat Jan  1 00:00:00 2000\nSubject: 2\n\nt\x1aw\x1ao\n\n"
        third = b"From c Sat Jan  1 00:00:00 2000\nSubject: 3\n\nthree\n"
        write(mbox, first + ctrlz + third)
        r = mkspool("--receipt", receipt, mbox, out)
        self.check("mbox, not carried: status 3", r.returncode == 3, r.stderr)
        self.check("mbox, not carried: the others are written",
                   read(out) == M + b"Subject: 1\r\n\r\none\r\n" + M + M + b"Subject: 3\r\n\r\nthree\r\n" + M,
                   read(out))
        self.check("mbox --remove: status 0", mkspool("--remove", receipt).returncode == 0)
        self.check("mbox --remove: what was not carried stays, as it was", read(mbox) == ctrlz, read(mbox))

    def test_remove(self):
        tmp = self.tmp
        md = maildir(os.path.join(tmp, "rm.md"), {
            "new/1700000001.M1P1.host": b"Subject: 1\n\n1\n",
            "new/1700000002.M2P1.host": b"Subject: 2\n\n2\n",
            "cur/1700000003.M3P1.host:2,S": b"Subject: 3\n\n3\n",
        })
        mbox = os.path.join(tmp, "rm.mbox")
        old = b"From a Sat Jan  1 00:00:00 2000\nSubject: old\n\nold\n"
        write(mbox, old)
        out, receipt = os.path.join(tmp, "rm.mai"), os.path.join(tmp, "rm.receipt")
        self.check("remove: converted", mkspool("--receipt", receipt, md, mbox, out).returncode == 0)
        self.check("remove: the receipt counts every message", b"\nmessages 4\n" in read(receipt))
        # meanwhile: the mail program reads message 2, new mail arrives in both
        os.rename(os.path.join(md, "new/1700000002.M2P1.host"), os.path.join(md, "cur/1700000002.M2P1.host:2,S"))
        write(os.path.join(md, "new/1700000009.M9P1.host"), b"Subject: later\n\nlater\n")
        later = b"\nFrom b Sat Jan  1 00:00:09 2000\nSubject: later\n\nlater\n"
        with open(mbox, "ab") as f:
            f.write(later)
        r = mkspool("--remove", receipt)
        self.check("remove: status 0", r.returncode == 0, r.stderr)
        left = sorted(os.listdir(os.path.join(md, "new")) + os.listdir(os.path.join(md, "cur")))
        self.check("remove: only the later mail stays in the Maildir", left == ["1700000009.M9P1.host"], left)
        self.check("remove: only the later mail stays in the mbox", read(mbox) == later.lstrip(b"\n"), read(mbox))
        self.check("remove: spool mailbox and receipt gone", not os.path.exists(out) and not os.path.exists(receipt))

        # a spool mailbox that is not the one converted: nothing is taken from the sources
        write(os.path.join(md, "new/1700000010.M10P1.host"), b"Subject: ten\n\n10\n")
        self.check("replaced: converted", mkspool("--receipt", receipt, md, out).returncode == 0)
        write(out, M + b"Subject: someone else's\r\n\r\n" + M)
        r = mkspool("--remove", receipt)
        self.check("replaced: status 1", r.returncode == 1 and b"is not the file this receipt was written for" in r.stderr,
                   r.stderr)
        self.check("replaced: the Maildir keeps its mail", len(os.listdir(os.path.join(md, "new"))) == 2)
        self.check("replaced: the spool mailbox and the receipt stay", os.path.exists(out) and os.path.exists(receipt))
        os.unlink(out)

        # an mbox edited since its conversion keeps every message
        write(mbox, old)
        self.check("changed: converted", mkspool("--receipt", receipt, mbox, out).returncode == 0)
        edited = old.replace(b"old\n\nold", b"old\n\nOLD")
        write(mbox, edited)
        r = mkspool("--remove", receipt)
        self.check("changed: status 1", r.returncode == 1, r.returncode)
        self.check("changed: said so", b"has changed since it was converted" in r.stderr, r.stderr)
        self.check("changed: the mbox stays as it is", read(mbox) == edited)

    def test_nothing_to_do(self):
        tmp = self.tmp
        md = maildir(os.path.join(tmp, "empty.md"), {})
        out = os.path.join(tmp, "empty.mai")
        r = mkspool(md, out)
        self.check("empty Maildir: status 0, no file", r.returncode == 0 and not os.path.exists(out), r.stderr)
        plain = os.path.join(tmp, "plain.txt")
        write(plain, b"Subject: not an mbox\n\n")
        for source, text in ((plain, b"not an mbox"), (os.path.join(tmp, "empty.md", "new"), b"not a Maildir"),
                             (os.path.join(tmp, "absent"), b"no such mbox file or Maildir")):
            r = mkspool(source, out)
            self.check("%s: status 1" % os.path.basename(source), r.returncode == 1 and text in r.stderr, r.stderr)
        self.check("usage: status 2", mkspool(md).returncode == 2)

    def test_readme_recipe(self):
        tmp = self.tmp
        # the README's incoming recipe as it stands, with the built programs on PATH
        support.readme_has(self, INCOMING_RECIPE)
        bindir = os.path.join(tmp, "recipe-bin")
        os.makedirs(bindir)
        os.symlink(support.BINARY, os.path.join(bindir, "brantok"))
        os.symlink(support.MKSPOOL, os.path.join(bindir, "brantok-mkspool"))
        for case in ("complete", "no from setting"):
            home = os.path.join(tmp, "recipe-" + case.replace(" ", "-"))
            md = maildir(os.path.join(home, "Maildir"), {
                "new/1700000001.M1P1.host": b"From: ann@example.net\nSubject: one\n\n1\n",
                "cur/1700000002.M2P1.host:2,S": b"From: bob@example.org\nSubject: two\n\n2\n",
            })
            root = support.example_store(home)
            for name in ("incoming.mai", "incoming.nws"):
                os.unlink(os.path.join(root, "spool", name))
            if case == "no from setting":
                cfg = os.path.join(root, "brantok.cfg")
                lines = open(cfg).read().splitlines(True)
                with open(cfg, "w") as f:
                    f.write("".join(l for l in lines if not l.startswith("from")))
            env = dict(os.environ, HOME=home, PATH=bindir + os.pathsep + os.environ["PATH"])
            r = subprocess.run(["sh", "-c", INCOMING_RECIPE], cwd=root, env=env, capture_output=True)
            left = sorted(os.listdir(os.path.join(md, "new")) + os.listdir(os.path.join(md, "cur")))
            spool = sorted(n for n in os.listdir(os.path.join(root, "spool")) if not n.startswith("."))
            if case == "complete":
                self.check("recipe: both filed", b"Threaded 2 incoming email messages." in r.stdout, r.stdout)
                self.check("recipe: the Maildir is emptied", left == [], left)
                # (the mailbox's journal stays, until a run finds no mailbox)
                self.check("recipe: the spool mailbox and receipt are gone", spool == ["incoming.jma"], spool)
            else:
                self.check("recipe, no from: nothing imported", b"Threaded" not in r.stdout, r.stdout)
                self.check("recipe, no from: the Maildir keeps both", len(left) == 2, left)
                self.check("recipe, no from: the spool mailbox waits",
                           spool == ["incoming.mai", "incoming.mai.receipt"], spool)


if __name__ == "__main__":
    sys.exit(brantok_case.main())
