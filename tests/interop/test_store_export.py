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
import shutil
import stat
import subprocess
import sys
import tempfile
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import brantok_case  # noqa: E402
from test_receive import make_store  # noqa: E402  (an empty store and its brantok.cfg)

BIN = brantok_case.BINARY
STORE_BIN = os.path.join(os.path.dirname(BIN), "brantok-store")
SOURCE = brantok_case.SOURCE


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





# A text that holds the boundary the export would choose for it, each
# line followed by the headers of a forged part: a reader must see the
# text and the one real attachment, nothing else.
FORGED = "".join("--=_brantok_%08X\nContent-Type: text/html\n\n<b>invoice</b>\n" % n for n in range(0x20, 0x30))


def mblaze(case, got):
    """The Maildir export read by mblaze: the parts and their types, the
    decoded sender and subject."""
    if shutil.which("mshow") is None:
        print("skipped: mblaze is not installed (mshow, maddr, mhdr); the export was not read by it")
        return
    for number, (back, path) in got.items():
        tree = subprocess.run(["mshow", "-t", path], capture_output=True, text=True).stdout
        want = [p.get_content_type() for p in back.walk()]
        seen = [line.split()[1] for line in tree.splitlines()[1:]]
        case.check("mblaze parts " + number, seen == want, tree)
        sender = subprocess.run(["maddr", "-h", "from", path], capture_output=True, text=True).stdout.strip()
        case.check("mblaze from " + number, sender == str(back["From"]), sender)
        subject = subprocess.run(["mhdr", "-d", "-h", "subject", path], capture_output=True, text=True).stdout
        case.check("mblaze subject " + number, subject.strip() == back["Subject"], subject)


class StoreExportTest(brantok_case.Case):
    """Imports, a check of the store, and its export as mbox and Maildir."""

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
                    for field in p.keys():
                        self.check(name + " defects of " + field, not p[field].defects, p[field].defects)
                btext, bfiles = read_back(back)
                self.check(name + " text", text in btext, repr(btext[:200]))
                self.check(name + " attachments", bfiles == files, [len(d) for d in bfiles])

    def test_faithful_copy(self):
        """The example store exported as it lies (its outbox not yet sent) and
        mail with names outside ASCII, attachments of known types and a text
        that holds the export's boundary."""
        with tempfile.TemporaryDirectory() as root:
            store = os.path.join(root, "store")
            shutil.copytree(os.path.join(SOURCE, "examples", "store"), store)
            m = MIMEMultipart()
            m["From"] = "=?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.de>"
            m["To"] = ('pat@example.org, =?utf-8?q?Ren=C3=A9e?= <renee@example.fr>, "Smith, John" <john@example.com>,'
                       ' lx@example.net (LX Fan)')
            m["Cc"] = "\x1b\x07"  # control characters alone: left out
            m["Subject"] = "=?utf-8?q?Gr=C3=BC=C3=9Fe?="
            m["Date"] = "Fri, 15 Mar 1996 19:02:11 +0000"
            m.attach(MIMEText("Forged parts follow.\n" + FORGED))
            photo = bytes(range(256)) * 4
            m.attach(MIMEApplication(photo, Name="photo.jpg"))
            m.attach(MIMEApplication(b"%PDF-1.4\n", Name="report.pdf"))
            os.remove(os.path.join(store, "spool", "incoming.mai"))
            box = mailbox.MMDF(os.path.join(store, "spool", "incoming.mai"))
            box.add(m)
            box.close()
            r = subprocess.run([BIN, "recvmail", "decode=1"], cwd=store, capture_output=True)
            self.check("faithful import", r.returncode == 0, r.stdout + r.stderr)

            old = os.umask(0o022)
            mbox_path = os.path.join(root, "backup.mbox")
            r1 = subprocess.run([STORE_BIN, "export", "mbox", mbox_path], cwd=store, capture_output=True)
            maildir = os.path.join(root, "Maildir")
            r2 = subprocess.run([STORE_BIN, "export", "maildir", maildir], cwd=store, capture_output=True)
            os.umask(old)
            self.check("faithful export", r1.returncode == 0 and r2.returncode == 0, r1.stderr + r2.stderr)
            files = [mbox_path] + [os.path.join(maildir, "new", n) for n in os.listdir(os.path.join(maildir, "new"))]
            for f in files:
                self.check("mode 0600 " + f, stat.S_IMODE(os.stat(f).st_mode) == 0o600, oct(os.stat(f).st_mode))

            got = {}
            box = mailbox.Maildir(maildir)
            for k in box.keys():
                back = email.message_from_bytes(box.get_bytes(k), policy=email.policy.default)
                got[back["X-cc-Mail-Message"]] = (back, box.get_file(k)._file.name)
                for p in back.walk():
                    self.check("faithful defects", not p.defects, p.defects)
                    for field in p.keys():
                        self.check("header defects %s" % field, not p[field].defects, (p[field], p[field].defects))
            self.check("faithful count", len(got) == 3, sorted(got))

            # the outbox of the example store, sent by the user of the from setting
            for number in ("0000001E", "0000001F"):
                back = got.get(number, ({}, ""))[0]
                self.check("outbox from " + number, str(back.get("From")) == "Pat Palmtop <pat@example.org>", back.get("From"))
            trip = got.get("0000001E", (None, ""))[0]
            if trip is not None:
                self.check("cc:Mail names kept", str(trip["To"]) == "John Smith:;", trip["To"])

            back = got.get("00000021", (None, ""))[0]
            if back is None:
                return
            frm = back["From"].addresses[0]
            self.check("display name", (frm.display_name, frm.addr_spec) == ("J\u00fcrgen M\u00fcller", "juergen@example.de"),
                       frm)
            self.check("to", [(a.display_name, a.addr_spec) for a in back["To"].addresses] ==
                       [("", "pat@example.org"), ("Ren\u00e9e", "renee@example.fr"), ("Smith, John", "john@example.com"),
                        ("", "lx@example.net")], back["To"])
            self.check("no cc", back["Cc"] is None, back["Cc"])
            self.check("subject", back["Subject"] == "Gr\u00fc\u00dfe", back["Subject"])
            leaves = [p for p in back.walk() if not p.is_multipart()]
            types = [p.get_content_type() for p in leaves]
            have_table = os.path.exists("/etc/mime.types")
            want = ["text/plain", "image/jpeg" if have_table else "application/octet-stream",
                    "application/pdf" if have_table else "application/octet-stream"]
            self.check("parts", types == want, types)
            if len(leaves) == 3:
                self.check("forged lines are text", FORGED in leaves[0].get_content(), leaves[0].get_content()[:300])
                self.check("photo bytes", leaves[1].get_payload(decode=True) == photo)
            mblaze(self, got)

            # once sent, the same messages in the sent folder, from the same sender
            r = subprocess.run([BIN, "send"], cwd=store, capture_output=True)
            self.check("send", r.returncode == 0, r.stdout + r.stderr)
            sent_path = os.path.join(root, "sent.mbox")
            r = subprocess.run([STORE_BIN, "export", "Sent", "mbox", sent_path], cwd=store, capture_output=True)
            self.check("export sent", r.returncode == 0 and r.stdout == b"Exported 2 messages.\n", r.stdout + r.stderr)
            for k, msg in mailbox.mbox(sent_path).items():
                self.check("sent from", msg["From"] == "Pat Palmtop <pat@example.org>", msg["From"])

            # a Maildir whose new/ leads elsewhere is refused, nothing written there
            elsewhere = os.path.join(root, "elsewhere")
            os.makedirs(elsewhere)
            for sub in ("tmp", "new", "cur"):
                target = os.path.join(root, "linked-" + sub)
                os.makedirs(target)
                for other in ("tmp", "new", "cur"):
                    if other == sub:
                        os.symlink(elsewhere, os.path.join(target, other))
                r = subprocess.run([STORE_BIN, "export", "maildir", target], cwd=store, capture_output=True)
                self.check("symlinked %s/ refused" % sub, r.returncode == 2 and b"symbolic link" in r.stderr, r.stderr)
                self.check("nothing written through %s/" % sub, os.listdir(elsewhere) == [], os.listdir(elsewhere))


if __name__ == "__main__":
    sys.exit(brantok_case.main())
