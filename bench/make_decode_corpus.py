#!/usr/bin/env python3
"""The corpus of the decode=1 cases: spool mailboxes of today's mail in a
realistic mix, each in a case directory with an empty store, built with the
case and store builders of make_corpus.py.

    make_decode_corpus.py DIR [--scale full|small|tiny] [--big]

Cases (sizes at --scale full; small is a tenth, tiny a smoke run):

  recv-decode       recvmail decode=1 of 50,000 messages
  recv-decode0      the same mailbox (a link to it) with decode=0, the
                    import that decode=1 is measured against
  mem-decode-1m     the same mix, 1 MB
  mem-decode-1g     the same mix, 1 GB (only with --big)

The mix, message by message drawn from a fixed seed:

  plain       28 %  text/plain, us-ascii, 7bit
  alternative 24 %  multipart/alternative: text/plain and a quoted-printable
                    UTF-8 text/html copy
  html        10 %  text/html only (UTF-8, quoted-printable or 7bit): links,
                    a list, a table, a style sheet
  forwarded    5 %  multipart/mixed: a text and a message/rfc822 that holds
                    a text and a base64 PDF
  attachment  10 %  multipart/mixed: a text (sometimes itself a
                    multipart/alternative) and one or two base64 files, PNG
                    and PDF
  latin1       9 %  text/plain in ISO-8859-1, 8-bit bytes, with "8bit" or no
                    transfer encoding at all
  qp-utf8      8 %  text/plain in UTF-8, quoted-printable
  signed       6 %  multipart/signed: a text/plain and an
                    application/pgp-signature (7bit)

The manifest lists the sha256 of every attachment that a mail reader shows
(Python's iter_attachments(), a forwarded message's own attachments
included): the files, and the signatures as their part holds them (LF line
ends, without the line end that belongs to the closing boundary). The HTML
alternative and the texts are not attachments.
"""

import argparse
import base64
import email.utils
import hashlib
import os
import quopri
import random
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_corpus  # noqa: E402
from make_corpus import FIRST, LAST, MARKER, WORDS, Mailbox, new_case, recv_entry, rfc822_date, text_lines  # noqa: E402

MESSAGES = {"full": 50_000, "small": 5_000, "tiny": 120}
MEM_CASES = {"mem-decode-1m": 1_000_000, "mem-decode-1g": 1_000_000_000}
ARGS = ["decode=1"]
# kinds whose first text part stands in the message file as the mailbox has
# it, so that decode=0 keeps the probe's words as they are: no
# quoted-printable (a soft line break may cut a word) and no HTML
RAW_TEXT = {"plain", "latin1", "signed", "attachment"}

MIX = [("plain", 28), ("alternative", 24), ("html", 10), ("forwarded", 5), ("attachment", 10),
       ("latin1", 9), ("qp-utf8", 8), ("signed", 6)]

LATIN1_WORDS = ["Gr\u00fc\u00dfe", "caf\u00e9", "M\u00fcller", "na\u00efve", "\u00c5ngstr\u00f6m",
                "Stra\u00dfe", "K\u00f6ln", "se\u00f1or", "d\u00e9j\u00e0", "\u00e9t\u00e9", "fa\u00e7ade",
                "\u00bd", "\u00a3 12", "50 \u00b0C"]
UTF8_WORDS = LATIN1_WORDS + ["\u201cquoted\u201d", "\u2014", "\u20ac 40", "Zo\u00eb", "\u0141\u00f3d\u017a",
                             "\u2026", "\u2018single\u2019", "\u041f\u0440\u0438\u0432\u0435\u0442"]


def sprinkle(rng, lines, words, share=0.3):
    """Lines with a word outside ASCII put into some of them."""
    out = []
    for line in lines:
        if rng.random() < share:
            parts = line.split(" ")
            parts.insert(rng.randrange(len(parts) + 1), rng.choice(words))
            line = " ".join(parts)
        out.append(line)
    return out


def person(rng):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    return '"%s %s" <%s.%s@example.com>' % (first, last, first.lower(), last.lower())


def head(rng, number, subject, date=None):
    date = date or rfc822_date(rng)
    return [
        "Received: from mx%d.example.net by pop.example.org; %s" % (number % 7, date),
        "Date: %s" % date,
        "From: %s" % person(rng),
        "To: Pat Palmtop <pat@example.org>",
        "Subject: %s" % subject,
        "Message-ID: <%d.%08x@example.com>" % (number, rng.getrandbits(32)),
        "MIME-Version: 1.0",
    ]


def subject(rng, number):
    words = "%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS))
    if rng.random() < 0.15:
        return "=?UTF-8?Q?%s_=E2=80=93_Gr=C3=BC=C3=9Fe?= %d" % (words.replace(" ", "_"), number)
    if rng.random() < 0.1:
        return "=?ISO-8859-1?Q?Caf=E9_%s?= %d" % (words.replace(" ", "_"), number)
    return "%s, number %d" % (words, number)


def boundary(rng, number):
    return "=_b%06d_%08x" % (number, rng.getrandbits(32))


def qp(text):
    """Quoted-printable of UTF-8 text with LF line ends."""
    return quopri.encodestring(text.encode("utf-8")).decode("ascii")


def html_document(rng, paragraphs, rich):
    """An HTML mail as mailers write it: a head with a style sheet, paragraphs,
    and when rich, links, a list and a table."""
    body = []
    for p in paragraphs:
        body.append("<p>%s</p>" % p.replace("&", "&amp;").replace("<", "&lt;"))
    if rich:
        body.insert(1, '<p>See <a href="https://www.example.com/%s/%d">the %s page</a> or '
                       '<a href="mailto:office@example.com">office@example.com</a>.</p>'
                    % (rng.choice(WORDS), rng.randrange(1000), rng.choice(WORDS)))
        body.append("<ul>%s</ul>" % "".join("<li>%s</li>" % " ".join(rng.choices(WORDS, k=4))
                                             for _ in range(rng.randint(2, 5))))
        rows = "".join("<tr><td>%s</td><td>%d</td><td>%.2f&nbsp;&euro;</td></tr>"
                       % (rng.choice(WORDS), rng.randint(1, 20), rng.random() * 100)
                       for _ in range(rng.randint(2, 6)))
        body.append('<table border="1"><tr><th>Item</th><th>Qty</th><th>Price</th></tr>%s</table>' % rows)
        body.append('<p><img src="cid:logo@example.com" alt="Example logo"><br>'
                    '<span style="color:#888">Sent from my desk</span></p>')
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title>\n"
            "<style>p { margin: 0 0 1em 0; } td { padding: 2px; }</style></head>\n"
            "<body>\n%s\n</body></html>\n" % (rng.choice(WORDS), "\n".join(body)))


def paragraphs(rng, count, words=None):
    out = []
    for _ in range(count):
        lines = text_lines(rng, rng.randint(2, 6))
        if words:
            lines = sprinkle(rng, lines, words)
        out.append(" ".join(lines))
    return out


def plain_body(rng, lines):
    return "\n".join(text_lines(rng, lines)) + "\n"


def base64_lines(data):
    return base64.encodebytes(data).decode("ascii")


def png_bytes(rng, size):
    return b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + rng.randbytes(max(0, size - 16))


def pdf_bytes(rng, size):
    start, end = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", b"\n%%EOF\n"
    return start + rng.randbytes(max(0, size - len(start) - len(end))) + end


def file_part(name, ctype, data):
    return ("Content-Type: %s; name=\"%s\"\nContent-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"%s\"\n\n%s" % (ctype, name, name, base64_lines(data)))


def signature(rng):
    armor = [base64_lines(rng.randbytes(48)).strip() for _ in range(6)]
    return "-----BEGIN PGP SIGNATURE-----\n\n%s\n=%s\n-----END PGP SIGNATURE-----" % (
        "\n".join(armor), base64_lines(rng.randbytes(3)).strip())


PROBE = re.compile(r"[A-Za-z]+(?: [A-Za-z]+){1,3}")


def probe(text):
    """The first run of two to four plain words of a text: the decoded text
    of the message must hold it (line breaks aside)."""
    return PROBE.search(text).group(0)


def message(rng, number, kind):
    """One message of the mix as bytes (LF line ends), the attachments a
    mail reader shows in it and the expectations of the stored message with
    decode=1 and with decode=0. With decode=0 the attachments are the base64
    parts (all but the signature, which is 7bit) and the probe is checked
    only in the texts that stay as they are; a forwarded message keeps its
    PDF as base64 lines of its text, which a long text moves into an
    attachment file of its own: neither is checked."""
    subj = subject(rng, number)
    h = head(rng, number, subj)
    data, attachments, readable = message_of_kind(rng, number, kind, h)
    shown_subject, address = None if "=?" in subj else subj, email.utils.parseaddr(h[2][6:])[1]
    expect = make_corpus.expectation(shown_subject, address, attachments, probe=probe(readable))
    kept = [] if kind == "signed" else None if kind == "forwarded" else attachments
    expect0 = make_corpus.expectation(shown_subject, address, kept,
                                      probe=probe(readable) if kind in RAW_TEXT else None)
    return data, attachments, expect, expect0


def message_of_kind(rng, number, kind, h):
    attachments = []
    if kind == "plain":
        body = plain_body(rng, rng.randint(10, 40))
        text = "\n".join(h + ["Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit",
                              "", body])
        return text.encode("ascii"), attachments, body
    if kind == "latin1":
        cte = ["Content-Transfer-Encoding: 8bit"] if rng.random() < 0.5 else []
        body = "\n".join(sprinkle(rng, text_lines(rng, rng.randint(10, 35)), LATIN1_WORDS)) + "\n"
        text = "\n".join(h + ["Content-Type: text/plain; charset=iso-8859-1"] + cte + ["", body])
        return text.encode("latin-1"), attachments, body
    if kind == "qp-utf8":
        body = "\n".join(sprinkle(rng, text_lines(rng, rng.randint(10, 35)), UTF8_WORDS)) + "\n"
        text = "\n".join(h + ["Content-Type: text/plain; charset=utf-8",
                              "Content-Transfer-Encoding: quoted-printable", "", qp(body)])
        return text.encode("ascii"), attachments, body
    if kind == "html":
        paras = paragraphs(rng, rng.randint(3, 8), UTF8_WORDS)
        doc = html_document(rng, paras, True)
        if rng.random() < 0.7:
            part = ["Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: quoted-printable",
                    "", qp(doc)]
        else:
            doc = "".join(c if ord(c) < 128 else "&#%d;" % ord(c) for c in doc)
            part = ["Content-Type: text/html; charset=us-ascii", "Content-Transfer-Encoding: 7bit", "", doc]
        return "\n".join(h + part).encode("ascii"), attachments, paras[0]
    if kind == "alternative":
        b = boundary(rng, number)
        paras = paragraphs(rng, rng.randint(2, 6), UTF8_WORDS)
        plain = "\n\n".join(paras) + "\n"
        text = "\n".join(h + ['Content-Type: multipart/alternative; boundary="%s"' % b, "",
                              "--" + b, "Content-Type: text/plain; charset=utf-8",
                              "Content-Transfer-Encoding: quoted-printable", "", qp(plain),
                              "--" + b, "Content-Type: text/html; charset=utf-8",
                              "Content-Transfer-Encoding: quoted-printable", "",
                              qp(html_document(rng, paras, rng.random() < 0.5)), "--%s--" % b, ""])
        return text.encode("ascii"), attachments, plain
    if kind == "signed":
        b = boundary(rng, number)
        sig = signature(rng)
        signed_text = plain_body(rng, rng.randint(8, 25))
        attachments.append(hashlib.sha256(sig.encode("ascii")).hexdigest())
        text = "\n".join(h + ['Content-Type: multipart/signed; micalg=pgp-sha256;',
                              '\tprotocol="application/pgp-signature"; boundary="%s"' % b, "",
                              "This is an OpenPGP/MIME signed message (RFC 4880 and 3156)",
                              "--" + b, "Content-Type: text/plain; charset=us-ascii",
                              "Content-Transfer-Encoding: 7bit", "", signed_text,
                              "--" + b, 'Content-Type: application/pgp-signature; name="signature.asc"',
                              "Content-Description: OpenPGP digital signature",
                              'Content-Disposition: attachment; filename="signature.asc"', "", sig,
                              "--%s--" % b, ""])
        return text.encode("ascii"), attachments, signed_text
    if kind == "attachment":
        b = boundary(rng, number)
        if rng.random() < 0.4:
            ib = boundary(rng, number + 1)
            paras = paragraphs(rng, rng.randint(1, 3))
            readable = paras[0]
            first = ['Content-Type: multipart/alternative; boundary="%s"' % ib, "",
                     "--" + ib, "Content-Type: text/plain; charset=us-ascii", "", "\n\n".join(paras) + "\n",
                     "--" + ib, "Content-Type: text/html; charset=utf-8",
                     "Content-Transfer-Encoding: quoted-printable", "", qp(html_document(rng, paras, False)),
                     "--%s--" % ib, ""]
        else:
            readable = plain_body(rng, rng.randint(3, 12))
            first = ["Content-Type: text/plain; charset=us-ascii", "", readable]
        parts = []
        if rng.random() < 0.6:
            data = png_bytes(rng, rng.randint(1_000, 16_000))
            parts.append(file_part("photo%d.png" % number, "image/png", data))
            attachments.append(hashlib.sha256(data).hexdigest())
        if not parts or rng.random() < 0.6:
            data = pdf_bytes(rng, rng.randint(4_000, 40_000))
            parts.append(file_part("report%d.pdf" % number, "application/pdf", data))
            attachments.append(hashlib.sha256(data).hexdigest())
        lines = h + ['Content-Type: multipart/mixed; boundary="%s"' % b, "",
                     "This is a multi-part message in MIME format.", "", "--" + b] + first
        for p in parts:
            lines += ["--" + b, p]
        lines += ["--%s--" % b, ""]
        return "\n".join(lines).encode("ascii"), attachments, readable
    if kind == "forwarded":
        b, ib = boundary(rng, number), boundary(rng, number + 1)
        inner_date = rfc822_date(rng)
        data = pdf_bytes(rng, rng.randint(4_000, 24_000))
        attachments.append(hashlib.sha256(data).hexdigest())
        inner = ["Date: %s" % inner_date, "From: %s" % person(rng), "To: %s" % person(rng),
                 "Subject: =?UTF-8?Q?Minutes_=E2=80=93_%s?=" % rng.choice(WORDS),
                 "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="%s"' % ib, "",
                 "--" + ib, "Content-Type: text/plain; charset=iso-8859-1",
                 "Content-Transfer-Encoding: quoted-printable", "",
                 quopri.encodestring("\n".join(sprinkle(rng, text_lines(rng, rng.randint(5, 15)), LATIN1_WORDS))
                                     .encode("latin-1") + b"\n").decode("ascii"),
                 "--" + ib, file_part("minutes%d.pdf" % number, "application/pdf", data), "--%s--" % ib, ""]
        lines = h + ['Content-Type: multipart/mixed; boundary="%s"' % b, "",
                     "--" + b, "Content-Type: text/plain; charset=us-ascii", "",
                     "Forwarding this, see below.", "",
                     "--" + b, "Content-Type: message/rfc822", 'Content-Disposition: inline', ""] + inner + [
                     "--%s--" % b, ""]
        return "\n".join(lines).encode("ascii"), attachments, "Forwarding this, see below."
    raise ValueError(kind)


def write_mailbox(path, seed, messages=None, size=None):
    """A spool mailbox of the mix: `messages` of them, or as many as make up
    `size` bytes. Returns the count and the expectations with decode=1 and
    with decode=0."""
    rng = random.Random(seed)
    kinds = [k for k, _ in MIX]
    weights = [w for _, w in MIX]
    box = Mailbox(path)
    count, written, expect, expect0 = 0, 0, [], []
    while (messages is None or count < messages) and (size is None or written < size):
        count += 1
        data, _, e, e0 = message(rng, count, rng.choices(kinds, weights)[0])
        expect.append(e)
        expect0.append(e0)
        box.write(MARKER + data + MARKER)
        written += len(data) + 2 * len(MARKER)
    box.close()
    return count, expect, expect0


def entry_of(root, case, name, count, expect, args):
    """The manifest entry of a case; a message whose attachments are not
    checked may leave one attachment file (its long text) or none."""
    extra = {"args": args}
    if args == ARGS:
        extra["yardstick"] = "decode"
    unchecked = sum(e["attachments"] is None for e in expect)
    if unchecked:
        extra["unchecked_attachment_files"] = unchecked
    extra.update(make_corpus.write_expect(root, name, expect))
    return {name: recv_entry(root, case, count, [h for e in expect for h in e["attachments"] or ()], extra)}


def make_case(root, name, seed, messages=None, size=None, decode0=None):
    """The case NAME with decode=1; with `decode0`, also a case of that name
    that files the same mailbox with decode=0."""
    case = new_case(root, name)
    mailbox = os.path.join(case, "spool", "incoming.mai")
    count, expect, expect0 = write_mailbox(mailbox, seed, messages, size)
    cases = entry_of(root, case, name, count, expect, ARGS)
    if decode0:
        case0 = new_case(root, decode0)
        try:
            os.link(mailbox, os.path.join(case0, "spool", "incoming.mai"))
        except OSError:
            shutil.copyfile(mailbox, os.path.join(case0, "spool", "incoming.mai"))
        cases.update(entry_of(root, case0, decode0, count, expect0, ["decode=0"]))
    return cases


def make_decode_cases(root, scale):
    cases = make_case(root, "recv-decode", 701, messages=MESSAGES[scale], decode0="recv-decode0")
    cases.update(make_case(root, "mem-decode-1m", 702, size=MEM_CASES["mem-decode-1m"]))
    return cases


def make_big_decode_case(root, log=print):
    log("corpus: mem-decode-1g")
    return make_corpus.update_manifest(
        root, make_case(root, "mem-decode-1g", 702, size=MEM_CASES["mem-decode-1g"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir", help="directory to write the cases into (its manifest.json is updated)")
    ap.add_argument("--scale", choices=sorted(MESSAGES), default="full")
    ap.add_argument("--big", action="store_true", help="also write the 1 GB case mem-decode-1g")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    make_corpus.update_manifest(a.dir, make_decode_cases(a.dir, a.scale), a.scale)
    if a.big:
        make_big_decode_case(a.dir)


if __name__ == "__main__":
    sys.exit(main())
