"""The pieces of a cc:Mail store, built byte by byte: message files and
their items, index records, the message index, the folder list and the
address book.

The example store's script, the benchmark's corpus, the fuzz seeds and the
interoperability tests all build their stores with this module. The record
constants are not written down here a second time: they are read from the
program's own definitions in src/store/records.h.

Texts may be given as str (encoded in the palmtop's code page 437) or as
bytes. A date is (day, month, year, hour, minute, second).
"""

import os
import re
import struct

CODEPAGE = "cp437"

_RECORDS_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "store", "records.h")


def _record_constants(path=_RECORDS_H):
    """The integer constants of records.h ("constexpr uint32_t kName =
    expression;"), by name; an expression may use the names before it."""
    values = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for name, expr in re.findall(r"constexpr u?int\d+_t (k\w+) = ([^;{]+);", text):
        expr = re.sub(r"//.*", "", expr).strip()
        expr = re.sub(r"\b(k\w+)\b", lambda m: str(values[m.group(1)]), expr)
        if not re.fullmatch(r"[0-9A-Fa-fx&|<>+ ()-]+", expr):
            continue
        values[name] = eval(expr, {"__builtins__": {}})  # digits and operators only
    return values


_K = _record_constants()

HEADER_FIELD0 = _K["kHeaderField0"]      # 0xF0220001
HEADER_FIELD4 = _K["kHeaderField4"]      # 45
INDEX_FIELD2 = _K["kIndexField2"]        # 1
INDEX_FIELD4 = _K["kIndexField4"]        # 0xF022
INDEX_FIELD14 = _K["kIndexField14"]      # 45
ADDRESS_FIELD32 = _K["kAddressField32"]  # 0x1A
ADDRESS_FIELD36 = _K["kAddressField36"]  # 0x0B
ADDRESS_FIELD44 = _K["kAddressField44"]  # 1
ADDRESS_ITEM_LENGTH_EXTRA = _K["kAddressItemLengthExtra"]  # 14

CODE_FROM = _K["kCodeFrom"]
CODE_TO = _K["kCodeTo"]
CODE_CC = _K["kCodeCc"]
CODE_BCC = _K["kCodeBcc"]
CODE_ATTACHMENT = _K["kCodeAttachment"]
CODE_BODY = _K["kCodeBody"]

CLASS_TAG = b"\x09\0VIM_MAIL\0"
UNWRAPPED_TEXT_TAG = b"VIM_UNWRAPPED_TEXT\0\0"

def text_bytes(text):
    return text.encode(CODEPAGE) if isinstance(text, str) else bytes(text)


def crlf(text):
    """A text with LF line ends given CR LF ones, as cc:Mail stores it."""
    return text.replace("\n", "\r\n")


def address_item(code, text):
    """An address item: the 49-byte head, the text and its 0x00, 01 00 00."""
    t = text_bytes(text) + b"\0"
    head = struct.pack("<II", code, len(t) + ADDRESS_ITEM_LENGTH_EXTRA) + bytes(24)
    head += struct.pack("<IIIBBBH", ADDRESS_FIELD32, ADDRESS_FIELD36, 0, ADDRESS_FIELD44, 0, 0, len(t))
    return head + t + b"\x01\0\0"


def attachment_item(desc, path):
    data = text_bytes(desc) + b"\0" + text_bytes(path) + b"\0"
    return struct.pack("<II", CODE_ATTACHMENT, len(data)) + bytes(24) + data


def item(code, data):
    """Any other item: code, length, a zero block, the data."""
    return struct.pack("<II", code, len(data)) + bytes(24) + data


def date_fields(date):
    """The eight date and time bytes of a header and an index record."""
    day, month, year, hour, minute, sec = date
    return struct.pack("<BBhBBBB", day, month, year, 0, sec, minute, hour)


def message_header(date, header, attach, size):
    return struct.pack("<II", HEADER_FIELD0, HEADER_FIELD4) + date_fields(date) + struct.pack("<hhI", header, attach,
                                                                                             size)


def message_file(date, subject, addresses, body, attachments=()):
    """Header, class tag, subject, the address items ((code, text) pairs;
    the header counts one more than there are), the body item, the
    attachment items ((description, path) pairs)."""
    s = text_bytes(subject) + b"\0"
    text = text_bytes(body)
    rest = CLASS_TAG + struct.pack("<H", len(s)) + s
    rest += b"".join(address_item(c, t) for c, t in addresses)
    rest += struct.pack("<II", CODE_BODY, len(text)) + bytes(4) + UNWRAPPED_TEXT_TAG + text
    rest += b"".join(attachment_item(d, p) for d, p in attachments)
    # the size field: the file's length + 255
    return message_header(date, len(addresses) + 1, len(attachments) + 1, 24 + len(rest) + 255) + rest


def index_record(folder, number, date, fileref=None):
    """A folder entry (folder != 0) of message `number`, or a folder-0
    record; `fileref` is `number` unless given."""
    return (struct.pack("<hHHIII", folder, INDEX_FIELD2, INDEX_FIELD4, number,
                        number if fileref is None else fileref, INDEX_FIELD14) + date_fields(date))


def message_index(last, records):
    """inbox.ccm: the last-number field, then the records (bytes each, or
    one bytes of them all)."""
    return struct.pack("<I", last) + (records if isinstance(records, bytes) else b"".join(records))


def folder_list(folders, count=None):
    """inbox.fld: the count (the number of folders unless given), then
    (number, name) entries."""
    b = struct.pack("<h", len(folders) if count is None else count)
    for number, name in folders:
        n = text_bytes(name) + b"\0"
        b += struct.pack("<hH", number, len(n)) + n
    return b


class AddressBook:
    """vim_priv.idx and vim_priv: persons ("E"), groups ("G") and group
    members ("M"); an index entry points at its record, which lies at
    offset + 42 of vim_priv. The bytes between a name and its address are
    `person_filler` and `member_filler`."""

    def __init__(self, person_filler=bytes(4), member_filler=bytes(3)):
        self.idx = bytearray(22)
        self.data = bytearray(42)
        self.person_filler = person_filler
        self.member_filler = member_filler

    def _add(self, hash_, code, record):
        offset = len(self.data) - 42
        self.data += record
        self.idx += hash_.encode().ljust(11, b"\0") + code + struct.pack("<i", offset)
        return offset

    def person(self, hash_, name, address):
        text = text_bytes(name) + b"\0" + self.person_filler + text_bytes(address) + b"\0"
        return self._add(hash_, b"E", struct.pack("<H", len(text)) + text)

    def group(self, hash_, name):
        text = text_bytes(name) + b"\0" + bytes(4) + b"\0"
        return self._add(hash_, b"G", struct.pack("<H", len(text)) + text)

    def member(self, hash_, group_offset, name, address):
        text = text_bytes(name) + b"\0" + self.member_filler + text_bytes(address) + b"\0"
        return self._add(hash_, b"M", struct.pack("<Hi", len(text), group_offset) + text)

    def files(self):
        """(vim_priv.idx, vim_priv)"""
        return bytes(self.idx), bytes(self.data)

    def write(self, ccdir):
        idx, data = self.files()
        with open(os.path.join(ccdir, "vim_priv.idx"), "wb") as f:
            f.write(idx)
        with open(os.path.join(ccdir, "vim_priv"), "wb") as f:
            f.write(data)


def read_message_file(data):
    """A message file read back: the subject, the address items ((code,
    text) pairs), the attachment items ((description, path) pairs) and the
    body text as stored (CR LF line ends, the 0x00 at its end); the texts
    are str of the bytes as latin-1, the body is bytes. The counts of the
    header are given as `header` and `attach`."""
    pos = 24 + len(CLASS_TAG)
    (s,) = struct.unpack_from("<H", data, pos)
    subject = data[pos + 2:pos + 2 + s].split(b"\0")[0]
    pos += 2 + s
    addresses, attachments, body = [], [], None
    while pos < len(data):
        code, length = struct.unpack_from("<II", data, pos)
        if code in (CODE_FROM, CODE_TO, CODE_CC, CODE_BCC):
            (n,) = struct.unpack_from("<H", data, pos + 47)
            addresses.append((code, data[pos + 49:pos + 49 + n - 1].decode("latin-1")))
            pos += 49 + n + 3
        elif code == CODE_ATTACHMENT:
            desc, path = data[pos + 32:pos + 32 + length].split(b"\0")[:2]
            attachments.append((desc.decode("latin-1"), path.decode("latin-1")))
            pos += 32 + length
        elif code == CODE_BODY:
            body = data[pos + 32:pos + 32 + length]
            pos += 32 + length
        else:
            raise ValueError("item code %d at %d" % (code, pos))
    header_count, attach_count = struct.unpack_from("<hh", data, 16)
    return {"subject": subject.decode("latin-1"), "addresses": addresses,
            "attachments": attachments, "body": body,
            "header": header_count, "attach": attach_count}
