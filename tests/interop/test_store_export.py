#!/usr/bin/env python3
"""Messages imported by brantok and exported by brantok-store as an mbox file
and as a Maildir are read back by Python's mailbox and email packages: the
texts, subjects, senders and every attachment's bytes are those of the
messages that went in.

Usage: test_store_export.py <path of the brantok binary>
(brantok-store is looked for beside it.)
"""
import email
import email.policy
import mailbox
import os
import random
import subprocess
import sys
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import brantok_case  # noqa: E402
from test_receive import make_store  # noqa: E402  (an empty store and its brantok.cfg)

BIN = brantok_case.BINARY
STORE_BIN = os.path.join(os.path.dirname(BIN), "brantok-store")


def messages():
    rnd = random.Random(7)
    out = []
    plain = MIMEText("Hello from the trail.\nSecond line.\n")
    plain["From"] = "Jane Smith <jane@example.com>"
    plain["To"] = "pat@example.org"
    plain["Subject"] = "Plain text"
    plain["Date"] = "Fri, 15 Mar 1996 19:02:11 +0000"
    out.append((plain, "Hello from the trail.\nSecond line.\n", []))
    # the import keeps the body of a multipart message as it stands, its
    # base64 data replaced by a note of the attachment file
    for n, size in enumerate([0, 1, 57, 3000, 200000]):
        data = bytes(rnd.randrange(256) for _ in range(size))
        m = MIMEMultipart()
        m["From"] = "sender%d@example.net" % n
        m["To"] = "pat@example.org"
        m["Subject"] = "Attachment of %d bytes" % size
        m["Date"] = "Sat, 16 Mar 1996 10:00:00 +0000"
        m.attach(MIMEText("See the file.\nFrom here on it is binary.\n"))
        m.attach(MIMEApplication(data, Name="file%d.bin" % n))
        out.append((m, "See the file.\n", [data]))
    return out


# 8-bit text is the palmtop's code page, exported as IBM437; a line that
# begins "From " and one of 1200 characters come back whole. Written into
# the spool mailbox by hand, so that nothing quotes the "From ".
EIGHT_TEXT = b"caf\x82 cr\x8ame \xb0\xb1\xb2\nFrom the start of a line\n" + b"x" * 1200 + b"\n"
EIGHT = (b"\x01\x01\x01\x01\nFrom: lx@example.net\nTo: pat@example.org\nSubject: Eight bit\n"
         b"Date: Sun, 17 Mar 1996 08:00:00 +0000\n\n" + EIGHT_TEXT + b"\x01\x01\x01\x01\n")


def read_back(msg):
    """The text (without the notes of the import), the attachments."""
    text, files = None, []
    for part in msg.walk():
        if part.get_content_maintype() == "multipart":
            continue
        if part.get_filename():
            files.append(part.get_payload(decode=True))
        elif text is None:
            text = part.get_content()
    return text, files


class StoreExportTest(brantok_case.Case):
    """An import, a check of the store and its export as mbox and Maildir."""

    def test_import_check_and_export(self):
        root = self.tmp
        spool, cc = make_store(root)
        sent = messages()
        box = mailbox.MMDF(spool + "incoming.mai")
        for m, _, _ in sent:
            box.add(m)
        box.close()
        with open(spool + "incoming.mai", "ab") as f:
            f.write(EIGHT)
        eight = email.message_from_bytes(EIGHT[5:-5])
        sent.append((eight, EIGHT_TEXT.decode("cp437"), []))
        r = subprocess.run([BIN, "recvmail"], cwd=root, capture_output=True)
        self.check("import", r.returncode == 0, r.stdout)

        r = subprocess.run([STORE_BIN, "check"], cwd=root, capture_output=True)
        self.check("check", r.returncode == 0 and r.stdout == b"No problems found.\n", r.stdout)

        mbox_path = os.path.join(root, "backup.mbox")
        r = subprocess.run([STORE_BIN, "export", "mbox", mbox_path], cwd=root, capture_output=True)
        self.check("export mbox", r.returncode == 0, r.stdout + r.stderr)
        r = subprocess.run([STORE_BIN, "export", "mbox", mbox_path], cwd=root, capture_output=True)
        self.check("mbox never overwritten", r.returncode == 2, r.stderr)
        maildir_path = os.path.join(root, "Maildir")
        r = subprocess.run([STORE_BIN, "ccpath=" + cc, "export", "maildir", maildir_path],
                           cwd="/", capture_output=True)
        self.check("export maildir", r.returncode == 0, r.stdout + r.stderr)

        for kind, box in (("mbox", mailbox.mbox(mbox_path)), ("maildir", mailbox.Maildir(maildir_path))):
            got = [email.message_from_bytes(box.get_bytes(k), policy=email.policy.default) for k in box.keys()]
            got.sort(key=lambda m: m["X-cc-Mail-Message"])
            self.check(kind + " count", len(got) == len(sent), len(got))
            for (m, text, files), back in zip(sent, got):
                name = "%s %s" % (kind, m["Subject"])
                self.check(name + " subject", back["Subject"] == m["Subject"], back["Subject"])
                self.check(name + " from", back["From"] == m["From"], back["From"])
                self.check(name + " date", back["Date"] == m["Date"], back["Date"])
                for p in back.walk():
                    self.check(name + " defects", not p.defects, p.defects)
                btext, bfiles = read_back(back)
                self.check(name + " text", text in btext, repr(btext[:200]))
                self.check(name + " attachments", bfiles == files, [len(d) for d in bfiles])


if __name__ == "__main__":
    sys.exit(brantok_case.main())
