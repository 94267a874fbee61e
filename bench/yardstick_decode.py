#!/usr/bin/env python3
"""The Python yardstick of the decode=1 cases: what brantok recvmail decode=1
does with a spool mailbox, done with the standard library.

    yardstick_decode.py MAILBOX OUTDIR

Reads the MMDF mailbox with mailbox.MMDF and parses every message with the
email package (policy.default). Of each message it takes the text a person
reads, get_body(preferencelist=('plain', 'html')) and its get_content() (an
HTML body with its markup dropped by html.parser), and writes every part of
iter_attachments() to a file of its own; a forwarded message/rfc822 is read
the same way, its text after the message's own and its attachments among
the others. The text goes into a file per message, converted to cp437 with
errors='replace'. Prints the counts.
"""

import email
import email.policy
import html.parser
import mailbox
import os
import sys


class HtmlText(html.parser.HTMLParser):
    """The character data of an HTML document outside head, script and style."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("head", "script", "style"):
            self.skip += 1
        elif tag in ("p", "br", "div", "li", "tr"):
            self.out.append("\n")

    def handle_endtag(self, tag):
        if tag in ("head", "script", "style") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)


class Reader:
    def __init__(self, outdir):
        self.outdir, self.attachments = outdir, 0

    def text_of(self, msg):
        body = msg.get_body(preferencelist=("plain", "html"))
        text = body.get_content() if body is not None else ""
        if body is not None and body.get_content_subtype() == "html":
            parser = HtmlText()
            parser.feed(text)
            parser.close()
            text = "".join(parser.out)
        for part in msg.iter_attachments():
            if part.get_content_type() == "message/rfc822":
                inner = part.get_content()
                text += "\n----- Forwarded message -----\nFrom: %s\nDate: %s\nSubject: %s\n\n" % (
                    inner.get("From", ""), inner.get("Date", ""), inner.get("Subject", ""))
                text += self.text_of(inner)
                continue
            data = part.get_content()
            if isinstance(data, str):
                data = data.encode(part.get_content_charset() or "utf-8", "replace")
            self.attachments += 1
            with open(os.path.join(self.outdir, "%08d.bin" % self.attachments), "wb") as out:
                out.write(data)
        return text


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    box = mailbox.MMDF(path, create=False)
    reader = Reader(outdir)
    messages = 0
    for key in box.iterkeys():
        msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
        messages += 1
        text = "Subject: %s\n\n%s" % (msg.get("Subject", ""), reader.text_of(msg))
        with open(os.path.join(outdir, "%08d.txt" % messages), "wb") as out:
            out.write(text.encode("cp437", "replace"))
    box.close()
    print("%d messages, %d attachments" % (messages, reader.attachments))


if __name__ == "__main__":
    main()
