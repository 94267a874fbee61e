#!/usr/bin/env python3
"""Builds the benchmark corpus: one directory per case, each a complete
working directory for brantok (brantok.cfg, spool/, ccmail/), and
manifest.json, which tells the runner what every case must produce.

    make_corpus.py DIR [--scale full|small|tiny] [--big]

Everything is drawn from fixed seeds, so the same scale always gives the
same bytes. Only the standard library is used.

Cases (sizes at --scale full; small is a tenth, tiny a smoke run):

  recv-attach       recvmail of an MMDF mailbox of about 228 MB: 2000
                    multipart/mixed messages, each with a short text part and
                    one base64 attachment of random bytes (164 MB decoded)
  recv-attach-crlf  the same mailbox with CR LF line ends
  recv-small        recvmail of 50,000 small text messages (about 2.3 KB each)
  recv-3line-empty  recvmail of 2000 messages of three lines (From, Subject,
                    one line of text) into an empty store
  recv-3line-5k     the same into a store that already holds 5,000 files, a
                    large store of a palmtop
  recv-3line-100k   the same into a store that already holds 100,000 files
  send-99           send of 99 outbox mails, each to five address book names
                    (four persons and a group), address book of 2000 persons
                    and 5 groups
  send-100m         send of one mail with a 100 MiB attachment
  mem-1m            recvmail of a 1 MB mailbox of attachment messages
  mem-1g            the same kind, 1 GB (only with --big)
  recv-decode, recv-decode0, mem-decode-1m, mem-decode-1g
                    recvmail decode=1 (and decode=0) of today's mail in a
                    realistic mix (make_decode_corpus.py)

Besides the case directories, recv-attach/b64cat holds the base64 text of
all its attachments one after the other (the input of the `base64 -d`
yardstick). The manifest records, per case, the job, the input files, the
number of messages brantok must report, and the sha256 of every attachment
it must write (or, for send, the recipients and attachment it must send).
"""

import argparse
import base64
import datetime
import hashlib
import json
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from ccmail_store import (CODE_CC, CODE_TO, AddressBook, crlf, folder_list, index_record,  # noqa: E402
                          message_file, message_index)

FORMAT = 3
MIB = 1 << 20

SCALES = {
    "full": dict(attach_messages=2000, attach_bytes=164_000_000, small_messages=50_000,
                 three_line=2000, dummies=100_000, persons=2000, members=12,
                 big_attachment=100 * MIB),
    "small": dict(attach_messages=200, attach_bytes=16_400_000, small_messages=5_000,
                  three_line=2000, dummies=10_000, persons=2000, members=12,
                  big_attachment=10 * MIB),
    "tiny": dict(attach_messages=12, attach_bytes=600_000, small_messages=300,
                 three_line=40, dummies=2_000, persons=100, members=4,
                 big_attachment=1 * MIB),
}
SEND_MAILS = 99          # outgoing.m00 to outgoing.m98: every mail number but the last
GROUPS = 5
# a large store as a palmtop holds one: cc:Mail's card keeps a few thousand
# message files at most
STORE_5K = 5000
MEM_CASES = {"mem-1m": 1_000_000, "mem-1g": 1_000_000_000}

CFG = b'spooldir=./spool/\nccPath=./ccmail/\nfrom="Pat Palmtop <pat@example.org>"\n'
OUTBOX, SENT = 1, 2

WORDS = ("the palmtop store mail message folder battery serial cable modem archive "
         "report draft meeting agenda notes budget review travel hotel train ferry "
         "lake mountain trail weather rain sunny forecast schedule monday friday "
         "morning evening project release build test result figure table chart "
         "customer order invoice payment shipping address phone number office desk "
         "please thanks regards cheers soon later today tomorrow week month year "
         "and or but with without from into over under about after before").split()
FIRST = ("Ann Bob Carla Dieter Eva Frank Greta Hans Ines Jon Karin Lars Mia Nils Olga "
         "Paul Quinn Rita Sven Tina Uwe Vera Walt Xenia Yves Zoe").split()
LAST = ("Miller Smith Jones Becker Novak Rossi Dubois Tanaka Larsen Kowalski Silva "
        "Meyer Fischer Weber Wagner Schulz Hoffmann Koch Richter Klein").split()
GROUP_NAMES = ["Palmtop Club", "Hiking Group", "Board of Directors", "Release Team",
               "Book Circle"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
ZONES = ["-0500", "-0800", "+0000", "+0100", "+0200", "+0530", "+0900"]
MARKER = b"\x01\x01\x01\x01\n"
# the note that stands in a message's text where an attachment's data stood;
# its path (the attachment file's number) is left out of the text's hash
NOTE = "\r\n<<Attachment: %s {ccMail: *}>>\r\n"


# ---- what every imported message must hold ----

def stored_text_sha256(text, notes=(), tail=""):
    """sha256 of a message's text as the store holds it: the body with CR LF
    line ends, the attachment notes, the lines after them, a 0x00 at its end."""
    data = "".join([text.replace("\n", "\r\n")] + [NOTE % n for n in notes] + [tail.replace("\n", "\r\n")])
    return hashlib.sha256(data.encode("cp437") + b"\0").hexdigest()


def expectation(subject, address, attachments=(), text_sha256=None, probe=None):
    """One message of a case's expect file: its subject (None: not checked),
    the address of its first address item, the sha256 of its stored text (or
    a run of words its text must hold, for texts the decoder renders) and the
    sha256 of its attachments in order (None: not checked)."""
    return {"subject": subject, "address": address, "text_sha256": text_sha256, "probe": probe,
            "attachments": None if attachments is None else list(attachments)}


def write_expect(root, name, messages):
    """expect/NAME.json beside the manifest, outside the case directory."""
    os.makedirs(os.path.join(root, "expect"), exist_ok=True)
    rel = os.path.join("expect", name + ".json")
    with open(os.path.join(root, rel), "w") as f:
        json.dump(messages, f, separators=(",", ":"))
    return {"expect": rel}


# ---- pieces of the spool mailboxes ----

def rfc822_date(rng):
    t = datetime.datetime(1996, 1, 1) + datetime.timedelta(seconds=rng.randrange(4 * 365 * 86400))
    return "%s, %d %s %d %02d:%02d:%02d %s" % (DAYS[t.weekday()], t.day, MONTHS[t.month - 1],
                                               t.year, t.hour, t.minute, t.second,
                                               rng.choice(ZONES))


def text_lines(rng, count):
    """`count` lines of words, 40 to 78 characters each."""
    out = []
    for _ in range(count):
        line = rng.choice(WORDS).capitalize()
        limit = rng.randint(40, 78)
        while True:
            w = rng.choice(WORDS)
            if len(line) + 1 + len(w) > limit:
                break
            line += " " + w
        out.append(line + ".")
    return out


class Mailbox:
    """Writes a spool mailbox with LF line ends and, when asked, the same
    mailbox with CR LF line ends beside it."""

    def __init__(self, path, crlf_path=None):
        self.f = open(path, "wb", buffering=MIB)
        self.crlf = open(crlf_path, "wb", buffering=MIB) if crlf_path else None

    def write(self, data):
        self.f.write(data)
        if self.crlf:
            self.crlf.write(data.replace(b"\n", b"\r\n"))

    def close(self):
        self.f.close()
        if self.crlf:
            self.crlf.close()


class Concat64:
    """The base64 text (76-character lines) of all attachments one after the
    other, and the sha256 of the bytes it decodes to."""

    def __init__(self, path):
        self.f = open(path, "wb", buffering=MIB)
        self.pending = b""
        self.sha = hashlib.sha256()

    def add(self, data):
        self.sha.update(data)
        self.pending += data
        cut = len(self.pending) // 57 * 57
        self.f.write(base64.encodebytes(self.pending[:cut]))
        self.pending = self.pending[cut:]

    def close(self):
        self.f.write(base64.encodebytes(self.pending))
        self.f.close()
        return self.sha.hexdigest()


def attachment_message(box, rng, data_rng, number, size, concat=None):
    """One multipart/mixed message: a text part and a base64 part of `size`
    random bytes. Returns the sha256 of those bytes and the expectation of
    the stored message."""
    boundary = "=_part_%06d_%08x" % (number, rng.getrandbits(32))
    name = "batch%05d.bin" % number
    date = rfc822_date(rng)
    head = [
        "Received: from mx%d.example.net by pop.example.org; %s" % (number % 7, date),
        "Date: %s" % date,
        'From: "Lab %d" <lab%d@example.net>' % (number % 31, number % 31),
        "To: Pat Palmtop <pat@example.org>",
        "Subject: Measurements, batch %d" % number,
        "MIME-Version: 1.0",
        'Content-Type: multipart/mixed; boundary="%s"' % boundary,
        "",
        "This is a multi-part message in MIME format.",
        "",
        "--" + boundary,
        "Content-Type: text/plain; charset=us-ascii",
        "Content-Transfer-Encoding: 7bit",
        "",
    ] + text_lines(rng, rng.randint(30, 60)) + [
        "",
        "--" + boundary,
        'Content-Type: application/octet-stream; name="%s"' % name,
        "Content-Transfer-Encoding: base64",
        'Content-Disposition: attachment; filename="%s"' % name,
        "",
    ]
    box.write(MARKER + ("\n".join(head) + "\n").encode())
    sha = hashlib.sha256()
    chunk = 57 * 16384
    left = size
    while left > 0:
        data = data_rng.randbytes(min(chunk, left))
        left -= len(data)
        sha.update(data)
        if concat:
            concat.add(data)
        box.write(base64.encodebytes(data))
    box.write(("\n--%s--\n" % boundary).encode() + MARKER)
    digest = sha.hexdigest()
    # the data ends at its blank line or its "=", and the line after that
    # one is dropped: the closing boundary stays in the text after an "="
    text = "\n".join(head[8:]) + "\n"
    tail = "--%s--\n" % boundary if size % 3 else ""
    return digest, expectation("Measurements, batch %d" % number, "lab%d@example.net" % (number % 31),
                               [digest], stored_text_sha256(text, [name], tail))


def spread(rng, total, count, low=0.1):
    """`count` sizes that add up to `total`, each between about low and
    2 - low times the mean."""
    weights = [low + rng.random() * 2 * (1 - low) for _ in range(count)]
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[-1] += total - sum(sizes)
    return sizes


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def new_case(root, name, folders=((OUTBOX, "Outbox"), (SENT, "Sent")), last=0, records=b""):
    """A case directory with brantok.cfg, an empty spool/ and a store with
    the folder list and the message index."""
    case = os.path.join(root, name)
    if os.path.exists(case):
        shutil.rmtree(case)
    os.makedirs(os.path.join(case, "spool"))
    os.makedirs(os.path.join(case, "ccmail"))
    put(os.path.join(case, "brantok.cfg"), CFG)
    put(os.path.join(case, "ccmail", "inbox.fld"), folder_list(folders))
    put(os.path.join(case, "ccmail", "inbox.ccm"), message_index(last, records))
    return case


def recv_entry(root, case, messages, attachments, extra=None, records=0, msg_files=0):
    mailbox = os.path.join(case, "spool", "incoming.mai")
    entry = {
        "job": "recvmail",
        "input": [os.path.relpath(mailbox, root)],
        "bytes": os.path.getsize(mailbox),
        "messages": messages,
        "attachments": attachments,
        "index_records": records,
        "msg_files": msg_files,
    }
    entry.update(extra or {})
    return entry


# ---- the cases ----

def make_attach_cases(root, p):
    rng, data_rng = random.Random(101), random.Random(102)
    lf = new_case(root, "recv-attach")
    crlf = new_case(root, "recv-attach-crlf")
    box = Mailbox(os.path.join(lf, "spool", "incoming.mai"),
                  os.path.join(crlf, "spool", "incoming.mai"))
    concat = Concat64(os.path.join(lf, "b64cat"))
    sizes = spread(rng, p["attach_bytes"], p["attach_messages"])
    made = [attachment_message(box, rng, data_rng, i + 1, s, concat) for i, s in enumerate(sizes)]
    hashes = [h for h, _ in made]
    box.close()
    b64 = write_expect(root, "recv-attach", [e for _, e in made])
    b64.update({"b64cat": os.path.relpath(os.path.join(lf, "b64cat"), root),
           "b64cat_sha256": concat.close(), "decoded_bytes": sum(sizes)})
    n = p["attach_messages"]
    return {"recv-attach": recv_entry(root, lf, n, hashes, b64),
            "recv-attach-crlf": recv_entry(root, crlf, n, hashes, b64)}


def make_small_case(root, p):
    rng = random.Random(201)
    case = new_case(root, "recv-small")
    pool = text_lines(rng, 5000)
    box = Mailbox(os.path.join(case, "spool", "incoming.mai"))
    expect = []
    for i in range(1, p["small_messages"] + 1):
        date = rfc822_date(rng)
        sender = "%s.%s" % (rng.choice(FIRST).lower(), rng.choice(LAST).lower())
        head = [
            "Received: from mx%d.example.net by pop.example.org; %s" % (i % 7, date),
            "Date: %s" % date,
            "From: %s@example.com" % sender,
            "To: Pat Palmtop <pat@example.org>",
            "Subject: %s %s, number %d" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS), i),
            "Message-ID: <%d.%08x@example.com>" % (i, rng.getrandbits(32)),
            "",
        ]
        body = rng.choices(pool, k=rng.randint(28, 44))
        box.write(MARKER + ("\n".join(head + body) + "\n").encode() + MARKER)
        expect.append(expectation(head[4][len("Subject: "):], sender + "@example.com",
                                  text_sha256=stored_text_sha256("\n".join(body) + "\n")))
    box.close()
    return {"recv-small": recv_entry(root, case, p["small_messages"], [],
                                     write_expect(root, "recv-small", expect))}


def make_three_line_cases(root, p):
    out = {}
    for name, dummies in (("recv-3line-empty", 0), ("recv-3line-5k", STORE_5K), ("recv-3line-100k", p["dummies"])):
        rng = random.Random(301)
        # the dummies take the numbers 1 to `dummies`; new messages come after them
        case = new_case(root, name, last=dummies)
        cc = os.path.join(case, "ccmail")
        for n in range(1, dummies + 1):
            open(os.path.join(cc, "%08X.MSG" % n), "wb").close()
        box = Mailbox(os.path.join(case, "spool", "incoming.mai"))
        expect = []
        for i in range(1, p["three_line"] + 1):
            sender, word = rng.choice(FIRST).lower(), rng.choice(WORDS).capitalize()
            text = "From: %s@example.com\nSubject: Note %d\n\n%s\n" % (sender, i, word)
            box.write(MARKER + text.encode() + MARKER)
            expect.append(expectation("Note %d" % i, sender + "@example.com",
                                      text_sha256=stored_text_sha256(word + "\n")))
        box.close()
        extra = {"dummies": dummies}
        extra.update(write_expect(root, name, expect))
        out[name] = recv_entry(root, case, p["three_line"], [], extra, msg_files=dummies)
    return out


def make_send99_case(root, p):
    rng = random.Random(401)
    book = AddressBook()
    persons = []  # (name as searched, address)
    for i in range(p["persons"]):
        first, last = rng.choice(FIRST), "%s%04d" % (rng.choice(LAST), i)
        address = "%s.%s@example.com" % (first.lower(), last.lower())
        stored = "%s, %s" % (last, first) if i % 2 == 0 else "%s %s" % (first, last)
        # some addresses carry a comment, which is not sent
        book.person("E%07d" % i, stored, address + (" (office)" if i % 3 == 0 else ""))
        persons.append(("%s %s" % (first, last), address))
    groups = []  # (name, member addresses)
    for g, gname in enumerate(GROUP_NAMES):
        hash_ = "G%07d" % g
        offset = book.group(hash_, gname)
        members = []
        for m in range(p["members"]):
            address = "member%02d.%d@example.org" % (m, g)
            book.member(hash_, offset, "Member %d of %s" % (m, gname), address)
            members.append(address)
        groups.append((gname, members))

    first_number = 0x101
    records, expect, inputs = b"", [], []
    case = new_case(root, "send-99")
    cc = os.path.join(case, "ccmail")
    for i in range(SEND_MAILS):
        date = (1 + i % 28, 1 + i % 12, 1997, 8 + i % 10, i % 60, (7 * i) % 60)
        to = rng.sample(range(len(persons)), 4)
        group = groups[i % len(groups)]
        addresses = [(CODE_TO, persons[k][0]) for k in to[:3]]
        addresses += [(CODE_CC, persons[to[3]][0]), (CODE_CC, group[0])]
        body = "\n".join(text_lines(rng, rng.randint(5, 15))) + "\n"
        number = first_number + i
        name = "%08X.MSG" % number
        put(os.path.join(cc, name), message_file(date, "Status report %d" % (i + 1), addresses, crlf(body)))
        inputs.append(os.path.relpath(os.path.join(cc, name), root))
        records += index_record(OUTBOX, number, date)
        expect.append({"to": sorted(persons[k][1] for k in to[:3]),
                       "cc": sorted([persons[to[3]][1]] + group[1])})
    book.write(cc)
    put(os.path.join(cc, "inbox.ccm"), message_index(first_number + SEND_MAILS - 1, records))
    inputs += [os.path.relpath(os.path.join(cc, n), root) for n in ("vim_priv.idx", "vim_priv")]
    return {"send-99": {
        "job": "send",
        "input": inputs,
        "bytes": sum(os.path.getsize(os.path.join(root, f)) for f in inputs),
        "messages": SEND_MAILS,
        "index_records": SEND_MAILS,
        "recipients": expect,
    }}


def make_send_big_case(root, p):
    rng = random.Random(501)
    number, date = 0x20, (16, 3, 1996, 8, 12, 40)
    case = new_case(root, "send-100m", last=number, records=index_record(OUTBOX, number, date))
    cc = os.path.join(case, "ccmail")
    sha = hashlib.sha256()
    with open(os.path.join(cc, "BIG.BIN"), "wb") as f:
        left = p["big_attachment"]
        while left > 0:
            data = rng.randbytes(min(MIB, left))
            left -= len(data)
            sha.update(data)
            f.write(data)
    put(os.path.join(cc, "%08X.MSG" % number), message_file(
        date, "The disk image", [(CODE_TO, "Sam Receiver <sam@example.com>")],
        crlf("Sam,\n\nthe image of the card is attached.\n\nPat\n"),
        [("BIG.BIN", "C:\\_DAT\\BIG.BIN")]))
    big = os.path.relpath(os.path.join(cc, "BIG.BIN"), root)
    return {"send-100m": {
        "job": "send",
        "input": [big],
        "bytes": p["big_attachment"],
        "messages": 1,
        "index_records": 1,
        "attachment_sha256": sha.hexdigest(),
    }}


def make_mem_case(root, name):
    """Attachment messages adding up to the case's size; the last message
    carries four tenths of all the attachment bytes."""
    total = MEM_CASES[name]
    rng, data_rng = random.Random(601), random.Random(602)
    case = new_case(root, name)
    box = Mailbox(os.path.join(case, "spool", "incoming.mai"))
    decoded = int(total * 0.735)            # base64, line ends and headers make up the rest
    count = max(4, total // 250_000)
    sizes = spread(rng, int(decoded * 0.6), count - 1) + [decoded - int(decoded * 0.6)]
    made = [attachment_message(box, rng, data_rng, i + 1, s) for i, s in enumerate(sizes)]
    box.close()
    return {name: recv_entry(root, case, count, [h for h, _ in made],
                             write_expect(root, name, [e for _, e in made]))}


def update_manifest(root, cases, scale=None):
    path = os.path.join(root, "manifest.json")
    manifest = {"format": FORMAT, "scale": scale, "cases": {}}
    if os.path.exists(path):
        with open(path) as f:
            manifest = json.load(f)
    if scale:
        manifest["scale"] = scale
    manifest["cases"].update(cases)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(manifest, f, indent=1)
    os.replace(tmp, path)
    return manifest


def make_corpus(root, scale="full", big=False, log=print):
    p = SCALES[scale]
    os.makedirs(root, exist_ok=True)
    manifest = os.path.join(root, "manifest.json")
    if os.path.exists(manifest):
        os.remove(manifest)
    cases = {}
    for step in (make_attach_cases, make_small_case, make_three_line_cases,
                 make_send99_case, make_send_big_case):
        log("corpus: %s" % step.__name__[5:])
        cases.update(step(root, p))
    cases.update(make_mem_case(root, "mem-1m"))
    import make_decode_corpus  # it builds its cases with the pieces of this file
    log("corpus: decode cases")
    cases.update(make_decode_corpus.make_decode_cases(root, scale))
    update_manifest(root, cases, scale)
    if big:
        make_big_case(root, log)
        make_decode_corpus.make_big_decode_case(root, log)


def make_big_case(root, log=print):
    log("corpus: mem-1g")
    return update_manifest(root, make_mem_case(root, "mem-1g"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("dir", help="directory to write the corpus into")
    ap.add_argument("--scale", choices=sorted(SCALES), default="full")
    ap.add_argument("--big", action="store_true", help="also write the 1 GB cases mem-1g and mem-decode-1g")
    a = ap.parse_args()
    make_corpus(a.dir, a.scale, a.big)


if __name__ == "__main__":
    sys.exit(main())
