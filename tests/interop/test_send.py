"""The spool files of `brantok send`, read by Python's own mail parser.

Usage: python3 test_send.py <path of the brantok binary>

Builds cc:Mail stores in a temporary directory (outbox message files, an
address book, the message index), runs the binary, and parses every spool
file with the standard `email` package: the headers parse, the address
lists come out as written, the Date is the header's date and zone, and every
attachment decodes to exactly the bytes of its file. Text outside ASCII is
written in code page 437, as the palmtop stores it: the parser with
`email.policy.default` finds no defect in any message, and the text,
subject, display names and file names it decodes are the input read as
code page 437.
"""

import datetime
import email
import email.errors
import email.policy
import email.utils
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import ccmail_store  # noqa: E402

BINARY = brantok_case.BINARY


# ---- cc:Mail files (examples/ccmail_store.py; texts in code page 437, the
# palmtop's) ----

CP = "cp437"


def message_file(addresses, body, attachments=(), subject="Hi", date=(5, 5, 1996, 14, 3, 7)):
    return ccmail_store.message_file(date, subject, addresses, body, [("file", p) for p in attachments])


def Book():
    return ccmail_store.AddressBook(person_filler=b"\1\2\3\4", member_filler=b"\7\7\7")


def index_record(folder, number):
    return ccmail_store.index_record(folder, number, (5, 5, 1996, 14, 3, 7), fileref=0x20)


class Store:
    """brantok.cfg, ccmail/ with the folder list and index, spool/."""

    def __init__(self, root, timezone="-0500", sender=b"Pat Palmtop <pat@example.org>", cfg=b""):
        self.root = root
        self.cc = os.path.join(root, "ccmail")
        self.spool = os.path.join(root, "spool")
        os.makedirs(self.cc)
        os.makedirs(self.spool)
        with open(os.path.join(root, "brantok.cfg"), "wb") as f:
            f.write(b"spooldir=./spool/\nccPath=./ccmail/\nfrom=\"" + sender + b"\"\n")
            f.write(b"timezone=%s\n" % timezone.encode() + cfg)
        with open(os.path.join(self.cc, "inbox.fld"), "wb") as f:
            f.write(b"\0\0")
        self.records = []

    def message(self, number, data):
        with open(os.path.join(self.cc, "%08X.MSG" % number), "wb") as f:
            f.write(data)
        self.records.append(index_record(1, number))

    def run(self, status=0):
        with open(os.path.join(self.cc, "inbox.ccm"), "wb") as f:
            f.write(ccmail_store.message_index(0x40, self.records))
        r = subprocess.run([BINARY, "send"], cwd=self.root, capture_output=True)
        if r.returncode != status:
            raise AssertionError("run status %d: %s" % (r.returncode, r.stdout.decode("latin-1")))
        return r

    def parsed(self, name):
        with open(os.path.join(self.spool, name), "rb") as f:
            raw = f.read()
        if b"\n" in raw.replace(b"\r\n", b""):
            raise AssertionError(name + ": a line does not end in CR LF")
        return raw, email.message_from_bytes(raw, policy=email.policy.compat32)


def addresses(msg, field):
    return email.utils.getaddresses(msg.get_all(field, []))


def all_defects(msg):
    """The defects of a message parsed with policy default: of the message,
    of each header and of each part."""
    found = list(msg.defects)
    for name, value in msg.items():
        found += [(name, d) for d in getattr(value, "defects", ())]
    if msg.is_multipart():
        for part in msg.iter_parts():
            found += all_defects(part)
    return found


def parsed_default(store, name):
    with open(os.path.join(store.spool, name), "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.default)


# ---- the cases ----


class SendTest(brantok_case.Case):
    """The send job's spool files, read back by Python's email package."""

    def test_mail_addresses_date_and_headers(self):
        tmp = self.tmp
        s = Store(os.path.join(tmp, "mail"))
        book = Book()
        book.person("P1", "Smith, John", "john@smith.example (John at work)")
        g = book.group("G1", "Team Leads")
        book.member("G1", g, "Ann", "ann@example.org")
        book.member("G1", g, "Bob", "bob@example.com")
        book.write(s.cc)
        s.message(0x21, message_file(
            [(97, "alice@example.org"), (97, "Bob Builder <bob@example.org>"), (97, "John Smith"),
             (10, "Team"), (9, "carol@example.org")],
            "Hello,\r\nthe palmtop says hi.\r\n", subject="Greetings from the 200LX"))
        s.run()
        raw, msg = s.parsed("outgoing.m00")
        self.check("no parser defects", not msg.defects, msg.defects)
        self.check("To", addresses(msg, "To") == [("", "alice@example.org"), ("Bob Builder", "bob@example.org"),
                                                  ("John Smith", "john@smith.example")], addresses(msg, "To"))
        self.check("cc", addresses(msg, "cc") == [("", "ann@example.org"), ("", "bob@example.com")],
                   addresses(msg, "cc"))
        self.check("bcc", addresses(msg, "bcc") == [("", "carol@example.org")], addresses(msg, "bcc"))
        self.check("From", email.utils.parseaddr(msg["From"]) == ("Pat Palmtop", "pat@example.org"), msg["From"])
        self.check("Subject", msg["Subject"] == "Greetings from the 200LX", msg["Subject"])
        self.check("Message-ID", re.fullmatch(r"<brantok_20_00000021\.[0-9]{14}\.[0-9A-F]{12}@example\.org>",
                                              msg["Message-ID"].strip()), msg["Message-ID"])
        parsed = email.message_from_bytes(raw, policy=email.policy.default)
        self.check("Message-ID parses with an id-right", not parsed["Message-ID"].defects, parsed["Message-ID"].defects)
        self.check("MIME-Version", msg["MIME-Version"] == "1.0")
        self.check("text/plain", msg.get_content_type() == "text/plain" and msg.get_content_charset() == "us-ascii")
        self.check("body", msg.get_payload() == "Hello,\r\nthe palmtop says hi.\r\n", repr(msg.get_payload()))
        d = email.utils.parsedate_to_datetime(msg["Date"])
        want = datetime.datetime(1996, 5, 5, 14, 3, 7, tzinfo=datetime.timezone(datetime.timedelta(hours=-5)))
        self.check("Date", d == want and d.utcoffset() == want.utcoffset(), msg["Date"])
        self.check("policy default parses the To list",
                   [a.addr_spec for a in email.message_from_bytes(raw, policy=email.policy.default)["To"].addresses]
                   == ["alice@example.org", "bob@example.org", "john@smith.example"])

    def test_dates_and_zones(self):
        tmp = self.tmp
        cases = [
            ((5, 5, 1996, 14, 3, 7), "-0500", (1996, 5, 5, 14, 3, 7), -300),
            ((29, 2, 2000, 23, 59, 59), "100", (2000, 2, 29, 23, 59, 59), 60),
            ((1, 1, 2024, 0, 0, 0), "0", (2024, 1, 1, 0, 0, 0), 0),
            ((31, 12, 1999, 12, 30, 0), "-30", (1999, 12, 31, 12, 30, 0), -30),
            ((9, 10, 2023, 8, 5, 1), "+0545", (2023, 10, 9, 8, 5, 1), 345),
        ]
        for i, (date, zone, want, minutes) in enumerate(cases):
            s = Store(os.path.join(tmp, "date%d" % i), timezone=zone)
            s.message(0x21, message_file([(97, "a@example.org")], "x\r\n", date=date))
            s.run()
            _, msg = s.parsed("outgoing.m00")
            d = email.utils.parsedate_to_datetime(msg["Date"])
            tz = datetime.timezone(datetime.timedelta(minutes=minutes))
            self.check("Date " + msg["Date"], d == datetime.datetime(*want, tzinfo=tz) and d.utcoffset() == tz.utcoffset(None),
                       str(d))
            weekday = msg["Date"].strip()[:3]
            self.check("weekday " + msg["Date"], weekday == datetime.date(*want[:3]).strftime("%a").upper())

    def test_attachments(self):
        tmp = self.tmp
        s = Store(os.path.join(tmp, "att"))
        rnd = random.Random(2001)
        contents = {
            "EMPTY.BIN": b"",
            "ONE.BIN": b"\xff",
            "TWO.BIN": b"ab",
            "THREE.BIN": b"abc",
            "F54.BIN": bytes(rnd.randrange(256) for _ in range(54)),
            "F55.BIN": bytes(rnd.randrange(256) for _ in range(55)),
            "BIG.BIN": rnd.randbytes(3 * 1024 * 1024 + 17),
        }
        paths = []
        for name, data in contents.items():
            with open(os.path.join(s.cc, name.lower()), "wb") as f:
                f.write(data)
            paths.append("C:\\_DAT\\" + name)  # palmtop paths, found in ccPath
        s.message(0x30, message_file([(97, "a@example.org")], "See the files.\r\n", attachments=paths))
        news_att = os.path.join(s.cc, "news.txt")
        with open(news_att, "wb") as f:
            f.write(b"all the bytes\x00\x01\x80\xfe")
        s.message(0x31, message_file([(97, "comp.sys.palmtops"), (97, "comp.sys.hp100lx")], "Post\r\n",
                                     attachments=["C:\\news.txt"]))
        s.run()

        _, msg = s.parsed("outgoing.m00")
        self.check("multipart/mixed", msg.is_multipart() and msg.get_content_type() == "multipart/mixed")
        self.check("no parser defects", not msg.defects, msg.defects)
        parts = msg.get_payload()
        self.check("parts", len(parts) == 1 + len(contents), len(parts))
        # the part boundary "\n\n--" leaves one empty line behind the text
        self.check("text part", parts[0].get_content_type() == "text/plain"
                   and parts[0].get_payload() == "See the files.\r\n\r\n", repr(parts[0].get_payload()))
        for part, (name, data) in zip(parts[1:], contents.items()):
            self.check(name + " filename", part.get_filename() == name, part.get_filename())
            self.check(name + " type", part.get_content_type() == "application/octet-stream")
            self.check(name + " disposition", part.get_content_disposition() == "attachment")
            got = part.get_payload(decode=True)
            self.check(name + " decodes to its bytes", got == data, "%d of %d bytes" % (len(got or b""), len(data)))
            lines = part.get_payload().split("\r\n")
            self.check(name + " lines of 72", all(len(line) <= 72 for line in lines))

        _, news = s.parsed("outgoing.n00")
        self.check("news: Newsgroups", [g.strip() for g in news["Newsgroups"].split(",")]
                   == ["comp.sys.palmtops", "comp.sys.hp100lx"], news["Newsgroups"])
        self.check("news: no Message-ID", news["Message-ID"] is None)
        self.check("news: attachment", news.get_payload()[1].get_payload(decode=True) == b"all the bytes\x00\x01\x80\xfe")

    def test_edge_shapes(self):
        """The odd but legal shapes: a field whose first item is blank, a news
        message whose group carries a comment, a signature, an empty body; and a name that
        stands for nobody, which keeps its message in the outbox."""
        tmp = self.tmp
        s = Store(os.path.join(tmp, "edges"))
        with open(os.path.join(s.root, "brantok.cfg"), "a") as f:
            f.write("sigfile=./sig.txt\n")
        with open(os.path.join(s.root, "sig.txt"), "wb") as f:
            f.write(b"-- \nPat\n")
        s.message(0x21, message_file([(97, ""), (97, "a@example.org"), (10, "")], "x\r\n"))
        s.message(0x22, message_file([(97, "comp.sys.palmtops (the group)")], ""))
        s.message(0x23, message_file([], "No recipients\r\n"))
        s.message(0x24, message_file([(97, "a@example.org"), (10, "Nobody")], "x\r\n"))
        r = s.run(status=1)  # a message left in the outbox
        self.check("unknown name", r.stdout.decode("latin-1").startswith(
            "Address Nobody not found, message 00000024.MSG left in the outbox\n"), r.stdout)
        self.check("no spool file without a recipient", len(os.listdir(s.spool)) == 3, os.listdir(s.spool))
        _, m = s.parsed("outgoing.m00")
        # the empty element before the comma is the obsolete list syntax that
        # parsers read as nobody
        self.check("leading separator", [a for a in addresses(m, "To") if a != ("", "")] == [("", "a@example.org")],
                   addresses(m, "To"))
        self.check("empty cc", addresses(m, "cc") == [], addresses(m, "cc"))
        self.check("signature", m.get_payload() == "x\r\n\r\n-- \r\nPat\r\n", repr(m.get_payload()))
        _, n = s.parsed("outgoing.n00")
        self.check("newsgroup without its comment", n["Newsgroups"] == "comp.sys.palmtops" and n["Subject"] == "Hi",
                   n["Newsgroups"])
        _, e = s.parsed("outgoing.m01")
        self.check("no recipients", e["To"] is None and e.get_payload().startswith("No recipients"))
        for name in os.listdir(s.spool):
            _, msg = s.parsed(name)
            self.check(name + " parses whole", msg["MIME-Version"] == "1.0" and not msg.defects, msg.defects)

    def test_8bit_text_and_headers(self):
        """Subject, display names, text, signature and file names outside ASCII,
        in code page 437: Python decodes each to the same characters."""
        tmp = self.tmp
        sig = "-- \nJürgen Palmtop, Köln\n"
        s = Store(os.path.join(tmp, "8bit"), sender="Jürgen Palmtop <j@example.org>".encode(CP),
                  cfg=b"sigfile=./sig.txt\n")
        with open(os.path.join(s.root, "sig.txt"), "wb") as f:
            f.write(sig.encode(CP))
        book = Book()
        book.person("P1", "Müller, Jörg", "jm@example.org (at work)")
        g = book.group("G1", "Büro")
        book.member("G1", g, "Åsa", "asa@example.org")
        book.write(s.cc)
        name = "BÜRO½.TXT"
        with open(os.path.join(s.cc.encode(), name.encode(CP)), "wb") as f:
            f.write(b"\x00\x81\xff report")
        # every character of the code page above 0x7F, a line longer than a
        # quoted-printable line, blanks at a line end, a line "From ", an LF
        # alone, and the 0x00 that ends a cc:Mail text
        every = bytes(range(0x80, 0x100)).decode(CP)
        body = "Grüße aus Köln,\r\n" + every + "\r\n" + "é" * 90 + "\r\nFrom here  \r\nlast\nline\r\n"
        subject = "Grüße aus Köln: ½ Preis für " + "ä" * 40
        s.message(0x21, message_file(
            [(97, "Jörg Müller"), (97, "René Ä <rene@example.org>"), (10, '"Dür, Ådne" <d@example.org>'),
             (10, "x@example.org (Zoë)"), (9, "Büro")],
            body.encode(CP) + b"\0\x81junk", attachments=["C:\\_DAT\\" + name], subject=subject))
        s.message(0x22, message_file([(97, "comp.sys.palmtops")], "Ça va?\r\n", subject="Größe"))
        s.message(0x23, message_file([(97, "a@example.org")], "plain\r\n", subject="plain"))
        s.run()

        m = parsed_default(s, "outgoing.m00")
        self.check("8-bit mail: no defects", not all_defects(m), all_defects(m))
        self.check("8-bit mail: Subject", m["Subject"] == subject, m["Subject"])
        self.check("8-bit mail: From", [(a.display_name, a.addr_spec) for a in m["From"].addresses]
                   == [("Jürgen Palmtop", "j@example.org")], m["From"])
        self.check("8-bit mail: To", [(a.display_name, a.addr_spec) for a in m["To"].addresses]
                   == [("Jörg Müller", "jm@example.org"), ("René Ä", "rene@example.org")], m["To"])
        self.check("8-bit mail: cc", [(a.display_name, a.addr_spec) for a in m["cc"].addresses]
                   == [("Dür, Ådne", "d@example.org"), ("", "x@example.org")], m["cc"])
        self.check("8-bit mail: bcc", [a.addr_spec for a in m["bcc"].addresses] == ["asa@example.org"], m["bcc"])
        text, attachment = list(m.iter_parts())
        self.check("8-bit mail: utf-8 text", text.get_content_charset() == "utf-8"
                   and text["Content-Transfer-Encoding"] == "quoted-printable")
        want = body + "\r\n" + sig.replace("\n", "\r\n") + "\r\n"
        want = want.replace("last\nline", "last\r\nline")
        got = text.get_content()
        self.check("8-bit mail: text and signature", got == want, repr(got[:200]))
        self.check("8-bit mail: every line within 76", all(len(line) <= 76 for line in text.get_payload().split("\r\n")))
        self.check("8-bit mail: file name", attachment.get_filename() == name, attachment.get_filename())
        self.check("8-bit mail: attachment bytes", attachment.get_payload(decode=True) == b"\x00\x81\xff report")

        n = parsed_default(s, "outgoing.n00")
        self.check("8-bit news: no defects", not all_defects(n), all_defects(n))
        self.check("8-bit news: Subject", n["Subject"] == "Größe", n["Subject"])
        self.check("8-bit news: text", n.get_content() == "Ça va?\r\n\r\n" + sig.replace("\n", "\r\n"),
                   repr(n.get_content()))

        # an ASCII text with the signature outside ASCII is sent in UTF-8 too
        p = parsed_default(s, "outgoing.m01")
        self.check("ASCII text, 8-bit signature: no defects", not all_defects(p), all_defects(p))
        self.check("ASCII text, 8-bit signature: utf-8", p.get_content_charset() == "utf-8"
                   and p.get_content() == "plain\r\n\r\n" + sig.replace("\n", "\r\n"), repr(p.get_content()))

    def tearDown(self):
        """Every 7-bit message a case made, parsed with policy default.
        (The To field that begins with a blank item, in the edge shapes, keeps
        the separator of the obsolete list syntax, which the parser names.)"""
        tmp = self.tmp
        for root, _, files in os.walk(tmp):
            if os.path.basename(root) != "spool" or "8bit" in root:
                continue
            for name in files:
                if not name.startswith("outgoing."):
                    continue
                with open(os.path.join(root, name), "rb") as f:
                    msg = email.message_from_bytes(f.read(), policy=email.policy.default)
                found = all_defects(msg)
                if root.endswith(os.path.join("edges", "spool")) and name == "outgoing.m00":
                    found = [d for d in found if not (d[0] == "To" and isinstance(d[1], email.errors.ObsoleteHeaderDefect))]
                self.check(name + " in " + root + ": no defects", not found, found)


if __name__ == "__main__":
    sys.exit(brantok_case.main())
