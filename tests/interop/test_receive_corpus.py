#!/usr/bin/env python3
"""With decode=1, every message of Python's own email test corpus
(test/test_email/data of the running python3, broken mail among it) is
imported as Python's email package reads it: the structure that Python
finds, each text part's text (converted into code page 437) in the stored
text in its order, HTML rendered, an attached message shown inline, and
every other part a stored attachment of exactly its bytes. Which parts are
text is the import's rule: inline text/plain without a file name, or with
Content-Disposition: inline.

Where Python gives up on a message and the import reads more of it, the
message is named below with what the import reads instead.

Skips when the corpus is not installed (Debian: libpython3.X-testsuite).

Usage: test_receive_corpus.py <path of the brantok binary>
"""
import glob
import os
import re
import sys
import unittest
from email import message_from_bytes, policy
from email.header import decode_header, make_header

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import brantok_case  # noqa: E402
import test_receive as tr  # noqa: E402  (the attachment description)
from test_receive_decode import cp437, import_all  # noqa: E402  (code page 437, the import of a mailbox)

FORWARDED = b"---------- Forwarded message ----------\r\n"
# Parts whose bytes are read as text, as the import reads them.
TEXT = ("text/plain", "text/rfc822-headers")

# Messages that Python reads with less than the import, and what the
# import reads of them instead (text that must be there, text that must
# not, the descriptions of the attachments).
BETTER = {
    # the inner multipart/alternative has the outer boundary: Python ends
    # it at its first line and loses the GIF after its end
    "msg_15.txt": ([b"Some removed test."], [b"Some removed HTML", b"MS_Mac_OE"], ["xx.gif"]),
    # the same: Python keeps two of the six parts
    "msg_39.txt": ([b"It's never too late"], [b"=_aaaaaaaaaa"],
                   ["part4.bin", "part5.bin", "part7.bin", "part8.bin", "part10.bin", "part11.bin"]),
    # message/external-body: Python reads the phantom headers as a message
    # and shows nothing of it; the import attaches each as it stands
    "msg_36.txt": ([b"Blah blah blah"], [b"NextPart", b"OtherAccess"], ["part4.bin", "draft-ietf-mboned-mix-00.txt"]),
}


def corpus():
    try:
        import test.test_email
    except ImportError:
        return None
    data = os.path.join(os.path.dirname(test.test_email.__file__), "data")
    names = sorted(glob.glob(os.path.join(data, "msg_*.txt")))
    return names or None


def text_of(part):
    payload = part.get_payload(decode=True) or b""
    try:
        return payload.decode(part.get_content_charset() or "us-ascii")
    except (LookupError, UnicodeDecodeError):
        return payload.decode("cp1252", "replace")


def is_text(part):
    disposition = part.get_content_disposition()
    return disposition == "inline" or (disposition != "attachment" and part.get_filename() is None)


def reading(part, out):
    """What a reader shows of `part`, in order: ("text", str), ("html", str),
    ("forwarded", message) and ("attachment", bytes, file name)."""
    ctype = part.get_content_type()
    if ctype == "message/rfc822":
        inner = part.get_payload(0)
        out.append(("forwarded", inner))
        reading(inner, out)
    elif ctype == "message/delivery-status":
        for block in part.get_payload():
            out.extend(("text", "%s: %s" % (k, v)) for k, v in block.items())
    elif part.is_multipart():
        kids = part.get_payload()
        if ctype == "multipart/alternative":
            plain = [k for k in kids if k.get_content_type() in TEXT and is_text(k)]
            html = [k for k in kids if k.get_content_type() == "text/html"]
            other = [k for k in kids if k.get_content_type() not in TEXT + ("text/html",)]
            kids = plain[:1] + other if plain else html[:1] + other
        for k in kids:
            reading(k, out)
    elif part.get_content_maintype() == "multipart":
        out.append(("text", part.get_payload()))  # Python found no parts in it: its text
    elif ctype in TEXT and is_text(part):
        out.append(("text", text_of(part)))
    elif ctype == "text/html" and part.get_content_disposition() != "attachment":
        out.append(("html", text_of(part)))
    else:
        out.append(("attachment", part.get_payload(decode=True) or b"", part.get_filename()))
    return out


def raw_field(msg, name):
    """A header field as it stands, comments kept, encoded words decoded."""
    for k, v in msg.raw_items():
        if k.lower() == name.lower():
            return " ".join(str(make_header(decode_header(v))).split())
    return ""


def lines_of(text):
    """Text as the store holds it, each line without blanks at its end (a
    quoted-printable line loses them)."""
    return b"\r\n".join(line.rstrip(b" \t") for line in cp437(text).rstrip(b"\n").split(b"\n"))


def words(data):
    return b" ".join(data.split())


class ReceiveCorpusTest(brantok_case.Case):
    """decode=1 over Python's email test corpus, against Python's reading."""

    def test_every_message_reads_as_python_reads_it(self):
        names = corpus()
        if not names:
            raise unittest.SkipTest("Python's email test corpus (test/test_email/data) is not installed")
        raws = []
        for n in names:
            with open(n, "rb") as f:
                raws.append(f.read())
        # as the mailbox holds them, with LF line ends
        msgs = [message_from_bytes(r.replace(b"\r\n", b"\n"), policy=policy.default) for r in raws]
        for name, msg, (_, mf) in zip(names, msgs, import_all(self.tmp, raws, 1)):
            name = os.path.basename(name)
            body = mf["body"]
            stored = []
            for desc, path in mf["attachments"]:
                with open(path, "rb") as f:
                    stored.append((desc, f.read()))
            body_lines = b"\r\n".join(line.rstrip(b" \t") for line in body.split(b"\r\n"))
            self.check(name + " subject", words(mf["subject"].encode("latin-1")) == words(cp437(str(msg["Subject"] or ""))),
                       repr((mf["subject"], str(msg["Subject"]))))
            if name in BETTER:
                present, absent, descs = BETTER[name]
                for want in present:
                    self.check(name + " text", want in body, repr((want, body[:400])))
                for other in absent:
                    self.check(name + " no scaffolding", other not in body, repr((other, body[:400])))
                self.check(name + " attachments", [d for d, _ in stored] == descs, repr([d for d, _ in stored]))
                continue
            at, flat = 0, words(body)
            attachments = []
            for item in reading(msg, []):
                kind = item[0]
                if kind == "text":
                    want = lines_of(item[1])
                    found = body_lines.find(want, at)
                    self.check(name + " text", found >= 0, repr((want[:120], body_lines[at:at + 400])))
                    at = found + len(want) if found >= 0 else at
                elif kind == "html":
                    want = words(cp437(re.sub(r"<[^>]*>", " ", item[1])))
                    self.check(name + " html rendered", want in flat, repr((want[:120], flat[:400])))
                elif kind == "forwarded":
                    found = body.find(FORWARDED, at)
                    self.check(name + " forwarded", found >= 0, repr(body[at:at + 400]))
                    inner = item[1]
                    for field in ("From", "Date", "Subject"):
                        line = field.encode() + b": " + cp437(raw_field(inner, field)) + b"\r\n"
                        self.check(name + " forwarded " + field, body.find(line, found) >= 0, repr((line, body[found:found + 300])))
                    at = max(found, at)
                else:
                    attachments.append(item[1:])
            self.check(name + " attachment count", len(stored) == len(attachments),
                       repr(([d for d, _ in stored], [f for _, f in attachments])))
            for data, filename in attachments:
                found = [d for d, b in stored if b == data]
                self.check(name + " attachment bytes", found, "%d bytes; stored %r" % (len(data), [(d, len(b)) for d, b in stored]))
                if filename:
                    self.check(name + " attachment description", tr.description(filename) in found, repr((filename, found)))


if __name__ == "__main__":
    sys.exit(brantok_case.main())
