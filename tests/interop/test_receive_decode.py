#!/usr/bin/env python3
"""With decode=1, messages that Python's email package builds the way
today's mail programs do (quoted-printable and base64 bodies in UTF-8 and
latin-1, encoded subjects and display names, RFC 2231 file names, folded
subjects) are imported into text that a palmtop reads in its code page:
the store's subject, addresses, attachment names and text are what Python
decodes, converted into code page 437 (characters that it lacks as a close
ASCII form or "?"). HTML is rendered as text.

Usage: test_receive_decode.py <path of the brantok binary>
"""
import codecs
import os
import unicodedata
import subprocess
import sys
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import brantok_case  # noqa: E402
import test_receive as tr  # noqa: E402  (its helpers: the store, the mailbox, the message file)

BIN = brantok_case.BINARY
MARKER = b"\x01\x01\x01\x01\n"

# What the import writes for characters that code page 437 lacks.
CLOSE = {"\u201c": '"', "\u201d": '"', "\u2018": "'", "\u2019": "'", "\u2013": "-", "\u2014": "-",
         "\u2026": "...", "\u20ac": "EUR", "\u0153": "oe", "\u2122": "(TM)", "\u0141": "L"}


def close_char(c):
    if c in CLOSE:
        return CLOSE[c]
    base = unicodedata.normalize("NFKD", c)[:1]  # a Latin letter without its mark
    return base if base and base < "\x80" and base.isalpha() else "?"


def close_form(err):
    return "".join(close_char(c) for c in err.object[err.start:err.end]), err.end


codecs.register_error("close437", close_form)


def cp437(text):
    return text.encode("cp437", "close437")


def newsletter():
    m = EmailMessage()
    m["Subject"] = ("Caf\u00e9 news \u2013 \u201cR\u00e9sum\u00e9\u201d tips for the week ahead, "
                    "with a subject long enough to be folded \u2713")
    m["From"] = "Zo\u00eb M\u00fcller <zoe@example.org>"
    m["To"] = "pat@example.org"
    m["Date"] = "Tue, 03 Jun 2014 08:44:38 -0400"
    m.set_content("Gr\u00fc\u00dfe aus K\u00f6ln!\nThe \u201cquoted\u201d text \u2014 with a dash\u2026 "
                  "and a long line " + "\u00e9" * 80 + "\nPrices in \u20ac, na\u00efve, \u00c0 la carte\n",
                  charset="utf-8", cte="quoted-printable")
    return m


def base64_utf8():
    m = EmailMessage()
    m["Subject"] = "=?UTF-8?B?w5xiZXJzaWNodA==?= and =?iso-8859-1?q?Gr=FC=DFe?="
    m["From"] = '"=?utf-8?q?Jos=C3=A9?=" <jose@example.org>'
    m["To"] = "pat@example.org"
    m.set_content("\u00dcbersicht\n" + "Z\u00fcrich, S\u00e3o Paulo, \u0141\u00f3d\u017a\n" * 40,
                  charset="utf-8", cte="base64")
    return m


def latin1_parts():
    m = EmailMessage()
    m["Subject"] = "Mixed parts"
    m["From"] = "a@example.org"
    m["To"] = "pat@example.org"
    m.set_content("caf\u00e9 cr\u00e8me br\u00fbl\u00e9e = sweet\n" * 3, charset="iso-8859-1",
                  cte="quoted-printable")
    m.add_attachment("second part in UTF-8: \u00e5ngstr\u00f6m \u2122\n", subtype="plain", cte="base64",
                     disposition="inline")
    m.add_attachment(b"\x00\x01binary", maintype="application", subtype="octet-stream",
                     filename="Pr\u00fcfbericht \u2013 Qualit\u00e4tssicherung und Dokumentation der Ergebnisse.pdf")
    m.add_attachment("<p>caf\u00e9</p>\n", subtype="html", cte="base64", disposition="inline")
    return m


def alternative():
    m = EmailMessage()
    m["Subject"] = "Alternative"
    m["From"] = "b@example.org"
    m["To"] = "pat@example.org"
    m.set_content("plain \u00e9l\u00e8ve = student\n", cte="quoted-printable")
    m.add_alternative("<p>\u00e9l\u00e8ve = student</p>\n", subtype="html", cte="quoted-printable")
    return m


def html_only():
    m = EmailMessage()
    m["Subject"] = "Only HTML"
    m["From"] = "c@example.org"
    m["To"] = "pat@example.org"
    m.set_content("<p>caf\u00e9 = coffee</p>\n", subtype="html", cte="quoted-printable")
    return m


def text_parts(msg):
    return [p for p in msg.walk() if p.get_content_type() == "text/plain"]


def content(part):
    """The text of a text part as Python decodes it."""
    return part.get_payload(decode=True).decode(part.get_content_charset() or "ascii")


def import_all(root, msgs, decode):
    """The messages (Message objects, or their bytes as they stand) imported
    in a new store at `root`, with decode=`decode`: (bytes, parsed) of each
    message file."""
    spool, cc = tr.make_store(root)
    with open(os.path.join(root, "brantok.cfg"), "a") as f:
        f.write("decode=%d\ncodepage=437\n" % decode)
    with open(spool + "incoming.mai", "wb") as f:
        for m in msgs:
            data = (m if isinstance(m, bytes) else m.as_bytes()).replace(b"\r\n", b"\n")
            f.write(MARKER + data + (b"" if data.endswith(b"\n") else b"\n") + MARKER)
    r = subprocess.run([BIN, "recvmail"], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise AssertionError("decode=%d status %d: %r" % (decode, r.returncode, r.stdout + r.stderr))
    files = []
    for n in range(1, len(msgs) + 1):
        with open(cc + "%08X.msg" % n, "rb") as f:
            data = f.read()
        files.append((data, tr.read_message_file(data)))
    return files




class ReceiveDecodeTest(brantok_case.Case):
    """decode=1: the texts of today's mail in the palmtop's code page."""

    def test_decoded_texts(self):
        builders = [newsletter, base64_utf8, latin1_parts, alternative, html_only]
        msgs = [b() for b in builders]
        decoded = import_all(os.path.join(self.tmp, "decoded"), msgs, 1)
        plain = import_all(os.path.join(self.tmp, "plain"), msgs, 0)
        for msg, build, (raw, mf), (raw0, mf0) in zip(msgs, builders, decoded, plain):
            name = build.__name__
            subject = str(msg["Subject"])
            self.check(name + " subject", mf["subject"].encode("latin-1") == cp437(subject),
                          repr((mf["subject"], cp437(subject))))
            sender = str(msg["From"])
            got_from = [a for c, a in mf["addresses"] if c == 34]
            self.check(name + " sender", got_from and got_from[0].encode("latin-1") == cp437(sender),
                          repr((got_from, cp437(sender))))
            body = mf["body"]
            self.check(name + " text ends with 0x00", body.endswith(b"\0"))
            for part in text_parts(msg):
                want = cp437(content(part)).replace(b"\n", b"\r\n")
                self.check(name + " text part decoded", want in body, repr((want[:80], body[:400])))
            if not msg.is_multipart():
                self.check(name + " whole text", name == "html_only" or body == cp437(content(msg)).replace(
                    b"\n", b"\r\n") + b"\0", repr(body[:200]))
            for part in msg.walk():
                if part.get_filename():
                    want = cp437(part.get_filename())
                    descs = [d.encode("latin-1") for d, _ in mf["attachments"]]
                    self.check(name + " file name", want in descs, repr((want, descs)))
        # HTML is rendered as text: the html-only message shows no markup, the
        # HTML copy of the alternative is left out, and the mixed message's
        # parts (text/plain and text/html in base64) join the text, so that only
        # its PDF stays an attachment
        self.check("html only rendered", b"<p>" not in decoded[4][1]["body"], repr(decoded[4][1]["body"][:200]))
        self.check("html alternative left out", b"<p>" not in decoded[3][1]["body"] and b"=C3" not in decoded[3][1]["body"],
                      repr(decoded[3][1]["body"]))
        self.check("html part rendered", len(decoded[2][1]["attachments"]) == 1, repr(decoded[2][1]["attachments"]))


if __name__ == "__main__":
    sys.exit(brantok_case.main())
