#!/usr/bin/env python3
"""Spool mailboxes written by Python's mailbox.MMDF, with messages built by
its email package, are imported by brantok: every attachment file holds
exactly the bytes that were attached, and the subject, the addresses and
the text come out as cc:Mail's message file format has them.

Usage: test_receive.py <path of the brantok binary>
"""
import email
import mailbox
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import ccmail_store  # noqa: E402

BIN = brantok_case.BINARY
MARKER = b"\x01\x01\x01\x01\n"
EIGHT_BIT = "caf\xe9 cr\xe8me br\xfbl\xe9e\n\xff\x80 end\n"


def make_store(root):
    spool = os.path.join(root, "spool") + "/"
    cc = os.path.join(root, "cc") + "/"
    os.makedirs(spool)
    os.makedirs(cc)
    with open(cc + "inbox.ccm", "wb") as f:
        f.write(ccmail_store.message_index(0, []))
    with open(cc + "inbox.fld", "wb") as f:
        f.write(ccmail_store.folder_list([]))
    with open(os.path.join(root, "brantok.cfg"), "w") as f:
        f.write("spooldir=%s\nccPath=%s\nfrom=me@example.org\n" % (spool, cc))
    return spool, cc


def write_mmdf(path, messages):
    box = mailbox.MMDF(path)
    box.lock()
    for m in messages:
        box.add(m)
    box.flush()
    box.unlock()
    box.close()


# the message files are read with the store module's reader
read_message_file = ccmail_store.read_message_file


def base64_parts(msg):
    """The base64 parts of a message in the order of its text, each with the
    description the import gives it: the file name Python finds (the
    disposition's filename, else the type's name), the part after its last
    "/" or "\\", without control characters; else default."""
    parts = []
    for part in msg.walk():
        if part is msg or part.is_multipart():
            continue
        if str(part.get("Content-Transfer-Encoding", "")).lower() != "base64":
            continue
        desc = description(part.get_filename())
        parts.append((desc, part.get_payload(decode=True)))
    return parts


def description(name):
    if name is None:
        return "default"
    name = re.split(r"[/\\]", name)[-1]
    name = "".join(c for c in name if ord(c) >= 0x20 and ord(c) != 0x7F)
    return name or "default"


# A line that begins a header field: a name of printable characters, a colon.
FIELD = re.compile(r"[\x21-\x39\x3b-\x7e]+:")


def header_lines(msg_text):
    """The header of a message as the import reads it: its lines up to the
    blank line, or up to the first line that is no field, no continuation
    and not blank (a leading "From " line counts as header)."""
    out = []
    for n, line in enumerate(msg_text.split("\n")):
        if line.strip() == "":
            break
        if not (FIELD.match(line) or line[:1] in (" ", "\t") or (n == 0 and line.startswith("From "))):
            break
        out.append(line)
    return out


def unfolded(msg_text, field):
    """A header field as the import captures it: unfolded, each
    continuation line trimmed and joined to the text with one blank."""
    out = None
    for line in header_lines(msg_text):
        if out is not None and line[:1] in (" ", "\t"):
            out += (" " if out else "") + line.strip()
            continue
        if out is not None:
            break
        if line.lower().startswith(field.lower() + ":"):
            out = line[len(field) + 1:].strip()
    return out


def message_texts(path):
    """The messages of an MMDF mailbox as it was written (before any change
    of its line ends), between their marker lines."""
    with open(path, "rb") as f:
        pieces = f.read().split(MARKER)
    return [p.decode("latin-1") for p in pieces[1::2]]


def run_import(root):
    r = subprocess.run([BIN, "recvmail"], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode, r.stdout.decode("latin-1")


def build_messages():
    rnd = random.Random(1996)
    msgs = []

    # 1: attachments of 0, 1, 2, 3, 57 bytes and a few MB, and 8-bit text
    m = MIMEMultipart()
    m["From"] = "Alice Example <alice@example.org>"
    m["To"] = 'bob@example.org, "Doe, Carol" <carol@example.org>'
    m["Cc"] = "dave@example.org"
    m["Subject"] = "Attachments of every length"
    m["Date"] = "Fri, 15 Mar 1996 14:30:05 +0000"
    text = EmailMessage()
    text.set_content(EIGHT_BIT, charset="latin-1", cte="8bit")
    m.attach(text)
    for size in (0, 1, 2, 3, 57, 3 * 1024 * 1024 + 7):
        a = MIMEApplication(rnd.randbytes(size))
        a.add_header("Content-Disposition", "attachment", filename="f%d.bin" % size)
        m.attach(a)
    msgs.append(m)

    # 2: nested multiparts; a name that comes before the encoding line
    m = MIMEMultipart("mixed")
    m["From"] = "eve@example.org"
    m["To"] = "frank@example.org"
    m["Subject"] = "Nested parts, and a subject\n folded onto a second line"
    m["Date"] = "Fri, 15 Mar 1996 14:30:05 +0000"
    alt = MIMEMultipart("alternative")
    alt.attach(MIMEText("plain text\n" + "x" * 1500 + "\n", "plain", "us-ascii"))
    alt.attach(MIMEText("<p>html</p>\n", "html", "utf-8"))  # base64 in utf-8
    m.attach(alt)
    inner = MIMEMultipart("mixed")
    a = MIMEApplication(b"inner attachment bytes\x00\x01\xfe\xff")
    a.add_header("Content-Disposition", "attachment", filename="inner.dat")
    inner.attach(a)
    inner.attach(MIMEText("inner text\n", "plain", "us-ascii"))
    m.attach(inner)
    m.attach(MIMEApplication(b"named before", Name="before.bin"))
    msgs.append(m)

    # 3: the modern API, whose attachments name the file before the
    # encoding line
    m = EmailMessage()
    m["From"] = "Grace <grace@example.org>"
    m["To"] = "heidi@example.org"
    m["Subject"] = "Modern"
    m["Date"] = "Fri, 15 Mar 1996 14:30:05 +0000"
    m.set_content("hello\n")
    m.add_attachment(rnd.randbytes(1000), maintype="application", subtype="octet-stream",
                     filename="modern.bin")
    msgs.append(m)

    # 4: a header that runs into the text without a blank line (written as
    # it stands: Python's generator would put the blank line in)
    msgs.append("From: ivan@example.org\nTo: judy@example.org\nSubject: No blank line\n"
                "Date: Fri, 15 Mar 1996 14:30:05 +0000\nthis line begins the text\nCc: not@example.org\n")
    return msgs


def split_addresses(text):
    """Commas outside double and single quotes separate addresses."""
    out, piece, dq, sq = [], "", False, False
    for c in text:
        if c == '"':
            dq = not dq
        if c == "'":
            sq = not sq
        if c == "," and not dq and not sq:
            out.append(piece)
            piece = ""
        else:
            piece += c
    out.append(piece)
    return [p for p in out if p.strip()]


class ReceiveTest(brantok_case.Case):
    """Mailboxes that Python's email package writes, imported and read back from the store."""

    def test_lf_and_crlf_mailboxes(self):
        msgs = build_messages()
        results = {}
        for crlf in (False, True):
            with tempfile.TemporaryDirectory() as root:
                spool, cc = make_store(root)
                box = spool + "incoming.mai"
                write_mmdf(box, msgs)
                texts = message_texts(box)
                self.check("mailbox holds every message", len(texts) == len(msgs))
                if crlf:
                    with open(box, "rb") as f:
                        data = f.read()
                    with open(box, "wb") as f:
                        f.write(data.replace(b"\n", b"\r\n"))
                status, out = run_import(root)
                tag = "crlf" if crlf else "lf"
                self.check(tag + " status", status == 0, out)
                self.check(tag + " count", "Threaded %d incoming email messages." % len(msgs) in out, out)
                got = []
                for n, msg in enumerate(msgs, 1):
                    if isinstance(msg, str):
                        msg = email.message_from_string(msg)
                    with open(cc + "%08X.msg" % n, "rb") as f:
                        mf = read_message_file(f.read())
                    text = texts[n - 1]
                    name = "%s message %d" % (tag, n)
                    self.check(name + " subject", mf["subject"] == unfolded(text, "Subject"),
                               repr((mf["subject"], unfolded(text, "Subject"))))
                    want = [(34, unfolded(text, "From"))]
                    want += [(97, a.strip()) for a in split_addresses(unfolded(text, "To"))]
                    if msg["Cc"]:
                        want += [(10, a.strip()) for a in split_addresses(unfolded(text, "Cc"))]
                    self.check(name + " addresses", mf["addresses"] == want, repr((mf["addresses"], want)))
                    self.check(name + " header count", mf["header"] == len(want))
                    parts = base64_parts(msg)
                    self.check(name + " attachment count", len(mf["attachments"]) == len(parts) and
                               mf["attach"] == 1 + len(parts), repr(mf["attachments"]))
                    for k, ((desc, path), (want_desc, data)) in enumerate(zip(mf["attachments"], parts)):
                        with open(path, "rb") as f:
                            bytes_ = f.read()
                        self.check("%s attachment %d bytes" % (name, k), bytes_ == data,
                                   "%d bytes, want %d" % (len(bytes_), len(data)))
                        self.check("%s attachment %d description" % (name, k), desc == want_desc,
                                   repr((desc, want_desc)))
                    got.append((mf["subject"], mf["addresses"],
                                [d for d, _ in mf["attachments"]],
                                mf["body"].replace(cc.encode(), b"<cc>")))
                results[tag] = got
                body1, body2 = got[0][3], got[1][3]
                self.check(tag + " folded subject", got[1][0] == "Nested parts, and a subject folded onto a second line",
                           repr(got[1][0]))
                self.check(tag + " 8-bit text", EIGHT_BIT.replace("\n", "\r\n").encode("latin-1") in body1)
                self.check(tag + " 1500-character line", b"\r\n" + b"x" * 1500 + b"\r\n" in body2)
                self.check(tag + " text after a header without its blank line",
                           got[3][3].startswith(b"this line begins the text\r\nCc: not@example.org\r\n"), repr(got[3][3]))
                self.check(tag + " text ends with 0x00", body1.endswith(b"\0") and body2.endswith(b"\0"))
                leftover = [f for f in os.listdir(cc) if f.upper().endswith(".TMP")]
                self.check(tag + " no temporary files", not leftover, repr(leftover))
        self.check("LF and CR LF mailboxes give the same messages", results["lf"] == results["crlf"])


if __name__ == "__main__":
    sys.exit(brantok_case.main())
