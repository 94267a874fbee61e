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

from ccmail_store import CODE_CC, CODE_TO, AddressBook, crlf, index_record, message_file

HERE = os.path.dirname(os.path.abspath(__file__))
CCMAIL = os.path.join(HERE, "store", "ccmail")

OUTBOX = 1
MAIL = 0x1E
NEWS = 0x1F


def address_book():
    """Two persons, a group and its two members."""
    book = AddressBook()
    book.person("E0000001", "Smith, John", "john.smith@example.com (John at the office)")
    book.person("E0000002", "Miller, Ann", "ann.miller@example.net")
    club = book.group("G0000001", "Palmtop Club")
    book.member("G0000001", club, "Ann Miller", "ann.miller@example.net")
    book.member("G0000001", club, "Bob Jones", "bob@example.org")
    return book.files()


def write(name, data):
    with open(os.path.join(CCMAIL, name), "wb") as f:
        f.write(data)


def main():
    mail_date = (12, 3, 1997, 9, 41, 5)
    news_date = (12, 3, 1997, 9, 47, 30)
    write("%08X.MSG" % MAIL, message_file(
        mail_date, "Photos of the trip",
        [(CODE_TO, "John Smith"), (CODE_CC, "Palmtop Club")],
        crlf("Hi John,\n\nthe notes of our trip are attached.\n\nPat\n"),
        [("TRIP.TXT", "C:\\_DAT\\TRIP.TXT")]))
    write("%08X.MSG" % NEWS, message_file(
        news_date, "Battery life of the 200LX",
        [(CODE_TO, "comp.sys.palmtops")],
        crlf("How long do your AA cells last in a 200LX?\nMine give me about 30 hours.\n")))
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
