#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets, fuzz/corpus/<target>/, from
the example store (examples/store) and a few variations of it.

    fuzz/make_seeds.py

An input of a target stands for several files: its parts are separated by
the line PART (see fuzz/harness.h); a part that is exactly ABSENT stands
for a file that does not exist. What each part is, target by target, is
written at the top of fuzz/targets/<target>.cpp.

Only the standard library is used; run it again after a change and commit
what it writes. Every seed must pass the target's checks (ctest replays
them).
"""

import base64
import binascii
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import ccmail_store  # noqa: E402
from ccmail_store import CODE_BCC as BCC, CODE_CC as CC, CODE_TO as TO, folder_list  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "store")
CORPUS = os.path.join(HERE, "corpus")

PART = b"\n@@PART@@\n"
ABSENT = b"@@ABSENT@@"
MARK = b"\x01\x01\x01\x01\n"


def example(*path):
    with open(os.path.join(EXAMPLE, *path), "rb") as f:
        return f.read()


def join(*parts):
    return PART.join(parts)


def mailbox(*messages):
    return b"".join(MARK + m + MARK for m in messages)


def crlf(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


# ---- the store's records (examples/ccmail_store.py), dated as the example
# store's mail ----

DATE = (12, 3, 1997, 9, 41, 5)


def message_file(subject, addresses, body, attachments=(), date=DATE):
    return ccmail_store.message_file(date, subject, addresses, ccmail_store.crlf(body), attachments)


def index_record(folder, number, fileref=None, date=DATE):
    return ccmail_store.index_record(folder, number, date, fileref)


# ---- the targets ----

def settings():
    cfg = example("brantok.cfg").replace(b"./spool/", b"spool/").replace(b"./ccmail/", b"cc/")
    quoted = (b"# quotes, comments and the brantok. prefix\r\n"
              b"brantok.spooldir = \"spool/\" ; the spool\r\n"
              b"BRANTOK.CCPATH=cc/\r\n"
              b"from = \"Pat Palmtop <pat@example.org>\" # ours\r\n"
              b"sigfile=sig.txt\r\n"
              b"verbose=1\r"
              b"append==1\n"
              b"timezone = +0530\n"
              b"outboxfolder=1\nsentfolder=2\n"
              b"lockwait=0\n"
              b"from2=" + b"x" * 100 + b"\n"
              b"subject=\"a = b ; c # d\"\n"
              b"verbose=0")
    return {
        "example": join(cfg, b""),
        "send": join(cfg, b"send"),
        "recvmail_verbose": join(cfg, b"recvmail\nverbose=1"),
        "recvnews_words": join(cfg, b"RecvNews\ntimezone=+0130\nappend=1\nbrantok.lockwait=0"),
        "quoted": join(quoted, b"send\nrecvmail"),
        "override": join(cfg, b"from=\nfrom=Pat <pat@example.org>\nsigfile=sig.txt\noutboxfolder=3\nsentfolder="),
        "undefined": join(b"spooldir=spool/\nccPath=cc/\n", b"recvmail"),
        "no_folder_list": join(b"spooldir=spool/\nccPath=spool/\nfrom=me@example.org\n", b""),
        "no_cfg": join(ABSENT, b"send"),
        "version": join(cfg, b"--version"),
    }


def import_():
    mail = example("spool", "incoming.mai")
    news = example("spool", "incoming.nws")
    long_text = b"".join(b"line %05d of a long text, long enough to become an attachment\n" % i for i in range(340))
    folded = mailbox(
        b"From: \"Smith, Jane\" <jane@example.com>\n"
        b"To: pat@example.org, 'Pat, the palmtop' <pat2@example.org>,\n"
        b"  third@example.org\n"
        b"cc: one@example.org\nbcc: hidden@example.org\n"
        b"Newsgroups: comp.sys.palmtops,Friends\n"
        b"Subject: Hello\n World\n"
        b"Date: 1 Jan 49 00:00 +0100\n"
        b"\n"
        b"A text with a NUL \0 byte.\n",
        b"From: second@example.org\nSubject: no text\n\n")
    damaged = (MARK + b"From: a@example.org\nSubject: part\n\n"
               b"Content-Transfer-Encoding: base64\n"
               b"Content-Disposition: attachment; filename=\"../../etc/\x07notes.txt\"\n\n"
               b"QUJD\nREVG=\n"
               b"Content-Transfer-Encoding: BASE64\n\nR0hJ\n--b\n"
               + MARK + b"From: b@example.org\nTo: x\n" + MARK
               + MARK + b"Subject: cut\n\nContent-Transfer-Encoding: base64\nname=\"open.bin\"\n\nQUJ")
    seeds = {
        "example_mail": join(mail, b""),
        "example_news": join(news, b"recvnews"),
        "append_verbose": join(mail, b"append=1\nverbose=1\ntimezone=+0130"),
        "crlf": join(crlf(mail), b"verbose=2"),
        "long_text": join(mailbox(b"From: long@example.org\nSubject: long\n\n" + long_text), b"append=1"),
        "folded_news": join(folded + b"\x1a\x1a", b"recvnews\nverbose=1"),
        "folded_mail": join(folded, b""),
        "damaged": join(damaged, b"verbose=1"),
    }
    # decode=1: MIME trees and charsets as the parse target's seeds hold them
    mime = parse()
    for name in ("nested_mixed", "rfc822", "charsets", "header_controls", "uuencoded"):
        seeds["decode_" + name] = join(mime[name].split(PART)[0], b"decode=1\nverbose=1")
    return seeds


def rules():
    mail = example("spool", "incoming.mai")
    news = example("spool", "incoming.nws")
    several = (b"; a comment, with one comma\n"
               b"Subject:, trail, Work\n"
               b"To:, PAT@, Friends and more\n"
               b"cc:, hiking, Work\n"
               b"Date:, 1996, Work\n"
               b"From:,smith,Friends\n")
    stops = b"From:, nobody, Friends\nX-Field:, any, Work\nSubject:, moved, Work\n"
    return {
        "example": join(example("brantok.fld"), mail),
        "several": join(several, mail),
        "unknown_folder": join(b"Subject:, meeting, Nowhere\nSubject:, meeting, Work\n", mail),
        "stops": join(stops, mail),
        "crlf": join(crlf(several), crlf(mail)),
        "absent": join(ABSENT, mail),
        "news": join(b"From:, fan, comp.sys.palmtops\n", news, b"recvnews"),
        "small": join(b"Subject:, urgent, Work\n"),
    }


def date():
    dates = [
        (b"Fri, 15 Mar 1996 19:02:11 -0500", b""),
        (b"14 Mar 1996 22:10:05 GMT", b""),
        (b"Sat, 16 Mar 1996 07:45:00 +0000", b"timezone=-0500"),
        (b"1 Jan 49 00:00 +0100", b""),
        (b"31 Dec 99 23:59:59 -1200", b"timezone=+1400"),
        (b"30 Feb 1996 10:00:00 +0000", b""),
        (b"29 Feb 2000 23:30:00 -0130", b"timezone=+0530"),
        (b"Mon, 1 Mar 2100 00:00:00 +2359", b""),
        (b"7 jul 1997 7:5 +0200", b"timezone=0100"),
        (b"Thu, 01 Jan 1970 00:00:60 +0000", b""),
    ]
    return {"date%02d" % i: join(d, o) for i, (d, o) in enumerate(dates)}


def send():
    book = (example("ccmail", "vim_priv.idx"), example("ccmail", "vim_priv"))
    mail = example("ccmail", "0000001E.MSG")
    news = example("ccmail", "0000001F.MSG")
    many = message_file("To the club",
                        [(TO, "Ann"), (TO, "Palmtop Club"), (CC, "bob@example.org"), (BCC, "Smith, John"),
                         (CC, ""), (TO, "comp.sys.palmtops")],
                        "A short note.\nLF only\r\nand CR LF.\n",
                        [("TRIP.TXT", "C:\\_DAT\\TRIP.TXT"), ("ccmail", "cc/TRIP.TXT")])
    missing = message_file("Lost", [(TO, "pat@example.org")], "text\n", [("gone", "C:\\_DAT\\NOSUCH.TXT")])
    bad_date = message_file("Date", [(TO, "pat@example.org")], "text\n", date=(31, 2, 1997, 25, 61, 61))
    # the target's palmtoppath is A:\CC\ and drive.b is cc/
    card = message_file("Card", [(TO, "pat@example.org")], "text\n",
                        [("trip", "A:\\CC\\TRIP.TXT"), ("lower", "a:\\cc\\trip.txt"), ("b", "B:\\TRIP.TXT")])
    out = message_file("Out", [(TO, "pat@example.org")], "text\n", [("cfg", "A:\\CC\\..\\brantok.cfg")])
    return {
        "example_mail": join(mail, *book),
        "example_news": join(news, *book),
        "signature": join(mail, book[0], book[1], b"-- \r\nPat\r\n\x1a", b"timezone=-0500"),
        "many_addresses": join(many, *book),
        "missing_attachment": join(missing, *book, b"", b"from=Pat <pat@example.org>"),
        "bad_date": join(bad_date, *book),
        "palmtop_paths": join(card, *book),
        "palmtop_path_out": join(out, *book),
        "truncated": join(mail[:150], *book),
        "no_book": join(many, ABSENT, ABSENT),
        "folders": join(mail, book[0], book[1], ABSENT, b"outboxfolder=1\nsentfolder=3"),
    }


def store():
    ccm = example("ccmail", "inbox.ccm")
    fld = example("ccmail", "inbox.fld")
    mail = example("ccmail", "0000001E.MSG")
    att = struct.pack("<I", 1)
    last = struct.unpack("<I", ccm[:4])[0]
    folders = [(1, "Outbox"), (2, "Sent"), (3, "comp.sys.palmtops"), (4, "Friends"), (5, "")]
    filed = (struct.pack("<I", 0x40) + index_record(1, 0x1E) + index_record(4, 0x1E, fileref=0x3F)
             + index_record(0, 0x1F) + index_record(0, 0x2222))
    return {
        "example": join(ccm, fld, mail, att),
        "fragment": join(ccm + b"\x01\x00\x22\xf0\x1e", fld, mail, att),
        "empty_index": join(struct.pack("<I", 0x30), fld, mail, struct.pack("<I", 5)),
        "short_index": join(b"\x20\x00", fld, mail, att),
        "no_index": join(ABSENT, fld, mail, att),
        "folders": join(ccm, folder_list(folders, count=7), mail, att),
        "long_names": join(ccm, folder_list([(1, "Outbox" + "x" * 120), (4, "Friends")]), mail, att),
        "records": join(filed, fld, mail, struct.pack("<I", 9)),
        "no_folder_list": join(ccm, ABSENT, mail, att),
        "damaged_message": join(ccm, fld, mail[:60] + b"\xff" * 40, att),
        "counter_ahead": join(struct.pack("<I", last + 0x100), fld, mail, struct.pack("<I", 0xFFFFFFF0)),
    }


def html():
    mail = (b'<!DOCTYPE html><html><head><meta charset="utf-8"><title>Notes</title>'
            b'<style>p { margin: 0 }</style><script>var x = "</p>";</script></head><body>'
            b'<p>Hello <b>Pat</b>,<br>the <a href="http://example.com/trip">trip plan</a> and '
            b'<a href="mailto:ann@example.org">ann@example.org</a>:</p>'
            b'<ul><li>train<ul><li>Monday</li></ul></li><li>ferry</li></ul><ol start="2"><li>one</ol>'
            b'<table><tr><th>Day<th>Price</tr><tr><td>Mon</td><td>12&nbsp;&euro;</td></tr></table>'
            b'<blockquote><p>quoted</p></blockquote><pre>\n  code\n</pre><hr>'
            b'<img src="x.png" alt="a map"><!-- note --><div hidden>h</div>caf\xc3\xa9 &#233;</body></html>')
    return {
        "mail": join(mail),
        "windows_1252": join(b"<p>caf\xe9 \x93q\x94</p>", b"windows-1252"),
        "meta_charset": join(b'<meta http-equiv="Content-Type" content="text/html; charset=koi8-r">'
                             b"<p>\xf0\xd2\xc9\xd7\xc5\xd4</p>"),
        "broken": join(b"<p>unclosed <b>bold <i>both</p></div></i>next</b> <table><td>x<td>y <p>z &bogus; <"),
        "utf16": join(b"\xff\xfe<\0p\0>\0h\0i\0"),
        "words": join(b"  plain words\n and  more  "),
        "empty": join(b""),
    }


# ---- the parser alone: MIME trees, charsets, codings (decode=1 mostly) ----

def b64(data, width=76):
    e = base64.b64encode(data)
    return b"".join(e[i:i + width] + b"\n" for i in range(0, len(e), width))


def uuencode(name, data):
    lines = b"".join(binascii.b2a_uu(data[i:i + 45]) for i in range(0, len(data), 45))
    return b"begin 644 " + name + b"\n" + lines + b"`\nend\n"


def part(headers, body):
    return headers + b"\n" + body


def multipart(kind, boundary, *parts, close=True, preamble=b""):
    b = preamble
    for p in parts:
        b += b"--" + boundary + b"\n" + p
        if not b.endswith(b"\n"):
            b += b"\n"
    if close:
        b += b"--" + boundary + b"--\n"
    return b


def mime_message(subject, content_type, body, extra=b""):
    return (b"From: Jane Smith <jane@example.com>\nTo: pat@example.org\n"
            b"Subject: " + subject + b"\nDate: Fri, 15 Mar 1996 19:02:11 -0500\n" + extra +
            b"MIME-Version: 1.0\nContent-Type: " + content_type + b"\n\n" + body)


def parse():
    png = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 2
    pdf = b"%PDF-1.4\n" + bytes(range(200, 256)) * 8 + b"\n%%EOF\n"
    plain = part(b"Content-Type: text/plain; charset=us-ascii\n", b"The plain text.\nSecond line.\n")
    html = (b"<html><head><title>t</title><style>p{}</style><script>x()</script></head><body>"
            b"<h1>Title &amp; more</h1><p>A&nbsp;paragraph with <a href=\"http://example.org/x\">a link</a>"
            b" &eacute;&#233;&#x263A; &lt;tag&gt;</p><ul><li>one</li><li>two<ol><li>inner</li></ol></li></ul>"
            b"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>"
            b"<img src=\"cid:img1\" alt=\"the picture\"><blockquote>quoted</blockquote><pre>  kept\n  as is</pre>"
            b"<div style=\"display:none\">hidden</div><br>end</body></html>\n")
    attachment = part(b"Content-Type: application/pdf; name=\"report.pdf\"\n"
                      b"Content-Disposition: attachment; filename=\"report.pdf\"\n"
                      b"Content-Transfer-Encoding: base64\n", b64(pdf))
    image = part(b"Content-Type: image/png\nContent-ID: <img1>\nContent-Transfer-Encoding: base64\n", b64(png))

    nested = mime_message(b"nested", b"multipart/mixed; boundary=\"outer\"", multipart(
        b"mixed", b"outer",
        part(b"Content-Type: multipart/mixed; boundary=inner\n", multipart(b"mixed", b"inner", plain, attachment)),
        part(b"Content-Type: text/plain\nContent-Disposition: inline\n", b"A second text part.\n"),
        image, preamble=b"This is a multi-part message in MIME format.\n"))
    alternative = mime_message(b"alternative", b"multipart/alternative; boundary=alt", multipart(
        b"alternative", b"alt", plain, part(b"Content-Type: text/html; charset=utf-8\n", html)))
    html_only = mime_message(b"html only", b"text/html; charset=iso-8859-1", html.replace(b"&eacute;", b"\xe9"))
    related = mime_message(b"related", b"multipart/alternative; boundary=a1", multipart(
        b"alternative", b"a1",
        part(b"Content-Type: multipart/related; boundary=r1\n",
             multipart(b"related", b"r1", part(b"Content-Type: text/html\n", html), image))))
    signed = mime_message(b"signed", b"multipart/signed; protocol=\"application/pgp-signature\"; micalg=pgp-sha1;"
                                     b"\n boundary=\"sig\"", multipart(
        b"signed", b"sig", plain,
        part(b"Content-Type: application/pgp-signature\n",
             b"-----BEGIN PGP SIGNATURE-----\n\niQA/AwUBOx\n=abcd\n-----END PGP SIGNATURE-----\n")))
    inner = mime_message(b"=?utf-8?q?the_inner_one_=E2=82=AC?=", b"multipart/mixed; boundary=in2", multipart(
        b"mixed", b"in2", plain, attachment))
    rfc822 = mime_message(b"forward", b"multipart/mixed; boundary=fw", multipart(
        b"mixed", b"fw", part(b"Content-Type: text/plain\n", b"See below.\n"),
        part(b"Content-Type: message/rfc822\n", inner)))
    digest = mime_message(b"digest", b"multipart/digest; boundary=dg", multipart(
        b"digest", b"dg",
        part(b"", b"From: a@example.org\nSubject: first\n\nThe first.\n"),
        part(b"", b"From: b@example.org\nSubject: second\nContent-Type: text/plain; charset=koi8-r\n\n"
                  + "Привет".encode("koi8-r") + b"\n")))

    def text_in(charset, data, encoding=b"8bit"):
        return mime_message(b"charset " + charset, b"text/plain; charset=" + charset, data,
                            extra=b"Content-Transfer-Encoding: " + encoding + b"\n")
    words = "Grüße, café – “quoted” € ™ Привет 日本語\n"
    charsets = [
        text_in(b"utf-8", words.encode("utf-8")),
        text_in(b"iso-8859-1", words.encode("iso-8859-1", "replace")),
        text_in(b"windows-1252", words.encode("windows-1252", "replace")),
        text_in(b"koi8-r", words.encode("koi8-r", "replace")),
        text_in(b"utf-7", words.encode("utf-7"), b"7bit"),
        text_in(b"iso-2022-jp", "日本語のテキスト\n".encode("iso-2022-jp"), b"7bit"),
        text_in(b"utf-16", b64(b"\xff\xfe" + words.encode("utf-16-le")), b"base64"),
        text_in(b"utf-16", b64(words.encode("utf-16-be")), b"base64"),
        text_in(b"x-no-such-charset", b"bytes \xe9\xff kept\n"),
        mime_message(b"undeclared", b"text/plain", "undeclared UTF-8: café\n".encode("utf-8")),
    ]

    # an escape and a soft break where the reader cuts a line into pieces
    # of 999 characters
    qp_line = b"a" * 997 + b"=C3=A9" + b"b" * 990 + b"=\n" + b"c" * 998 + b"=\nend=3D\n"
    qp = text_in(b"utf-8", qp_line, b"quoted-printable")
    base64_text = text_in(b"utf-8", b64(("base64 text, " + words) .encode("utf-8") * 3), b"base64")
    uu = mime_message(b"uuencoded", b"text/plain", b"Before.\n" + uuencode(b"data.bin", pdf[:100]) + b"After.\n"
                      + uuencode(b"../../x\x07y", b"tiny") + b"begin 644 not_a_block\nplain words\n")
    broken = [
        mime_message(b"no closing boundary", b"multipart/mixed; boundary=open", multipart(
            b"mixed", b"open", plain, attachment, close=False)),
        mime_message(b"inner unclosed", b"multipart/mixed; boundary=o", multipart(
            b"mixed", b"o", part(b"Content-Type: multipart/alternative; boundary=i\n",
                                 multipart(b"alternative", b"i", plain, close=False)), plain)),
        mime_message(b"wrong boundary", b"multipart/mixed; boundary=right", multipart(
            b"mixed", b"wrong", plain, attachment)),
        mime_message(b"longer boundary", b"multipart/mixed; boundary=b", b"--b\n" + plain
                     + b"--bb\nstill text\n--b \n" + attachment + b"--b--\nepilogue\n"),
        mime_message(b"no boundary", b"multipart/mixed", b"just text\n"),
        mime_message(b"headers never end", b"multipart/mixed; boundary=h",
                     b"--h\nContent-Type: text/plain\nContent-Transfer-Encoding: base64"),
    ]
    to = b", ".join(b"user%03d@example.org" % i for i in range(70))
    long_headers = (b"From: " + b"Very Long Name " * 80 + b"<long@example.org>\nTo: " + to + b"\n"
                    b"Subject: " + b"s" * 1500 + b"\nContent-Type: text/plain; name=\"" + b"n" * 1200 + b"\"\n\n"
                    b"text\n")
    controls = (b"From: =?utf-8?q?Eve=0AThreaded_1?= <eve@example.org>\n"
                b"To: =?iso-8859-1?b?" + base64.b64encode(b"Bob\x07\x1b[2J\x7f") + b"?= <bob@example.org>\n"
                b"Subject: =?utf-8?q?Hello=0D=0AFORGED_line=00?= =?koi8-r?b?" + base64.b64encode("Привет".encode("koi8-r"))
                + b"?=\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=c\n\n"
                + multipart(b"mixed", b"c", plain,
                            part(b"Content-Type: application/octet-stream\nContent-Disposition: attachment;\n"
                                 b" filename*0*=windows-1252''" + b"%99" * 60 + b";\n filename*1=\"" + b"\x99" * 60
                                 + b"\"\nContent-Transfer-Encoding: base64\n", b64(b"x" * 10)),
                            part(b"Content-Type: application/octet-stream; name=\"=?utf-8?q?a=0Ab?=\"\n"
                                 b"Content-Disposition: attachment; filename=\"\x01\x02/\\\"\n"
                                 b"Content-Transfer-Encoding: base64\n", b64(b"y"))))
    # without decode: base64 parts only in a part's headers, a quoted one
    # stays text
    quoted = (b"From: list@example.org\nSubject: quoting\nContent-Type: multipart/mixed; boundary=q\n\n"
              b"A text that quotes a part:\n> Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: base64\n\n"
              b"kept\n--q\nContent-Type: text/plain; name=a.txt\nContent-Transfer-Encoding: base64\n\n"
              + b64(b"attached text\n") + b"after the data\n--q\nContent-Transfer-Encoding: base64\n\n"
              + b64(png) + b"=\nnext\n--q--\n")
    # mail its sender broke: a header that no blank line ends, part headers
    # that run into their body, a named inline text, an invalid type, base64
    # that is words, Windows-1252 under another label, an inner multipart
    # with the outer boundary, an outer boundary inside an inner part
    malformed = [
        b"From: a@example.org\nSubject: no blank line\ncounter to RFC 2822, no separating newline\nCc: text@x\n",
        b"From someone Fri Mar 15 19:02:11 1996\nSend Ppp mailing list submissions to\n\tppp@zzz.org\n\ntext\n",
        mime_message(b"part headers", b"multipart/mixed; boundary=f",
                     b"--f\nContent-Type: text/plain\nbar\n--f\nContent-Type: message/rfc822\nFrom: b@x\ninner\n"
                     b"--f\nContent-Type: text/plain; name=\"m.txt\"\nContent-Disposition: inline; filename=\"m.txt\"\n\n"
                     b"inline\n--f\nContent-Type: <html>; charset=koi8-r\n\n\x93x\x94\n--f\nContent-Type: text/plain\n"
                     b"Content-Transfer-Encoding: base64\n\n\nSome plain words, not base64.\nQUJD QUJD\n--f--\n"),
        text_in(b"iso-8859-1", b"\x93But\x94 \x96 Germany\x92s\x85 \x81\x8d\n"),
        mime_message(b"undeclared", b"text/plain; charset=us-ascii", b"it\x92s \xe2\x80\n"),
        mime_message(b"same boundary", b"multipart/mixed; boundary=B", multipart(
            b"mixed", b"B", part(b"Content-Type: multipart/alternative; boundary=B\n",
                                 multipart(b"alternative", b"B", plain, plain)), plain)),
        mime_message(b"outer inside", b"multipart/mixed; boundary=o", b"--o\nContent-Type: multipart/mixed; boundary=i\n"
                     b"\n--i\n\ninner\n--o \nand\n--i--\n--o--\n"),
    ]
    d1 = b"decode=1\ncodepage=1252"
    seeds = {
        "malformed": join(mailbox(*malformed), b"decode=1\ncodepage=437"),
        "malformed_raw": join(mailbox(*malformed), b"decode=0\nappend=1"),
        "nested_mixed": join(mailbox(nested), d1),
        "alternative": join(mailbox(alternative), b"decode=1\ncodepage=437\nappend=1"),
        "html_only": join(mailbox(html_only), b"decode=1\ncodepage=latin1"),
        "related": join(mailbox(related), d1),
        "signed": join(mailbox(signed), b"decode=1\ncodepage=850"),
        "rfc822": join(mailbox(rfc822), d1),
        "digest": join(mailbox(digest), b"decode=1\ncodepage=850"),
        "charsets": join(mailbox(*charsets), b"decode=1\ncodepage=1252"),
        "charsets_437": join(mailbox(*charsets), b"decode=1\ncodepage=437"),
        "qp_pieces": join(mailbox(qp), d1),
        "base64_text": join(mailbox(base64_text), b"decode=1\ncodepage=latin1"),
        "uuencoded": join(mailbox(uu), d1),
        "broken_boundaries": join(mailbox(*broken), d1),
        "broken_boundaries_raw": join(mailbox(*broken), b"decode=0"),
        "long_headers": join(mailbox(long_headers), b"decode=1\nappend=1\ncodepage=1252"),
        "long_headers_raw": join(mailbox(long_headers), b"append=1"),
        "header_controls": join(mailbox(controls), d1),
        "header_controls_raw": join(mailbox(controls), b"decode=0\ncodepage=1252"),
        "quoted_part_raw": join(mailbox(quoted), b"append=1"),
        "example_mail": join(example("spool", "incoming.mai"), d1),
        "example_raw": join(crlf(example("spool", "incoming.mai")), b""),
        "markers": join(b"junk before\n" + MARK + b"Subject: a\n\n\x01\x01\x01 not a marker\n" + MARK
                        + b"between\n\x01\x00\x01\x01\x01\r\nSubject: b\n\ntext\x01\x01\x01\x01\n" + MARK[:-1]
                        + b"\r\n\x01\x01\x01\x01 opens the last\nSubject: c\n\nno closing marker", b""),
    }
    return seeds


TARGETS = {"settings": settings, "import": import_, "rules": rules, "date": date, "send": send, "store": store,
           "html": html, "parse": parse}


def main():
    for target, make in TARGETS.items():
        d = os.path.join(CORPUS, target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in make().items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
