#!/usr/bin/env python3
"""Writes the send side of the example store: two messages in cc:Mail's
outbox, the files they need, and their records in the message index.

    examples/make_send_side.py

Writes into examples/store/ccmail:
  0000001E.MSG  a mail to John Smith (a person of the address book) and the
                group Palmtop Club, with the attachment C:\\_DAT\\TRIP.TXT
  0000001F.MSG  a news message to comp.sys.palmtops
  TRIP.TXT      the attachment (the palmtop path is found in ccPath)
  vim_priv.idx, vim_priv
                the address book
  inbox.ccm     keeps its last-number field and every record it holds;
                the records of the two messages (folder 1, the outbox)
                are added or put back in the outbox

Only the standard library is used; run it again after a change and commit
what it writes.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CCMAIL = os.path.join(HERE, "store", "ccmail")

OUTBOX = 1
MAIL = 0x1E
NEWS = 0x1F

CODE_TO, CODE_CC = 97, 10


def address_item(code, text):
    t = text.encode("latin-1") + b"\0"
    head = struct.pack("<II", code, len(t) + 14) + bytes(24)
    head += struct.pack("<III", 0x1A, 0x0B, 0) + b"\x01\0\0" + struct.pack("<H", len(t))
    return head + t + b"\x01\0\0"


def attachment_item(desc, path):
    data = desc.encode("latin-1") + b"\0" + path.encode("latin-1") + b"\0"
    return struct.pack("<II", 6, len(data)) + bytes(24) + data


def message_file(date, subject, addresses, body, attachments=()):
    """Header, class tag, subject, the address items (`header` counts one
    more than there are), the body item, the attachment items."""
    day, month, year, hour, minute, sec = date
    s = subject.encode("latin-1") + b"\0"
    text = body.replace("\n", "\r\n").encode("latin-1")
    rest = b"\x09\0VIM_MAIL\0" + struct.pack("<H", len(s)) + s
    rest += b"".join(address_item(c, t) for c, t in addresses)
    rest += struct.pack("<II", 0x3E, len(text)) + bytes(4) + b"VIM_UNWRAPPED_TEXT\0\0" + text
    rest += b"".join(attachment_item(d, p) for d, p in attachments)
    size = 24 + len(rest) + 255
    head = struct.pack("<IIBBhBBBBhhI", 0xF0220001, 45, day, month, year, 0, sec, minute, hour,
                       len(addresses) + 1, len(attachments) + 1, size)
    return head + rest


def address_book():
    """Persons ("E"), a group ("G") and its members ("M"); each index entry
    points at its record, which lies at offset + 42 of vim_priv."""
    idx = bytearray(22)
    data = bytearray(42)

    def add(hash_, code, record):
        offset = len(data) - 42
        data.extend(record)
        idx.extend(hash_.encode().ljust(11, b"\0") + code + struct.pack("<i", offset))
        return offset

    def person(hash_, name, address):
        text = name.encode() + b"\0" + bytes(4) + address.encode() + b"\0"
        return add(hash_, b"E", struct.pack("<H", len(text)) + text)

    def group(hash_, name):
        text = name.encode() + b"\0" + bytes(4) + b"\0"
        return add(hash_, b"G", struct.pack("<H", len(text)) + text)

    def member(hash_, group_offset, name, address):
        text = name.encode() + b"\0" + bytes(3) + address.encode() + b"\0"
        return add(hash_, b"M", struct.pack("<Hi", len(text), group_offset) + text)

    person("E0000001", "Smith, John", "john.smith@example.com (John at the office)")
    person("E0000002", "Miller, Ann", "ann.miller@example.net")
    club = group("G0000001", "Palmtop Club")
    member("G0000001", club, "Ann Miller", "ann.miller@example.net")
    member("G0000001", club, "Bob Jones", "bob@example.org")
    return bytes(idx), bytes(data)


def index_record(folder, number, date):
    day, month, year, hour, minute, sec = date
    return struct.pack("<hHHIIIBBhBBBB", folder, 1, 0xF022, number, number, 45,
                       day, month, year, 0, sec, minute, hour)


def write(name, data):
    with open(os.path.join(CCMAIL, name), "wb") as f:
        f.write(data)


def main():
    mail_date = (12, 3, 1997, 9, 41, 5)
    news_date = (12, 3, 1997, 9, 47, 30)
    write("%08X.MSG" % MAIL, message_file(
        mail_date, "Photos of the trip",
        [(CODE_TO, "John Smith"), (CODE_CC, "Palmtop Club")],
        "Hi John,\n\nthe notes of our trip are attached.\n\nPat\n",
        [("TRIP.TXT", "C:\\_DAT\\TRIP.TXT")]))
    write("%08X.MSG" % NEWS, message_file(
        news_date, "Battery life of the 200LX",
        [(CODE_TO, "comp.sys.palmtops")],
        "How long do your AA cells last in a 200LX?\nMine give me about 30 hours.\n"))
    write("TRIP.TXT", b"Day 1: Lake Constance by ferry.\r\nDay 2: the palmtop survived the rain.\r\n")
    idx, data = address_book()
    write("vim_priv.idx", idx)
    write("vim_priv", data)

    with open(os.path.join(CCMAIL, "inbox.ccm"), "rb") as f:
        index = f.read()
    last = index[:4]
    records = [index[i:i + 26] for i in range(4, len(index) - 25, 26)]
    ours = {MAIL: index_record(OUTBOX, MAIL, mail_date), NEWS: index_record(OUTBOX, NEWS, news_date)}
    kept = [r for r in records if struct.unpack("<I", r[6:10])[0] not in ours]
    number = struct.unpack("<I", last)[0]
    assert number >= max(ours), "the last-number field must stay at or above the numbers used"
    write("inbox.ccm", last + b"".join(kept) + b"".join(ours.values()))


if __name__ == "__main__":
    main()
