#!/usr/bin/env python3
"""The Python yardstick of the import cases: what brantok recvmail does with
the attachments of a spool mailbox, done with the standard library.

    yardstick_import.py MAILBOX OUTDIR

Reads the MMDF mailbox with mailbox.MMDF, parses every message with the
email package (compat32 policy), writes the decoded payload of every base64
part to a file of its own in OUTDIR and prints the counts.
"""

import email
import email.policy
import mailbox
import os
import sys


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    with open(path, "rb") as f:
        if f.readline().endswith(b"\r\n"):
            # mailbox.MMDF knows only the host's line end
            mailbox.linesep = b"\r\n"
    box = mailbox.MMDF(path, create=False)
    messages = parts = 0
    for key in box.iterkeys():
        msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.compat32)
        messages += 1
        for part in msg.walk():
            if part.get("Content-Transfer-Encoding", "").strip().lower() == "base64":
                parts += 1
                with open(os.path.join(outdir, "%08d.bin" % parts), "wb") as out:
                    out.write(part.get_payload(decode=True))
    box.close()
    print("%d messages, %d attachments" % (messages, parts))


if __name__ == "__main__":
    main()
