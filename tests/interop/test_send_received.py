"""A received attachment sent on keeps its name and its type.

Usage: python3 test_send_received.py <path of the brantok binary>

A message with a PDF and a PNG attachment is imported by `brantok recvmail`
(the attachments become the store's counter-named files, their names the
descriptions); an outbox message forwards them with the same attachment
items (as cc:Mail composes it), and `brantok send` sends it. Python's email package reads the spool file: the same file names,
the media types of the system's table (application/octet-stream where it
has none) and the same bytes.
"""

import email
import email.policy
import os
import random
import subprocess
import sys
import tempfile
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_receive as tr  # noqa: E402  (its helpers: the store, the mailbox, the message file)
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import ccmail_store  # noqa: E402  (the builders of outbox messages and index records)
from ccmail_store import CODE_TO  # noqa: E402

BIN = brantok_case.BINARY
OUTBOX = 1


def outbox_message(date, subject, addresses, text, attachments=()):
    """An outbox message file; `text` has LF line ends."""
    return ccmail_store.message_file(date, subject, addresses, ccmail_store.crlf(text), attachments)
FORWARD = 0x30  # the number of the outbox message


def table_types(path="/etc/mime.types"):
    """extension -> media type, the first type listed for it, as the table
    says (empty when there is none)."""
    types = {}
    try:
        with open(path, encoding="latin-1") as f:
            for line in f:
                words = line.split("#")[0].split()
                for ext in words[1:]:
                    types.setdefault(ext.lstrip(".").lower(), words[0])
    except OSError:
        pass
    return types


class ReceivedAttachmentSentOn(unittest.TestCase):
    def test_names_types_and_bytes(self):
        rnd = random.Random(19)
        pdf = b"%PDF-1.4\n" + rnd.randbytes(5000) + b"\n%%EOF\n"
        png = b"\x89PNG\r\n\x1a\n" + rnd.randbytes(3001)
        m = EmailMessage()
        m["From"] = "Ann <ann@example.net>"
        m["To"] = "pat@example.org"
        m["Subject"] = "The report"
        m.set_content("Here they are.\n")
        m.add_attachment(pdf, maintype="application", subtype="pdf", filename="report.pdf")
        m.add_attachment(png, maintype="image", subtype="png", filename="Chart 3.png")
        with tempfile.TemporaryDirectory() as root:
            spool, cc = tr.make_store(root)
            tr.write_mmdf(spool + "incoming.mai", [m])
            status, out = tr.run_import(root)
            self.assertEqual(status, 0, out)
            os.remove(spool + "incoming.mai")

            # the attachments are the store's counter-named files
            msgs = [n for n in os.listdir(cc) if n.upper().endswith(".MSG")]
            self.assertEqual(len(msgs), 1, msgs)
            with open(cc + msgs[0], "rb") as f:
                stored = tr.read_message_file(f.read())
            self.assertEqual([d for d, _ in stored["attachments"]], ["report.pdf", "Chart 3.png"])
            for _, path in stored["attachments"]:
                self.assertRegex(os.path.basename(path), r"^[0-9A-F]{8}\.ATT$")

            # forwarded on the palmtop: cc:Mail composes an outbox message
            # that carries the received attachment items as they are
            forward = outbox_message((5, 5, 1996, 14, 3, 7), "Fwd: The report", [(CODE_TO, "bob@example.org")],
                                     "See the report.\n", attachments=stored["attachments"])
            with open(cc + "%08X.MSG" % FORWARD, "wb") as f:
                f.write(forward)
            with open(cc + "inbox.ccm", "ab") as f:
                f.write(ccmail_store.index_record(OUTBOX, FORWARD, (5, 5, 1996, 14, 3, 7)))
            r = subprocess.run([BIN, "send"], cwd=root, capture_output=True)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertIn(b"Generated 1 outgoing messages.", r.stdout)

            with open(spool + "outgoing.m00", "rb") as f:
                sent = email.message_from_bytes(f.read(), policy=email.policy.default)
        self.assertEqual(sent.defects, [])
        types = table_types()
        got = [(p.get_filename(), p.get_content_type(), p.get_payload(decode=True))
               for p in sent.iter_attachments()]
        want = [(name, types.get(name.rsplit(".", 1)[1].lower(), "application/octet-stream"), data)
                for name, data in (("report.pdf", pdf), ("Chart 3.png", png))]
        self.assertEqual([g[:2] for g in got], [w[:2] for w in want])
        self.assertTrue(got[0][2] == pdf and got[1][2] == png, "the bytes differ")
        for p in sent.iter_attachments():
            self.assertEqual(p["Content-Transfer-Encoding"], "base64")
        if types.get("pdf") and types.get("png"):
            self.assertEqual([g[1] for g in got], ["application/pdf", "image/png"])


if __name__ == "__main__":
    sys.exit(brantok_case.main())
