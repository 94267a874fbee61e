"""A person's own settings and files as the send job sends them, read back
by Python's email package (policy.default) and by mblaze (mshow, mhdr,
maddr), a second parser of its own.

Usage: python3 test_send_everyday.py <path of the brantok binary>

A brantok.cfg written as a new user writes it (the from setting with and
without quotes, a display name with a comma or a dot, a name outside ASCII,
a sigfile that is not there) and files from the palmtop (a text in code
page 437, a UTF-8 text received earlier, a path written with "/"): each
From is one mailbox, each warning names what it is about, each text
attachment carries its charset and its bytes, every header line holds at
most 78 characters where it can be folded.
"""

import email
import email.policy
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import test_send  # noqa: E402  (its store builders; its tests run in their own file)

BINARY = brantok_case.BINARY
CP = test_send.CP


def run(store, *args):
    """`brantok send` with the words `args`, in the store's directory."""
    with open(os.path.join(store.cc, "inbox.ccm"), "wb") as f:
        f.write(test_send.ccmail_store.message_index(0x40, store.records))
    r = subprocess.run([BINARY, "-q", "send"] + list(args), cwd=store.root, capture_output=True)
    if r.returncode != 0 or r.stdout != b"Generated %d outgoing messages.\n" % len(store.records):
        raise AssertionError("run status %d: %s" % (r.returncode, r.stdout.decode("latin-1")))
    return r.stderr.decode("utf-8", "replace")


def with_cfg(store, text):
    """The store's brantok.cfg as `text` (bytes) would have it."""
    with open(os.path.join(store.root, "brantok.cfg"), "wb") as f:
        f.write(b"spooldir=./spool/\nccPath=./ccmail/\ntimezone=-0500\n" + text)


def spool_file(store, name="outgoing.m00"):
    path = os.path.join(store.spool, name)
    with open(path, "rb") as f:
        return path, f.read()


def header_lines(raw):
    return raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n")


def mblaze(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout


class SendEverydayTest(brantok_case.Case):
    """Settings and files as a person writes them."""

    def setUp(self):
        super().setUp()
        self.mblaze = shutil.which("mshow") is not None
        if not self.mblaze:
            print("skipped: mblaze is not installed (mshow, mhdr, maddr); the spool files were read by Python alone")

    def read_back(self, what, store, name="outgoing.m00"):
        """The spool file parsed by Python with no defect, every header line
        within 78 characters; its From and Subject read alike by mblaze."""
        path, raw = spool_file(store, name)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.check(what + ": no defects", not test_send.all_defects(msg), test_send.all_defects(msg))
        self.check(what + ": every header line within 78", all(len(line) <= 78 for line in header_lines(raw)),
                   [line for line in header_lines(raw) if len(line) > 78])
        if self.mblaze:
            # (maddr decodes the encoded words before it parses, so a
            # display name is compared in the decoded field)
            sender = msg["From"].addresses[0]
            self.check(what + ": mblaze reads the From's address as Python does",
                       mblaze("maddr", "-a", "-h", "from", path).strip() == sender.addr_spec,
                       mblaze("maddr", "-a", "-h", "from", path))
            self.check(what + ": and its name",
                       sender.display_name in mblaze("mhdr", "-d", "-h", "from", path).replace('\\"', '"'),
                       mblaze("mhdr", "-d", "-h", "from", path))
            self.check(what + ": mblaze reads the Subject as Python does",
                       mblaze("mhdr", "-d", "-h", "subject", path).strip() == msg["Subject"].strip(),
                       mblaze("mhdr", "-d", "-h", "subject", path))
        return msg

    def test_from_setting_goes_out_as_one_mailbox(self):
        cases = [
            # (the line of brantok.cfg, the command-line word, the mailbox, a warning)
            (b"from=Pat Palmtop <pat@example.org>\n", None, ("PatPalmtop", "pat@example.org"),
             "brantok.cfg:4: blanks outside double quotes dropped from the value of 'from'"),
            (b'from="Pat Palmtop <pat@example.org>"\n', None, ("Pat Palmtop", "pat@example.org"), None),
            (b'from="Palmtop, Pat <pat@example.org>"\n', None, ("Palmtop, Pat", "pat@example.org"), None),
            (b'from="Pat J. Palmtop <pat@example.org>"\n', None, ("Pat J. Palmtop", "pat@example.org"), None),
            (b"", 'from="Pat, the 200LX" <pat@example.org>', ("Pat, the 200LX", "pat@example.org"), None),
            (b"", 'from=Pat "200LX" Palmtop <pat@example.org>', ('Pat "200LX" Palmtop', "pat@example.org"), None),
            ('from="Jürgen, P. <j@example.org>"\n'.encode(), None, ("Jürgen, P.", "j@example.org"), None),
            ('from="Jürgen Palmtop <j@example.org>"\n'.encode(CP), None, ("Jürgen Palmtop", "j@example.org"), None),
            (b'from="pat@example.org (Pat Palmtop)"\n', None, ("", "pat@example.org"), None),
            # a display name that makes the value too long is cut, and said
            (b'from="Patricia Palmtop-Longname of the Hewlett-Packard 200LX User Club <pat@example.org>"\n', None,
             None, "brantok.cfg:4: value of 'from' cut to its first 79 characters"),
            (b"from=Pat Palmtop\n", None, None, "from 'PatPalmtop' is not one address"),
        ]
        for i, (cfg, word, mailbox, warning) in enumerate(cases):
            what = (cfg or word.encode()).decode("utf-8", "replace").strip()
            s = test_send.Store(os.path.join(self.tmp, "from%d" % i))
            with_cfg(s, cfg)
            s.message(0x21, test_send.message_file([(97, "a@example.org")], "x\r\n"))
            err = run(s, *([word] if word else []))
            self.check(what + ": the warning", (warning in err) if warning else err == "", err)
            if mailbox is None:
                continue
            msg = self.read_back(what, s)
            got = [(a.display_name, a.addr_spec) for a in msg["From"].addresses]
            self.check(what + ": one mailbox", got == [mailbox], (got, msg["From"]))

    def test_signature_that_cannot_be_read(self):
        s = test_send.Store(os.path.join(self.tmp, "sig"), cfg=b"sigfile=./my.sig\n")
        s.message(0x21, test_send.message_file([(97, "a@example.org")], "x\r\n"))
        err = run(s)
        self.check("the warning names the file and the reason",
                   err == "brantok: sigfile ./my.sig cannot be read (No such file or directory); "
                          "mail goes out without a signature\n", err)
        msg = self.read_back("no signature", s)
        self.check("the mail goes without it", msg.get_content() == "x\r\n", repr(msg.get_content()))

    def test_text_attachments_carry_their_charset(self):
        s = test_send.Store(os.path.join(self.tmp, "att"))
        files = {
            # name in ccPath, the path the item holds, bytes, the charset it goes out with
            "notes.txt": ("C:\\_DAT\\NOTES.TXT", "Grüße aus München\r\n".encode(CP), "IBM437"),
            "utf8.txt": ("files/UTF8.TXT", "Grüße aus München\r\n".encode("utf-8"), "utf-8"),
            "plain.txt": ("./ccmail/plain.txt", b"plain ASCII\r\n", None),
            "photo.bin": ("C:\\_DAT\\PHOTO.BIN", bytes(range(256)), None),
        }
        os.makedirs(os.path.join(s.root, "files"))
        for name, (path, data, _) in files.items():
            where = os.path.join(s.root, path) if path.startswith("files/") else os.path.join(s.cc, name)
            with open(where, "wb") as f:
                f.write(data)
        s.message(0x21, test_send.message_file([(97, "a@example.org")], "See the files.\r\n",
                                               attachments=[p for p, _, _ in files.values()]))
        run(s)
        msg = self.read_back("attachments", s)
        parts = list(msg.iter_attachments())
        self.check("four attachments", len(parts) == 4, len(parts))
        for part, (name, (path, data, charset)) in zip(parts, files.items()):
            sent_name = path.replace("\\", "/").rsplit("/", 1)[-1]
            self.check(name + ": the name behind the path's last \\ or /", part.get_filename() == sent_name,
                       part.get_filename())
            self.check(name + ": its bytes unchanged", part.get_payload(decode=True) == data)
            self.check(name + ": its charset", part.get_param("charset") == charset, part["Content-Type"])
            if charset:
                self.check(name + ": the text it reads", part.get_content() == "Grüße aus München\r\n",
                           repr(part.get_content()))
        if self.mblaze:
            path, _ = spool_file(s)
            shown = mblaze("mshow", path)
            self.check("mblaze shows both texts in their charset", shown.count("Grüße aus München") == 2, shown)
            tree = mblaze("mshow", "-t", path)
            for name in ("NOTES.TXT", "UTF8.TXT", "plain.txt", "PHOTO.BIN"):
                self.check("mblaze: the part " + name, 'name="%s"' % name in tree, tree)

    def test_long_header_lines_are_folded(self):
        s = test_send.Store(os.path.join(self.tmp, "fold"), sender=b"Patricia Palmtop, HP 200LX <pat@example.org>")
        subject = "Notes of the meeting of the palmtop users in the town hall, with the list of the new members"
        s.message(0x21, test_send.message_file([(97, "a@example.org")], "x\r\n", subject=subject))
        long_name = "Battery life of the HP 200LX with NiMH cells, the notes.txt"
        with open(os.path.join(s.cc, long_name), "wb") as f:
            f.write(b"notes\r\n")
        s.message(0x22, test_send.message_file([(97, "a@example.org")], "x\r\n", subject="x " * 60,
                                               attachments=["./ccmail/" + long_name]))
        run(s)
        msg = self.read_back("long subject", s)
        self.check("the subject as written", msg["Subject"] == subject, msg["Subject"])
        _, raw = spool_file(s)
        self.check("the subject takes two lines", b"with the\r\n list of the new members\r\n" in raw, raw[:400])
        ids = [line for line in header_lines(raw) if line.startswith(b"Message-ID:")]
        self.check("the Message-ID on one line of at most 78", len(ids) == 1 and len(ids[0]) <= 78, ids)
        self.check("the Message-ID parses", not msg["Message-ID"].defects, msg["Message-ID"].defects)
        self.check("the From as written", [(a.display_name, a.addr_spec) for a in msg["From"].addresses]
                   == [("Patricia Palmtop, HP 200LX", "pat@example.org")], msg["From"])
        # a part's Content-Type folds in front of its name
        other = self.read_back("long attachment name", s, "outgoing.m01")
        _, raw = spool_file(s, "outgoing.m01")
        part = list(other.iter_attachments())[0]
        self.check("the long name", part.get_filename() == long_name, part.get_filename())
        self.check("its Content-Type folded", b'Content-Type: text/plain;\r\n name="Battery' in raw, raw[-400:])
        self.check("every line within 78", all(len(line) <= 78 for line in raw.split(b"\r\n")), raw[-400:])


if __name__ == "__main__":
    sys.exit(brantok_case.main())
