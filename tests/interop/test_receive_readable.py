#!/usr/bin/env python3
"""With decode=1, the store holds the message a person reads, as Python's
email package reads the same message: the text of get_body() (the plain
text, converted into code page 437) is in the stored text, and every part
of iter_attachments() that is not text shown inline is a stored attachment
of exactly its bytes, under its file name (an unnamed one under a name from
its media type). An attached message is shown inline after the forwarded-
message line with its From, Date and Subject and its own text, and its
attachments are stored too. HTML offered alone is rendered without markup.

Usage: test_receive_readable.py <path of the brantok binary>
"""
import os
import random
import sys
from email import message_from_bytes, policy
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support")]
import brantok_case  # noqa: E402
import test_receive as tr  # noqa: E402  (the attachment description)
from test_receive_decode import cp437, import_all  # noqa: E402  (code page 437, the import of a mailbox)

FORWARDED = b"---------- Forwarded message ----------\r\n"
# The name an unnamed part is stored under.
UNNAMED = {"image/png": "image.png", "application/pgp-signature": "signature.asc"}
rnd = random.Random(2014)


def headed(m, subject, sender="Zo\u00eb M\u00fcller <zoe@example.org>"):
    m["Subject"] = subject
    m["From"] = sender
    m["To"] = "pat@example.org"
    m["Date"] = "Tue, 03 Jun 2014 08:44:38 -0400"
    return m


def alternative():
    m = headed(EmailMessage(), "Lunch on Friday")
    m.set_content("Shall we meet at the caf\u00e9 at noon?\n\n-- \nZo\u00eb\n")
    m.add_alternative("<html><body><p>Shall we meet at the <b>caf\u00e9</b> at noon?</p>"
                      "<p>-- <br>Zo\u00eb</p></body></html>\n", subtype="html")
    return m


def html_only():
    m = headed(EmailMessage(), "Newsletter")
    m.set_content("<html><head><style>p {color: red}</style></head><body>"
                  "<p>Read <a href=\"https://example.org/agenda\">the agenda</a> first.</p>"
                  "<ul><li>Coffee &amp; tea</li><li>Minutes</li></ul></body></html>\n",
                  subtype="html", cte="quoted-printable")
    return m


def mixed():
    m = headed(EmailMessage(), "The report")
    m.set_content("The report and the chart are attached.\n")
    m.add_attachment(b"%PDF-1.4\n" + rnd.randbytes(3000), maintype="application", subtype="pdf",
                     filename="Quarterly report.pdf")
    # a picture as mail programs put it inline: no file name, a Content-ID
    m.add_attachment(b"\x89PNG\r\n\x1a\n" + rnd.randbytes(500), maintype="image", subtype="png",
                     disposition="inline", cid="<chart@example.org>")
    return m


def signed():
    m = headed(EmailMessage(), "Signed release notes")
    m.set_content("Version 2.1 is out.\nThe checksums are below.\n")
    m.make_mixed()
    m.set_type("multipart/signed")
    m.set_param("protocol", "application/pgp-signature")
    m.set_param("micalg", "pgp-sha256")
    sig = EmailMessage()
    sig.set_content(b"-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEE\n=AbCd\n-----END PGP SIGNATURE-----\n",
                    maintype="application", subtype="pgp-signature", cte="7bit")
    sig["Content-Description"] = "OpenPGP digital signature"
    m.attach(sig)
    return m


def forwarded():
    inner = headed(EmailMessage(), "R\u00e9sum\u00e9 for the post", "Jos\u00e9 <jose@example.net>")
    inner.set_content("Please find my r\u00e9sum\u00e9 attached.\n")
    inner.add_attachment(b"%PDF-1.3\n" + rnd.randbytes(2000), maintype="application", subtype="pdf",
                         filename="cv.pdf")
    m = headed(EmailMessage(), "Fwd: R\u00e9sum\u00e9 for the post")
    m.set_content("Look at this one.\n")
    m.add_attachment(inner, filename="R\u00e9sum\u00e9 for the post.eml")  # as mail programs forward one
    return m


def latin1_8bit():
    m = headed(EmailMessage(), "Gr\u00fc\u00dfe")
    m.set_content("Gr\u00fc\u00dfe aus K\u00f6ln, J\u00f6rg!\nDas Men\u00fc: Cr\u00e8me br\u00fbl\u00e9e.\n",
                  charset="iso-8859-1", cte="8bit")
    return m


def utf8_qp():
    m = headed(EmailMessage(), "\u201cQuoted\u201d \u2013 printable")
    m.set_content("Prices in \u20ac \u2014 na\u00efve \u201cquotes\u201d\u2026\n"
                  "A long line " + "\u00e9t\u00e9 " * 30 + "to be folded.\n",
                  charset="utf-8", cte="quoted-printable")
    return m


CASES = [alternative, html_only, mixed, signed, forwarded, latin1_8bit, utf8_qp]


def shown_inline(part):
    """A part that Python offers as an attachment but that is read in the text."""
    return (part.get_content_type() in ("text/plain", "text/html") and not part.is_attachment()
            and part.get_filename() is None)


def crlf(text):
    return cp437(text).replace(b"\n", b"\r\n")


def hold(case, name, msg, body, start, stored):
    """Holds the stored text (from `start` on) and attachments against the
    message as Python reads it; gives the attachments it accounts for."""
    plain = msg.get_body(preferencelist=("plain",))
    if plain is not None:
        want = crlf(plain.get_content())
        case.check(name + " text", body.find(want, start) >= 0, repr((want[:80], body[start:start + 400])))
    accounted = 0
    for k, part in enumerate(msg.iter_attachments()):
        what = "%s attachment %d (%s)" % (name, k, part.get_content_type())
        if part.get_content_type() == "message/rfc822":
            inner = part.get_content()
            at = body.find(FORWARDED, start)
            case.check(what + " forwarded line", at >= 0, repr(body[start:start + 400]))
            for field in ("From", "Date", "Subject"):
                line = field.encode() + b": " + cp437(str(inner[field])) + b"\r\n"
                case.check(what + " " + field, at >= 0 and body.find(line, at) >= 0, repr((line, body[at:at + 200])))
            accounted += hold(case, what, inner, body, max(at, 0), stored)
            continue
        if shown_inline(part):
            continue
        data = part.get_content()
        if not isinstance(data, bytes):  # a named text part: its bytes as they were sent
            data = part.get_payload(decode=True)
        filename = part.get_filename()
        desc = tr.description(filename) if filename else UNNAMED.get(part.get_content_type())
        found = [d for d, b in stored if b == data]
        case.check(what + " bytes", found, "%d bytes; stored %r" % (len(data), [(d, len(b)) for d, b in stored]))
        if desc is not None:
            case.check(what + " description", cp437(desc).decode("latin-1") in found, repr((desc, found)))
        accounted += 1
    return accounted




class ReceiveReadableTest(brantok_case.Case):
    """decode=1 against get_body() and iter_attachments() of the same messages."""

    def test_text_and_attachments_as_python_reads_them(self):
        msgs = [message_from_bytes(build().as_bytes(), policy=policy.default) for build in CASES]
        bodies = {}
        for build, msg, (raw, mf) in zip(CASES, msgs, import_all(self.tmp, msgs, 1)):
            name = build.__name__
            body = bodies[name] = mf["body"]
            stored = []
            for desc, path in mf["attachments"]:
                with open(path, "rb") as f:
                    stored.append((desc, f.read()))
            accounted = hold(self, name, msg, body, 0, stored)
            self.check(name + " attachment count", len(stored) == accounted, repr([d for d, _ in stored]))
            for markup in (b"<p>", b"<html", b"Content-Type:", b"--==="):
                self.check(name + " no markup or part header", markup not in body, repr((markup, body[:400])))
        # HTML offered alone: rendered, its link with its URL and its list as
        # items, its style left out
        body = bodies["html_only"]
        for want in (b"Read the agenda <https://example.org/agenda> first.", b"* Coffee & tea\r\n", b"* Minutes"):
            self.check("html only rendered", want in body, repr((want, body)))
        self.check("html only style left out", b"color" not in body, repr(body))


if __name__ == "__main__":
    sys.exit(brantok_case.main())
