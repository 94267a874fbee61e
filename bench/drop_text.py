#!/usr/bin/env python3
"""A deliberately broken brantok for the benchmark's own test: it runs the
real one (the path in $BRANTOK_REAL) with the same arguments, then drops the
text of every message file in ./ccmail (the body item keeps only its 0x00).
The benchmark's output checks must fail on every case it imports."""

import os
import struct
import subprocess
import sys

TAG = b"VIM_UNWRAPPED_TEXT\0\0"


def main():
    status = subprocess.call([os.environ["BRANTOK_REAL"]] + sys.argv[1:])
    for name in os.listdir("ccmail"):
        if not name.lower().endswith(".msg"):
            continue
        path = os.path.join("ccmail", name)
        with open(path, "r+b") as f:
            data = f.read()
            at = data.rfind(TAG)
            if at < 12:
                continue
            # the body item: code, length, four zero bytes, the tag, the text
            f.seek(at - 8)
            f.write(struct.pack("<I", 1))
            f.seek(at + len(TAG))
            f.write(b"\0")
            f.truncate()
    return status


if __name__ == "__main__":
    sys.exit(main())
