"""Hostile outbox messages and address books, read by Python's mail parser.

Usage: python3 test_send_hostile.py <path of the brantok binary>

Every control byte, in the subject, in To and cc items, in a name and an
address of the address book, in attachment names, in the `from` setting and
in the signature: the spool file parses with `email.policy.default` with no
defect and with only the header fields the send job writes. Then the
attacks themselves: a CR LF in an address of the book that would write a
Bcc line, and an attachment name that would add a name parameter.
"""

import email
import email.policy
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_send as ts  # noqa: E402  (the address book builder, the defects of a parsed message)
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import ccmail_store  # noqa: E402  (the builders of outbox messages and index records)
from ccmail_store import CODE_CC, CODE_TO  # noqa: E402

BIN = brantok_case.BINARY
OUTBOX = 1


def outbox_message(date, subject, addresses, text, attachments=()):
    """An outbox message file; `text` has LF line ends."""
    return ccmail_store.message_file(date, subject, addresses, ccmail_store.crlf(text), attachments)
DATE = (5, 5, 1996, 14, 3, 7)
CONTROLS = list(range(0x20)) + [0x7F]

TOP_FIELDS = ["To", "cc", "Date", "From", "Subject", "Message-ID", "MIME-Version", "Content-Type"]
TEXT_FIELDS = ["Content-type", "Content-Transfer-Encoding"]
ATTACHMENT_FIELDS = ["Content-Type", "Content-Transfer-Encoding", "Content-Disposition"]


class Store:
    """brantok.cfg, ccmail/ with the folder list, spool/; the messages' index
    is written by run()."""

    def __init__(self, root):
        self.root = root
        self.cc = os.path.join(root, "ccmail") + "/"
        self.spool = os.path.join(root, "spool") + "/"
        os.makedirs(self.cc)
        os.makedirs(self.spool)
        with open(os.path.join(root, "brantok.cfg"), "wb") as f:
            f.write(b"spooldir=./spool/\nccPath=./ccmail/\nfrom=pat@example.org\nsigfile=./sig.txt\n")
        with open(self.cc + "inbox.fld", "wb") as f:
            f.write(b"\0\0")
        self.records = []

    def file(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def message(self, number, data):
        self.file("ccmail/%08X.MSG" % number, data)
        self.records.append(ccmail_store.index_record(OUTBOX, number, DATE))

    def run(self, *words):
        self.file("ccmail/inbox.ccm", b"\x40\0\0\0" + b"".join(self.records))
        return subprocess.run([BIN, "send"] + list(words), cwd=self.root, capture_output=True)

    def parsed(self, name):
        with open(self.spool + name, "rb") as f:
            return email.message_from_bytes(f.read(), policy=email.policy.default)


def addr_specs(msg, field):
    return [a.addr_spec for a in msg[field].addresses] if msg[field] is not None else []


class ControlBytes(unittest.TestCase):
    def test_every_control_byte_everywhere(self):
        for c in CONTROLS:
            with self.subTest(byte="0x%02X" % c), tempfile.TemporaryDirectory() as root:
                self.one_byte(root, chr(c))

    def one_byte(self, root, c):
        s = Store(root)
        # a 0x00 ends the texts of the store's files and cannot stand in a
        # command-line word: it goes only where it can be
        t = "" if c == "\0" else c
        book = ts.Book()
        book.person("P1", "Smith, Jo%shn" % t, "john@smith.example%s" % t)
        g = book.group("G1", "Team")
        book.member("G1", g, "Ann", "ann@example.org%s" % t)
        book.write(s.cc)
        s.file("sig.txt", ("-- \nPat%sPalmtop\n" % c).encode("latin-1"))
        s.file("ccmail/00000001.ATT", b"first")
        s.file("ccmail/no%ste.txt" % t, b"second")
        s.message(0x21, outbox_message(
            DATE, "Hi%sthere" % t,
            [(CODE_TO, "Jo%shn Smith" % t), (CODE_TO, "bob@example.org%s" % t),
             (CODE_TO, "Ann%sLee <ann.lee@example.org>" % t), (CODE_CC, "Team")],
            "Hello\n", attachments=[("re%sport.txt" % t, "C:\\_DAT\\00000001.ATT"),
                                    ("file", "C:\\DOCS\\NO%sTE.TXT" % t)]))
        r = s.run("from=Pat%sPalmtop <pat@example.org>" % t)
        self.assertEqual(r.stdout, b"Generated 1 outgoing messages.\n")
        m = s.parsed("outgoing.m00")

        self.assertEqual(ts.all_defects(m), [])
        self.assertEqual(list(m.keys()), TOP_FIELDS)
        parts = list(m.iter_parts())
        self.assertEqual([list(p.keys()) for p in parts], [TEXT_FIELDS, ATTACHMENT_FIELDS, ATTACHMENT_FIELDS])

        self.assertEqual(addr_specs(m, "To"), ["john@smith.example", "bob@example.org", "ann.lee@example.org"])
        self.assertEqual(addr_specs(m, "cc"), ["ann@example.org"])
        self.assertEqual(addr_specs(m, "From"), ["pat@example.org"])
        # a line end in a subject is a blank; any other control byte is
        # kept, in encoded words
        self.assertEqual(str(m["Subject"]), "Hi%sthere" % (" " if t in "\r\n" and t else t))
        # names as the import would keep them: no control bytes, a line end
        # of a path a blank
        self.assertEqual([p.get_filename() for p in parts[1:]],
                         ["report.txt", "NO TE.TXT" if t and t in "\r\n" else "NOTE.TXT"])
        self.assertEqual([p.get_payload(decode=True) for p in parts[1:]], [b"first", b"second"])
        # the signature reaches the reader as it is, read as DOS text (its
        # CRs and Ctrl-Z bytes dropped)
        sig = "-- \r\nPat%sPalmtop\r\n" % ("" if c in "\r\x1a" else "\r\n" if c == "\n" else c)
        self.assertEqual(parts[0].get_content(), "Hello\r\n\r\n" + sig + "\r\n")


class Attacks(unittest.TestCase):
    def test_line_end_in_an_address_of_the_book_writes_no_field(self):
        with tempfile.TemporaryDirectory() as root:
            s = Store(root)
            s.file("sig.txt", b"")
            book = ts.Book()
            book.person("P1", "Smith, John", "john@example.com>\r\nBcc:<evil@x.y")
            book.person("P2", "Doe, Jane", "jane@example.com\r\nBcc: evil@x.y")
            book.write(s.cc)
            s.message(0x21, outbox_message(DATE, "Hi", [(CODE_TO, "John Smith"), (CODE_CC, "Jane Doe")],
                                           "x\n"))
            r = s.run()
            self.assertEqual(r.stdout, b"Generated 1 outgoing messages.\n")
            with open(s.spool + "outgoing.m00", "rb") as f:
                raw = f.read()
            m = email.message_from_bytes(raw, policy=email.policy.default)
            self.assertEqual(list(m.keys()), ["To", "cc", "Date", "From", "Subject", "Message-ID", "MIME-Version",
                                              "Content-type", "Content-Transfer-Encoding"])
            self.assertNotIn(b"evil", raw)
            self.assertEqual(addr_specs(m, "cc"), ["jane@example.com"])

    def test_attachment_name_adds_no_parameter(self):
        with tempfile.TemporaryDirectory() as root:
            s = Store(root)
            s.file("sig.txt", b"")
            name = 'x"; name="evil.exe'
            s.file("ccmail/" + name, b"abc")
            s.file("ccmail/00000002.ATT", b"def")
            s.message(0x21, outbox_message(DATE, "Hi", [(CODE_TO, "a@example.org")], "x\n",
                                           attachments=[("file", "C:\\_DAT\\" + name),
                                                        ('C:\\x\\y\\"\\"; filename="evil.exe', "C:\\_DAT\\00000002.ATT")]))
            r = s.run()
            self.assertEqual(r.stdout, b"Generated 1 outgoing messages.\n")
            m = s.parsed("outgoing.m00")
            self.assertEqual(ts.all_defects(m), [])
            parts = list(m.iter_attachments())
            self.assertEqual([p.get_filename() for p in parts], [name, '"; filename="evil.exe'])
            for p in parts:
                self.assertEqual([k for k, _ in p["Content-Type"].params.items()], ["name"])
                self.assertEqual([k for k, _ in p["Content-Disposition"].params.items()], ["filename"])


if __name__ == "__main__":
    sys.exit(brantok_case.main())
