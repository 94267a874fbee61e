"""The README's recipes against real mail servers, which this test starts on
the loopback address as instances of its own (see mail_servers.py):
Postfix, which delivers into Maildirs, and Dovecot, which serves them by
IMAP and POP3 over TLS; the fetcher is the README's fetchmail and procmail.

One flow, as a user would run it:

1. A mail with an attachment is written in the palmtop's outbox, and a
   round of brantok-exchange hands it off with `sendmail -t -oi -f
   pat@example.org` (Postfix's), the from setting's address the envelope
   sender.
   Postfix delivers it into the Maildir of pat@example.org, where IMAP finds
   it; every recipient of the example store's own mail gets that one.
2. With Dovecot stopped, fetchmail fails and every message stays where it
   was, on the server and on this side.
3. fetchmail (IMAP) brings the mail into the palmtop's Maildir and deletes
   it on the server; the next round files it into the store: subject,
   sender, and the attachment byte for byte. That round hands off a new
   outbox mail with `msmtp --read-envelope-from -t` to Postfix's port.
4. fetchmail (POP3) brings that one in, and the next round files it.
5. With Postfix stopped, a round with msmtp keeps its outgoing file; one
   with Postfix's sendmail hands it off into the stopped server's queue,
   and it arrives once Postfix is back. A mail to an address that Postfix
   refuses stays in the spool directory.
6. When procmail cannot deliver, and with a password that Dovecot refuses,
   fetchmail fails, and the mail stays on the server.

The fetchmail and procmail files are taken from the README's code blocks;
the test only points them at its servers: `via 127.0.0.1 service PORT`
on each poll line, its own certificate to check the server's against, and
its home directory for $HOME in the procmail file (procmail takes $HOME
from the password file, which the test cannot change).

Skips (status 77), saying why, unless it runs as root, with postfix,
dovecot, fetchmail, procmail, msmtp and openssl installed (.ci/run installs
them), and in a temporary directory that the servers' users can reach.
"""

import email
import email.policy
import imaplib
import os
import pwd
import signal
import ssl
import struct
import subprocess
import sys

import support
from support import brantok_case
import mail_servers
from mail_servers import Dovecot, Mailboxes, Postfix

PASSWORD = "secret"  # the README's
SENDMAIL = "sendmail -t -oi -f pat@example.org"  # the README's loop, the from setting's address
PHOTO = bytes(range(256)) * 9 + b"\r\n\x1a\0end"  # every byte value, odd length
TIMETABLE = b"08:15 Konstanz\r\n09:02 Meersburg\r\n" * 40
POSTCARD = bytes(range(255, -1, -1)) * 3

# every address the outbox writes to has a mailbox on this test's Postfix
ADDRESSES = ["pat@example.org", "alice@example.org", "bob@example.org",
             "john.smith@example.com", "ann.miller@example.net"]

CODE_FROM = 34


def readme_block(first_line):
    """The code block of the README that begins with `first_line`, without
    its indentation of four blanks."""
    with open(os.path.join(support.SOURCE, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("    " + first_line)
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block) + "\n"


def readme_postfix(case):
    """The main.cf lines that the README shows for the round trip are this
    test's: every key is set here, to the same value where the value is no
    path or list of this instance's own."""
    ours = {}
    for line in mail_servers.POSTFIX_MAIN.splitlines():
        key, _, value = line.partition("=")
        ours[key.strip()] = value.strip()
    for line in readme_block("myhostname = mail.example.org").splitlines():
        key, _, value = line.partition("=")
        key, value = key.strip(), value.strip()
        case.check("the README's main.cf line %r is the test's" % line,
                   key in ours and ("{" in ours[key] or ours[key] == value), ours.get(key))


def fetchmail_home(case, tmp, dovecot):
    """HOME with the README's .fetchmailrc and procmailrc, pointed at the
    test's Dovecot, and the palmtop's Maildir."""
    home = os.path.join(tmp, "home")
    maildir = os.path.join(home, "palmtop", "Maildir")
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(maildir, sub))
    procmailrc = readme_block("DEFAULT=$HOME/palmtop/Maildir/")
    with open(os.path.join(home, "palmtop", "procmailrc"), "w") as f:
        f.write(procmailrc.replace("$HOME", home))
    rc = readme_block("set no bouncemail")
    case.check("the README's fetchmail file polls IMAP and POP3 over TLS",
               "poll imap.example.org protocol IMAP" in rc and "poll pop.example.org protocol POP3" in rc
               and rc.count(' password "%s" ssl\n' % PASSWORD) == 2, rc)
    ports = {"imap.example.org": dovecot.imaps, "pop.example.org": dovecot.pop3s}
    lines, server = [], None
    for line in rc.splitlines():
        if line.startswith("poll "):
            server = line.split()[1]
            line = line.replace("poll " + server, "poll %s via 127.0.0.1 service %d" % (server, ports[server]))
        elif line.endswith(" ssl"):
            line += " sslcertfile %s sslcommonname %s" % (dovecot.cert, server)
        lines.append(line)
    path = os.path.join(home, ".fetchmailrc")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o600)  # fetchmail refuses a file with passwords that others can read
    return home, maildir


def msmtprc(home, port):
    path = os.path.join(home, ".msmtprc")
    with open(path, "w") as f:
        f.write("defaults\nauth off\ntls off\n"
                "account default\nhost 127.0.0.1\nport %d\nfrom envelope@example.org\n" % port)
    os.chmod(path, 0o600)


def system_mailbox_state(path):
    """Only looked at: size and time of the user's system mailbox, if any."""
    try:
        st = os.stat(path)
        return st.st_size, st.st_mtime_ns
    except OSError:
        return None


def fetchmail(env, server):
    # run by root, fetchmail would keep its lock in /var/run: it goes into HOME, as a user's does
    r = subprocess.run(["fetchmail", "--pidfile", os.path.join(env["HOME"], ".fetchmail.pid"), server],
                       env=env, capture_output=True)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def files(maildir):
    """The message files of a Maildir with their bytes."""
    out = {}
    for sub in ("new", "cur"):
        for n in os.listdir(os.path.join(maildir, sub)):
            with open(os.path.join(maildir, sub, n), "rb") as f:
                out[sub + "/" + n] = f.read()
    return out


def parse_message_file(data):
    """Subject, address items (code, text) and attachment items (name,
    path) of a cc:Mail message file."""
    at = data.index(b"VIM_MAIL\0") + 9
    n = struct.unpack_from("<H", data, at)[0]
    subject = data[at + 2:at + 2 + n].rstrip(b"\0").decode("latin-1")
    at += 2 + n
    addresses, attachments = [], []
    while at + 32 <= len(data):
        code, length = struct.unpack_from("<II", data, at)
        if code in (34, 97, 10, 9):  # From, To, cc, bcc: a 49-byte head, the text, 01 00 00
            text_length = struct.unpack_from("<h", data, at + 47)[0]
            addresses.append((code, data[at + 49:at + 49 + text_length].rstrip(b"\0").decode("latin-1")))
            at += 49 + text_length + 3
            continue
        if code == 6:
            name, path = data[at + 32:at + 32 + length].split(b"\0")[:2]
            attachments.append((name.decode("latin-1"), path.decode("latin-1")))
        at += 32 + length
    return subject, addresses, attachments


class Store:
    """The example store with an outbox of mail only, and the settings of
    brantok-exchange for it."""

    def __init__(self, tmp):
        self.root = support.example_store(tmp)
        self.spool = os.path.join(self.root, "spool")
        self.cc = os.path.join(self.root, "ccmail")
        for n in ("incoming.mai", "incoming.nws"):
            os.unlink(os.path.join(self.spool, n))
        self.drop_from_index(0x1F)  # the example's news article: no news server here
        self.config = os.path.join(tmp, "exchange.conf")

    def drop_from_index(self, number):
        index = os.path.join(self.cc, "inbox.ccm")
        with open(index, "rb") as f:
            data = f.read()
        records = [data[i:i + 26] for i in range(4, len(data) - 25, 26)]
        with open(index, "wb") as f:
            f.write(data[:4] + b"".join(r for r in records if struct.unpack("<I", r[6:10])[0] != number))

    def settings(self, source, sendmail=None):
        with open(self.config, "w") as f:
            f.write("BRANTOK='%s'\nBRANTOK_WORKDIR='%s'\nBRANTOK_MAIL_SOURCE='%s'\n"
                    % (support.BINARY, self.root, source))
            if sendmail is not None:
                f.write("BRANTOK_SENDMAIL='%s'\n" % sendmail)

    def round(self, env):
        r = subprocess.run(["sh", support.EXCHANGE, "-c", self.config], env=env, capture_output=True)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def outgoing(self):
        return {n: open(os.path.join(self.spool, n), "rb").read()
                for n in sorted(os.listdir(self.spool)) if n.startswith("outgoing")}

    def filed(self):
        """Subject -> (From, {attachment name: bytes}) of each imported message."""
        out = {}
        for n in sorted(os.listdir(self.cc)):
            if n.endswith(".msg"):
                with open(os.path.join(self.cc, n), "rb") as f:
                    subject, addresses, attachments = parse_message_file(f.read())
                senders = [t for c, t in addresses if c == CODE_FROM]
                atts = {}
                for name, path in attachments:
                    base = path.replace("\\", "/").rsplit("/", 1)[-1]
                    with open(os.path.join(self.cc, base), "rb") as f:
                        atts[name] = f.read()
                out[subject] = (senders, atts)
        return out


def delivered(mailboxes, user, count):
    """Subject, From and attachments of the messages in a server's Maildir,
    once there are `count` of them."""
    out = []
    for data in mailboxes.wait_for(user, count).values():
        msg = email.message_from_bytes(data, policy=email.policy.default)
        out.append((msg["Subject"], msg["From"],
                    {p.get_filename(): p.get_payload(decode=True) for p in msg.iter_attachments()}))
    return sorted(out)


def imap_subjects(dovecot):
    """The subjects in pat's INBOX, read by IMAP over TLS (the server's
    certificate checked against the test's own)."""
    imap = imaplib.IMAP4_SSL("127.0.0.1", dovecot.imaps,
                             ssl_context=ssl.create_default_context(cafile=dovecot.cert))
    try:
        imap.login("pat", PASSWORD)
        imap.select("INBOX", readonly=True)
        _, numbers = imap.search(None, "ALL")
        subjects = []
        for number in numbers[0].split():
            _, data = imap.fetch(number, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            subjects.append(email.message_from_bytes(data[0][1])["Subject"])
        return sorted(subjects)
    finally:
        imap.logout()




def flow(case, tmp, mailboxes, postfix, dovecot):
    home, palmtop_maildir = fetchmail_home(case, tmp, dovecot)
    store = Store(tmp)
    # Postfix's sendmail finds the test's instance through MAIL_CONFIG
    env = dict(postfix.env, HOME=home,
               PATH=os.pathsep.join([os.environ["PATH"]] + mail_servers.SBIN))
    env.pop("FETCHMAILHOME", None)
    env.pop("XDG_CONFIG_HOME", None)
    case.check("the sendmail found is Postfix's", mail_servers.which("sendmail") == postfix.sendmail
               and os.path.realpath(postfix.sendmail) != os.path.realpath(mail_servers.which("msmtp") or ""))

    # 1. out with sendmail -t -oi, into pat's mailbox on the server
    support.add_outbox_message(
        store.root, 0x1D, "Photo of the ferry",
        [(support.CODE_TO, "pat@example.org"), (support.CODE_CC, "alice@example.org")],
        "Pat,\n\nthe photo of the ferry, for the palmtop.\n\nPat\n", [("FERRY.BIN", PHOTO)])
    store.settings(palmtop_maildir, SENDMAIL)
    status, out, err = store.round(env)
    case.check("round 1 (sendmail -t -oi -f): status 0", status == 0, out + err)
    case.check("round 1: both mails handed off, no file left",
               "outgoing.m00 handed off." in out and "outgoing.m01 handed off." in out
               and store.outgoing() == {}, out + err)
    ferry = ("Photo of the ferry", "Pat Palmtop <pat@example.org>", {"FERRY.BIN": PHOTO})
    trip = ("Photos of the trip", "Pat Palmtop <pat@example.org>",
            {"TRIP.TXT": open(os.path.join(store.cc, "TRIP.TXT"), "rb").read()})
    case.check("round 1: Postfix delivers the mail with its attachment into pat's Maildir",
               delivered(mailboxes, "pat", 1) == [ferry], delivered(mailboxes, "pat", 1))
    case.check("round 1: and to the cc", delivered(mailboxes, "alice", 1) == [ferry])
    senders = [email.message_from_bytes(d)["Return-Path"] for d in mailboxes.messages("pat").values()]
    case.check("round 1: -f makes the from setting's address the envelope sender",
               senders == ["<pat@example.org>"], senders)
    for user in ("john.smith", "ann.miller", "bob"):
        case.check("round 1: the example's mail reaches %s" % user, delivered(mailboxes, user, 1) == [trip],
                   delivered(mailboxes, user, 1))
    case.check("round 1: the mail is in pat's IMAP INBOX", imap_subjects(dovecot) == ["Photo of the ferry"])

    # 2. Dovecot not there: nothing moves
    on_server = mailboxes.messages("pat")
    dovecot.stop()
    status, text = fetchmail(env, "imap.example.org")
    case.check("Dovecot stopped: fetchmail fails", status not in (0, 1), text)
    dovecot.start()
    case.check("Dovecot stopped: the mail is still on the server, unchanged",
               mailboxes.messages("pat") == on_server, sorted(mailboxes.messages("pat")))
    case.check("Dovecot stopped: nothing arrived here", files(palmtop_maildir) == {})

    # 3. fetched by IMAP, filed; a new mail goes out with msmtp to Postfix's port
    status, text = fetchmail(env, "imap.example.org")
    case.check("fetchmail (IMAP): status 0", status == 0, text)
    fetched = files(palmtop_maildir)
    case.check("fetchmail (IMAP): the mail is in the palmtop's Maildir", len(fetched) == 1, sorted(fetched))
    case.check("fetchmail (IMAP): and deleted on the server", mailboxes.messages("pat") == {},
               sorted(mailboxes.messages("pat")))
    support.add_outbox_message(
        store.root, 0x1C, "Ferry timetable", [(support.CODE_TO, "pat@example.org")],
        "The timetable.\n", [("TIMES.TXT", TIMETABLE)])
    msmtprc(home, postfix.port)
    store.settings(palmtop_maildir, "msmtp --read-envelope-from -t")
    status, out, err = store.round(env)
    case.check("round 2 (msmtp): status 0", status == 0, out + err)
    case.check("round 2: the fetched mail is filed", "Threaded 1 incoming email messages." in out, out)
    filed = store.filed()
    case.check("round 2: filed with its subject, its sender and its attachment byte for byte",
               filed.get("Photo of the ferry") == (["Pat Palmtop <pat@example.org>"], {"FERRY.BIN": PHOTO}),
               filed.get("Photo of the ferry"))
    case.check("round 2: the palmtop's Maildir is empty again", files(palmtop_maildir) == {})
    timetable = ("Ferry timetable", "Pat Palmtop <pat@example.org>", {"TIMES.TXT": TIMETABLE})
    case.check("round 2: msmtp's mail arrives", delivered(mailboxes, "pat", 1) == [timetable],
               delivered(mailboxes, "pat", 1))

    # 4. fetched by POP3, filed
    status, text = fetchmail(env, "pop.example.org")
    case.check("fetchmail (POP3): status 0", status == 0, text)
    case.check("fetchmail (POP3): the mail moved from the server to the palmtop's Maildir",
               len(files(palmtop_maildir)) == 1 and mailboxes.messages("pat") == {})
    status, text = fetchmail(env, "pop.example.org")
    case.check("fetchmail (POP3) again: no mail, status 1", status == 1, text)
    status, out, err = store.round(env)
    case.check("round 3: status 0", status == 0, out + err)
    case.check("round 3: filed with its attachment",
               store.filed().get("Ferry timetable") == (["Pat Palmtop <pat@example.org>"], {"TIMES.TXT": TIMETABLE}),
               store.filed().get("Ferry timetable"))

    # 5. Postfix stopped: msmtp finds no server, Postfix's sendmail queues; then
    # Postfix back, refusing an address
    support.add_outbox_message(
        store.root, 0x1B, "Postcard", [(support.CODE_TO, "pat@example.org")], "A card.\n",
        [("CARD.BIN", POSTCARD)])
    postfix.stop()
    status, out, err = store.round(env)
    case.check("Postfix stopped, msmtp: status 1, the mail is kept", status == 1
               and "outgoing.m00: the mail command ended with status" in err, out + err)
    kept = store.outgoing()
    case.check("Postfix stopped, msmtp: the spool file stays", list(kept) == ["outgoing.m00"]
               and b"Subject: Postcard" in kept["outgoing.m00"], sorted(kept))
    store.settings(palmtop_maildir, SENDMAIL)  # Postfix's sendmail again
    status, out, err = store.round(env)
    case.check("Postfix stopped, sendmail: the mail is handed off", status == 0
               and "outgoing.m00 handed off." in out and store.outgoing() == {}, out + err)
    case.check("Postfix stopped, sendmail: it waits in Postfix's queue",
               len(os.listdir(os.path.join(postfix.queue_dir, "maildrop"))) == 1)
    postfix.start()
    case.check("Postfix back: the queued mail arrives",
               [s for s, _, _ in delivered(mailboxes, "pat", 1)] == ["Postcard"], delivered(mailboxes, "pat", 1))
    support.add_outbox_message(
        store.root, 0x1A, "Nobody reads this", [(support.CODE_TO, "nobody@example.org")], "Lost?\n")
    store.settings(palmtop_maildir, "msmtp --read-envelope-from -t")
    status, out, err = store.round(env)
    refused = store.outgoing()
    case.check("an address Postfix refuses: status 1, the mail stays in the spool directory",
               status == 1 and list(refused) == ["outgoing.m00"] and b"nobody@example.org" in refused["outgoing.m00"]
               and "outgoing.m00: the mail command ended with status" in err, (sorted(refused), out + err))
    case.check("an address Postfix refuses: its log says why", "User unknown in virtual mailbox table"
               in mail_servers.read_text(postfix.log))

    # 6. procmail cannot deliver (a file where the Maildir should be): the mail
    # stays on the server, and procmail -m puts it nowhere else
    on_server = mailboxes.messages("pat")
    system_mailbox = os.path.join("/var/mail", pwd.getpwuid(os.getuid()).pw_name)
    before = system_mailbox_state(system_mailbox)
    os.rename(palmtop_maildir, palmtop_maildir + ".away")
    with open(palmtop_maildir, "w") as f:
        f.write("not a Maildir\n")
    status, text = fetchmail(env, "pop.example.org")
    case.check("procmail fails: fetchmail says so", "MDA returned nonzero status" in text
               and "not flushed" in text, (status, text))
    case.check("procmail fails: the mail stays on the server, unchanged",
               on_server and sorted(mailboxes.messages("pat").values()) == sorted(on_server.values()),
               sorted(mailboxes.messages("pat")))
    case.check("procmail fails: nothing written, here or in the system mailbox",
               open(palmtop_maildir).read() == "not a Maildir\n"
               and system_mailbox_state(system_mailbox) == before)
    os.unlink(palmtop_maildir)
    os.rename(palmtop_maildir + ".away", palmtop_maildir)

    # 7. Dovecot refuses the password (last: it slows down logins from here after that)
    rc = os.path.join(home, ".fetchmailrc")
    with open(rc) as f:
        good = f.read()
    with open(rc, "w") as f:
        f.write(good.replace('password "%s"' % PASSWORD, 'password "wrong"'))
    status, text = fetchmail(env, "pop.example.org")
    case.check("a wrong password: fetchmail fails", status not in (0, 1), text)
    case.check("a wrong password: the mail stays on the server, unchanged",
               on_server and sorted(mailboxes.messages("pat").values()) == sorted(on_server.values()),
               sorted(mailboxes.messages("pat")))
    case.check("a wrong password: nothing arrived here", files(palmtop_maildir) == {})


class ServersTest(brantok_case.Case):
    """The recipes against a Postfix and a Dovecot of the test's own."""

    def setUp(self):
        super().setUp()
        mail_servers.need_servers("postfix", "sendmail", "master", "dovecot", "fetchmail",
                                  "procmail", "msmtp", "openssl")

    def test_round_trip(self):
        tmp = self.tmp
        mailboxes = Mailboxes(tmp, ADDRESSES)
        postfix = Postfix(tmp, mailboxes)
        dovecot = Dovecot(tmp, mailboxes, {"pat": PASSWORD})
        try:
            postfix.start()
            dovecot.start()
            readme_postfix(self)
            flow(self, tmp, mailboxes, postfix, dovecot)
        finally:
            dovecot.stop()
            postfix.stop()


if __name__ == "__main__":
    # a test stopped from outside still stops its servers
    def stopped(number, frame):
        print("FAILED: stopped by signal %d; the servers are stopped too" % number)
        sys.exit(1)
    signal.signal(signal.SIGTERM, stopped)
    sys.exit(brantok_case.main())
