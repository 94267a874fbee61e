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
    return {
        "example_mail": join(mail, b""),
        "example_news": join(news, b"recvnews"),
        "append_verbose": join(mail, b"append=1\nverbose=1\ntimezone=+0130"),
        "crlf": join(crlf(mail), b"verbose=2"),
        "long_text": join(mailbox(b"From: long@example.org\nSubject: long\n\n" + long_text), b"append=1"),
        "folded_news": join(folded + b"\x1a\x1a", b"recvnews\nverbose=1"),
        "folded_mail": join(folded, b""),
        "damaged": join(damaged, b"verbose=1"),
    }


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
    return {
        "example_mail": join(mail, *book),
        "example_news": join(news, *book),
        "signature": join(mail, book[0], book[1], b"-- \r\nPat\r\n\x1a", b"timezone=-0500"),
        "many_addresses": join(many, *book),
        "missing_attachment": join(missing, *book, b"", b"from=Pat <pat@example.org>"),
        "bad_date": join(bad_date, *book),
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


TARGETS = {"settings": settings, "import": import_, "rules": rules, "date": date, "send": send, "store": store,
           "html": html}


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
