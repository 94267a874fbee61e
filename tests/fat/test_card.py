"""The store on a palmtop's FAT16 card, reached from the host: through the
Linux vfat driver (a user-mode Linux kernel that mounts the card image as a
card reader does, see card.py) and through mtools. After each run, what DOS
sees: short names only, no long-name entry the program made, fsck.fat
clean, every file the index names present, nothing doubled.

    python3 tests/fat/test_card.py BINARY [SOURCE]

(brantok-store is looked for beside BINARY.)
"""

import base64
import email
import email.policy
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "support"), os.path.join(HERE, "..", "..", "examples")]
import brantok_case  # noqa: E402
import card  # noqa: E402
import ccmail_store  # noqa: E402

BINARY = brantok_case.BINARY
STORE_BIN = os.path.join(os.path.dirname(BINARY), "brantok-store")
EXAMPLE = os.path.join(brantok_case.SOURCE, "examples", "store")
FROM = '"Pat Palmtop <pat@example.org>"'

# the example store as DOS names its files: the card's root holds the
# settings and the rules file, _DAT the cc:Mail store, SPOOL the spool files
DOS_LAYOUT = {
    "BRANTOK.FLD": "brantok.fld",
    "_DAT/INBOX.CCM": "ccmail/inbox.ccm",
    "_DAT/INBOX.FLD": "ccmail/inbox.fld",
    "_DAT/0000001E.MSG": "ccmail/0000001E.MSG",
    "_DAT/0000001F.MSG": "ccmail/0000001F.MSG",
    "_DAT/VIM_PRIV.IDX": "ccmail/vim_priv.idx",
    "_DAT/VIM_PRIV": "ccmail/vim_priv",
    "_DAT/TRIP.TXT": "ccmail/TRIP.TXT",
    "SPOOL/INCOMING.MAI": "spool/incoming.mai",
    "SPOOL/INCOMING.NWS": "spool/incoming.nws",
}

# the same store written by tools of the host in lower and mixed case (each
# of these names has a long-name entry on the card before the first run)
MIXED_LAYOUT = {
    "brantok.fld": "brantok.fld",
    "_dat/inbox.ccm": "ccmail/inbox.ccm",
    "_dat/Inbox.Fld": "ccmail/inbox.fld",
    "_dat/0000001e.msg": "ccmail/0000001E.MSG",
    "_dat/0000001F.msg": "ccmail/0000001F.MSG",
    "_dat/vim_priv.idx": "ccmail/vim_priv.idx",
    "_dat/Vim_Priv": "ccmail/vim_priv",
    "_dat/trip.txt": "ccmail/TRIP.TXT",
    "spool/incoming.mai": "spool/incoming.mai",
    "spool/Incoming.Nws": "spool/incoming.nws",
}


def settings(spool="./SPOOL/", cc="./_DAT/", *more):
    return "spooldir = %s\nccPath = %s\nfrom = %s\ntimezone = -0500\n%s" % (
        spool, cc, FROM, "".join(m + "\n" for m in more))


def stage(root, layout, config_name, config):
    """The files of `layout` (name on the card: file of the example store)
    and the settings file, in a directory of the host."""
    for name, source in layout.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(os.path.join(EXAMPLE, source), path)
    with open(os.path.join(root, config_name), "w") as f:
        f.write(config)
    return root


REPORT = b"Quarterly figures\r\n" + bytes(range(256))  # A:\DOCS\REPORT.TXT
OUTBOX_NUMBER = 0x1D  # a message composed on the palmtop that attaches it (below the last number)


def compose_on_palmtop(root):
    """An outbox message that attaches a file of the card outside the store
    and a file of the store, as the palmtop names them."""
    os.makedirs(os.path.join(root, "DOCS"))
    with open(os.path.join(root, "DOCS", "REPORT.TXT"), "wb") as f:
        f.write(REPORT)
    date = (14, 3, 1997, 8, 15, 0)
    with open(os.path.join(root, "_DAT", "%08X.MSG" % OUTBOX_NUMBER), "wb") as f:
        f.write(ccmail_store.message_file(date, "Report", [(ccmail_store.CODE_TO, "boss@example.org")],
                                          ccmail_store.crlf("The report.\n"),
                                          [("REPORT.TXT", "A:\\DOCS\\REPORT.TXT"), ("TRIP.TXT", "A:\\_DAT\\TRIP.TXT")]))
    with open(os.path.join(root, "_DAT", "INBOX.CCM"), "ab") as f:
        f.write(ccmail_store.index_record(1, OUTBOX_NUMBER, date))


def host_run(root, *words):
    r = subprocess.run([BINARY] + list(words), cwd=root, capture_output=True)
    return {"status": r.returncode, "stdout": r.stdout.decode("latin-1"), "stderr": r.stderr.decode("latin-1")}


def is_dos_name(name):
    """An 8.3 name in upper case, as DOS writes it."""
    base, _, ext = name.partition(".")
    ok = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")
    return 1 <= len(base) <= 8 and len(ext) <= 3 and set(base + ext) <= ok


def index_numbers(index):
    """The message numbers the index's records name: a folder entry names
    its message in `unk3`, a record of folder 0 in `fileref`."""
    numbers = set()
    for at in range(4, len(index) - 25, 26):
        folder, _, _, unk3, fileref = struct.unpack_from("<hHHII", index, at)
        numbers.add(unk3 if folder != 0 else fileref)
    return numbers


class CardCase(brantok_case.Case):

    def dos_sees(self, fat, directory, made):
        """The files the program made in `directory` of the card have DOS
        names alone; returns the directory's entries by short name."""
        entries = {e.name: e for e in fat.entries(directory)}
        for name in made:
            e = entries.get(name)
            if self.check("%s/%s is on the card" % (directory, name), e, sorted(entries)):
                self.check("%s/%s has no long name" % (directory, name), e.long_name is None and not e.lower_case,
                           repr(e))
        return entries

    def store_whole(self, fat, directory):
        """Every message file the index names is there, and every
        attachment file its messages name."""
        entries = {e.name for e in fat.entries(directory)}
        index = fat.read(directory + "/INBOX.CCM")
        for number in sorted(index_numbers(index)):
            name = "%08X.MSG" % number
            if not self.check("the index's %s is on the card" % name, name in entries, sorted(entries)):
                continue
            message = ccmail_store.read_message_file(fat.read(directory + "/" + name))
            for _, path in message["attachments"]:
                file = path.replace("\\", "/").rpartition("/")[2].upper()
                self.check("the attachment %s of %s is on the card" % (path, name), file in entries, sorted(entries))

    def clean(self, image):
        ok, said = card.fsck(image)
        self.check("fsck.fat -n finds %s clean" % os.path.basename(image), ok, said)


class OnTheCard(CardCase):
    """One boot: four cards, each with a store, all three jobs run on the
    card (cwd the card's root, as on the palmtop)."""

    @classmethod
    def setUpClass(cls):
        # a skip is each test's, so that the count of tests run holds them
        cls.skipped = None
        try:
            cls.boot_the_cards()
        except unittest.SkipTest as e:
            cls.skipped = str(e)

    def setUp(self):
        super().setUp()
        if self.skipped:
            self.skipTest(self.skipped)

    @classmethod
    def boot_the_cards(cls):
        sanitizer = card.instrumented(BINARY)
        if sanitizer:
            raise unittest.SkipTest("brantok is built with %s, which cannot run under user-mode Linux" % sanitizer)
        tmp = tempfile.TemporaryDirectory(prefix="brantok-card-")
        cls.addClassCleanup(tmp.cleanup)
        cls.work = tmp.name
        host = card.Host(cls.work)
        cls.cards, cls.results = {}, {}
        for kind, layout, config_name, config in [
                ("plain", DOS_LAYOUT, "BRANTOK.CFG", settings()),
                ("decoded", DOS_LAYOUT, "BRANTOK.CFG", settings("./SPOOL/", "./_DAT/", "decode = 1")),
                ("mixed", MIXED_LAYOUT, "Brantok.Cfg", settings("./spool/", "./_dat/")),
                ("palmtop", DOS_LAYOUT, "BRANTOK.CFG",
                 settings("./SPOOL/", "./_DAT/", "decode = 1", "palmtoppath = A:\\_DAT\\"))]:
            files = stage(os.path.join(cls.work, kind + "-files"), layout, config_name, config)
            if kind == "palmtop":
                compose_on_palmtop(files)
            if kind == "mixed":
                with open(os.path.join(files, "_dat", "inbox.att"), "wb") as f:
                    f.write(struct.pack("<I", 7))  # a counter some tool spelled in lower case
            image = card.make_card(os.path.join(cls.work, kind + ".img"), 8 * 1024)
            root = host.card(image)
            cls.cards[kind] = (image, root)
            # the files put on the card by the vfat driver, as a card reader does
            host.step(["cp", "-R", files + "/.", root])
            cls.results[kind] = {
                "run": host.step([BINARY], cwd=root),
                "check": host.step([STORE_BIN, "check"], cwd=root),
            }
            if kind == "plain":
                # a second run while the store's directory is locked (flock(1)
                # holds it as a run does)
                cls.results[kind]["locked"] = host.step(
                    ["flock", os.path.join(root, "_DAT"), BINARY, "recvmail", "lockwait=0"], cwd=root)
        cls.done = host.boot()

    def result(self, kind, step):
        return self.done[self.results[kind][step]]

    def test_what_dos_sees_after_all_three_jobs(self):
        for kind in ("plain", "decoded"):
            with self.subTest(kind):
                run = self.result(kind, "run")
                self.check("brantok ends with 0", run["status"] == 0, run)
                self.check("the count lines", "Generated 2 outgoing messages." in run["stdout"]
                           and "Threaded 2 incoming email messages." in run["stdout"]
                           and "Threaded 1 incoming newsgroup messages." in run["stdout"], run)
                check = self.result(kind, "check")
                self.check("brantok-store check finds nothing", check["status"] == 0, check)
                image, _ = self.cards[kind]
                self.clean(image)
                fat = card.Fat16(image)
                for directory in ("", "_DAT", "SPOOL"):
                    self.check("no long-name entry in A:\\%s" % directory, not fat.long_name_slots(directory),
                               fat.entries(directory))
                    for e in fat.entries(directory):
                        self.check("%s is a DOS name" % e.name, is_dos_name(e.name))
                made = ["INBOX.ATT", "00000021.MSG", "00000023.MSG", "00000024.MSG", "00000001.ATT"]
                self.dos_sees(fat, "_DAT", made)
                spool = self.dos_sees(fat, "SPOOL", ["OUTGOING.M00", "OUTGOING.N00", "INCOMING.JMA", "INCOMING.JNW"])
                self.check("no temporary file is left", not [n for n in spool if n.endswith(".TMP")], sorted(spool))
                self.store_whole(fat, "_DAT")
                # cc:Mail deletes the messages the run filed, and DOS knows
                # of no long name to delete with them
                for name in made + ["00000002.ATT"]:
                    fat.delete_as_dos("_DAT/" + name)
                for name in ("OUTGOING.M00", "OUTGOING.N00"):
                    fat.delete_as_dos("SPOOL/" + name)
                deleted = os.path.join(self.tmp, kind + "-deleted.img")
                fat.save(deleted)
                self.clean(deleted)

    def test_the_bytes_are_those_of_a_run_on_the_host(self):
        # the same store and settings on the host's own file system: every
        # file of the store holds the same bytes, under its host spelling
        for kind in ("plain", "decoded"):
            with self.subTest(kind):
                root = os.path.join(self.tmp, kind)
                shutil.copytree(os.path.join(self.work, kind + "-files"), root)
                run = host_run(root)
                self.check("the host's run ends with 0", run["status"] == 0, run)
                fat = card.Fat16(self.cards[kind][0])
                on_card = {e.name: e for e in fat.entries("_DAT")}
                on_host = {n.upper(): n for n in os.listdir(os.path.join(root, "_DAT"))}
                self.check("the same files", sorted(on_card) == sorted(on_host), (sorted(on_card), sorted(on_host)))
                for name in sorted(set(on_card) & set(on_host)):
                    with open(os.path.join(root, "_DAT", on_host[name]), "rb") as f:
                        self.check("%s holds the same bytes" % name, fat.read("_DAT/" + name) == f.read())
                self.check("the host spells what it makes as before", "inbox.att" in on_host.values()
                           and "00000021.msg" in on_host.values() and
                           os.path.exists(os.path.join(root, "SPOOL", "outgoing.m00")), sorted(on_host.values()))

    def test_the_lock_is_the_directory_itself(self):
        locked = self.result("plain", "locked")
        self.check("a run while the store is locked ends with 255", locked["status"] == 255, locked)
        self.check("and says so", "is in use by another run of BRANTOK. Aborting" in locked["stdout"] + locked["stderr"],
                   locked)
        fat = card.Fat16(self.cards["plain"][0])
        self.check("no lock file on the card",
                   sorted(e.name for e in fat.entries("_DAT")) == sorted(
                       ["INBOX.CCM", "INBOX.FLD", "INBOX.ATT", "0000001E.MSG", "0000001F.MSG", "VIM_PRIV.IDX",
                        "VIM_PRIV", "TRIP.TXT", "00000021.MSG", "00000023.MSG", "00000024.MSG", "00000001.ATT",
                        "00000002.ATT"]), fat.entries("_DAT"))

    def test_the_store_as_the_palmtop_names_it(self):
        # palmtoppath=A:\_DAT\ on the card: what the import records is what
        # cc:Mail on the palmtop opens, and the palmtop's paths are found
        run = self.result("palmtop", "run")
        self.check("brantok ends with 0", run["status"] == 0, run)
        self.check("the message composed on the palmtop is sent too", "Generated 3 outgoing messages." in run["stdout"],
                   run)
        check = self.result("palmtop", "check")
        self.check("brantok-store check finds nothing", check["status"] == 0, check)
        image, _ = self.cards["palmtop"]
        self.clean(image)
        fat = card.Fat16(image)
        self.check("no long-name entry", not fat.long_name_slots("_DAT") and not fat.long_name_slots("SPOOL"),
                   (fat.entries("_DAT"), fat.entries("SPOOL")))
        entries = {e.name for e in fat.entries("_DAT")}
        recorded = 0
        for number in (0x21, 0x23, 0x24):
            message = ccmail_store.read_message_file(fat.read("_DAT/%08X.MSG" % number))
            for _, path in message["attachments"]:
                recorded += 1
                drive, _, name = path.rpartition("\\")
                self.check("%s is a path of the palmtop's store" % path,
                           drive == "A:\\_DAT" and is_dos_name(name) and name in entries, sorted(entries))
                self.check("the note in the text names %s" % path, path.encode() in message["body"], message["body"])
        self.check("the attachments were recorded", recorded >= 2, recorded)
        sent = None
        for e in fat.entries("SPOOL"):
            if e.name.startswith("OUTGOING.M"):
                msg = email.message_from_bytes(fat.read("SPOOL/" + e.name), policy=email.policy.compat32)
                if msg["Subject"] == "Report":
                    sent = {part.get_filename(): part.get_payload(decode=True) for part in msg.walk()
                            if part.get_filename()}
        self.check("A:\\DOCS\\REPORT.TXT and A:\\_DAT\\TRIP.TXT go out", sent and sent.get("REPORT.TXT") == REPORT
                   and sent.get("TRIP.TXT") == fat.read("_DAT/TRIP.TXT"), sent)

    def test_a_store_in_lower_and_mixed_case(self):
        run = self.result("mixed", "run")
        self.check("brantok ends with 0", run["status"] == 0, run)
        self.check("the outbox files are found and sent", "Generated 2 outgoing messages." in run["stdout"], run)
        self.check("the mailboxes are found", "Threaded 2 incoming email messages." in run["stdout"]
                   and "Threaded 1 incoming newsgroup messages." in run["stdout"], run)
        check = self.result("mixed", "check")
        self.check("brantok-store check finds nothing", check["status"] == 0, check)
        image, _ = self.cards["mixed"]
        self.clean(image)
        fat = card.Fat16(image)
        given = {n.rpartition("/")[2] for n in MIXED_LAYOUT if n.startswith("_dat/")} | {"inbox.att"}
        entries = fat.entries("_dat")
        long_names = {e.long_name for e in entries if e.long_name}
        self.check("the files written in lower and mixed case keep their names", given <= long_names, entries)
        made = {e.name for e in entries if e.long_name is None and not e.lower_case}
        self.check("what the run made: the new files alone, DOS names each",
                   made == {"00000021.MSG", "00000023.MSG", "00000024.MSG", "00000008.ATT", "00000009.ATT"}, entries)
        self.check("nothing doubled", len(entries) == len(given) + len(made), entries)
        self.dos_sees(fat, "spool", ["OUTGOING.M00", "OUTGOING.N00"])
        self.check("the counter in lower case is the one counted on", fat.read("_dat/inbox.att") == struct.pack("<I", 9),
                   fat.read("_dat/inbox.att"))
        self.check("the index in lower case is the one written",
                   {0x1E, 0x1F, 0x21, 0x23, 0x24} <= index_numbers(fat.read("_dat/inbox.ccm")))
        self.store_whole(fat, "_dat")


def mailbox(count, attachment_bytes):
    """A spool mailbox of `count` messages, each with one base64 attachment
    of that many bytes (different in each)."""
    out = []
    for i in range(count):
        data = bytes((i * 7 + j) % 251 for j in range(attachment_bytes))
        b64 = base64.encodebytes(data).decode().replace("\n", "\r\n")
        out.append("\x01\x01\x01\x01\r\n"
                   "From: sender%d@example.org\r\nTo: pat@example.org\r\nSubject: part %d\r\n"
                   "Date: Fri, 15 Mar 1996 14:30:05 +0000\r\nMIME-Version: 1.0\r\n"
                   'Content-Type: multipart/mixed; boundary="b"\r\n\r\n'
                   "--b\r\nContent-Type: text/plain\r\n\r\nmessage %d\r\n"
                   '--b\r\nContent-Type: application/octet-stream; name="p%d.bin"\r\n'
                   "Content-Transfer-Encoding: base64\r\n\r\n%s--b--\r\n"
                   "\x01\x01\x01\x01\r\n" % (i, i, i, i, b64))
    return "".join(out).encode()


class FullCard(CardCase):
    """A card that fills up during recvmail."""

    # the run files the records of complete messages and removes every
    # other file it made, on whichever thread, before it ends
    def test_a_full_card_keeps_no_file_without_a_record(self):
        sanitizer = card.instrumented(BINARY)
        if sanitizer:
            self.skipTest("brantok is built with %s, which cannot run under user-mode Linux" % sanitizer)
        host = card.Host(self.tmp)
        image = card.make_card(os.path.join(self.tmp, "small.img"), 2304, sectors_per_cluster=1)
        root = host.card(image)
        files = stage(os.path.join(self.tmp, "files"), DOS_LAYOUT, "BRANTOK.CFG", settings())
        # the mailbox on the host: 3 MB of attachments for a card of 2 MB
        spool = os.path.join(self.tmp, "spool")
        os.makedirs(spool)
        with open(os.path.join(spool, "incoming.mai"), "wb") as f:
            f.write(mailbox(500, 6000))
        cc = os.path.join(root, "_DAT")
        host.step(["mkdir", cc])
        host.step(["cp"] + [os.path.join(files, n) for n in DOS_LAYOUT if n.startswith("_DAT/")] + [cc])
        run = host.step([BINARY, "recvmail", "spooldir=%s/" % spool, "ccPath=%s/" % cc], cwd=files)
        check = host.step([STORE_BIN, "check", "ccPath=%s/" % cc], cwd=files)
        done = host.boot()
        self.check("the run ends with 255", done[run]["status"] == 255, done[run])
        self.check("brantok-store check finds nothing left behind", done[check]["status"] == 0, done[check])
        self.clean(image)
        fat = card.Fat16(image)
        named = {"%08X.MSG" % n for n in index_numbers(fat.read("_DAT/INBOX.CCM"))}
        self.check("messages were filed before the card was full", len(named) > 100, len(named))
        for name in list(named):
            named |= {p.replace("\\", "/").rpartition("/")[2].upper() for _, p in
                      ccmail_store.read_message_file(fat.read("_DAT/" + name))["attachments"]}
        own = {n.rpartition("/")[2] for n in DOS_LAYOUT if n.startswith("_DAT/")} | {"INBOX.ATT"}
        left = sorted(e.name for e in fat.entries("_DAT") if e.name not in named | own)
        self.check("no file without a record", not left, left)
        self.check("the counter keeps its four bytes", len(fat.read("_DAT/INBOX.ATT")) == 4)


class ThroughMtools(CardCase):
    """The store copied off the card with mcopy, a run on the host, and
    copied back: no card reader, nothing mounted."""

    def test_mcopy_out_run_and_back(self):
        for tool in ("mcopy", "mmd"):
            card.need(tool)
        # (an image has no partition table for mtools to check)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        image = card.make_card(os.path.join(self.tmp, "card.img"), 8 * 1024)

        def mtools(*words):
            r = subprocess.run(list(words), env=env, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, (words, r.stdout, r.stderr))

        files = stage(os.path.join(self.tmp, "files"), DOS_LAYOUT, "BRANTOK.CFG", settings())
        mtools("mmd", "-i", image, "::/_DAT")
        mtools("mcopy", "-i", image, *[os.path.join(files, n) for n in DOS_LAYOUT if n.startswith("_DAT/")],
               "::/_DAT/")
        host = os.path.join(self.tmp, "host")
        os.makedirs(host)
        mtools("mcopy", "-s", "-n", "-i", image, "::/_DAT", host)
        shutil.copytree(os.path.join(files, "SPOOL"), os.path.join(host, "spool"))
        with open(os.path.join(host, "brantok.cfg"), "w") as f:
            f.write(settings("./spool/", "./_DAT/"))
        shutil.copyfile(os.path.join(files, "BRANTOK.FLD"), os.path.join(host, "brantok.fld"))
        run = host_run(host)
        self.check("brantok ends with 0", run["status"] == 0, run)
        made = sorted(set(os.listdir(os.path.join(host, "_DAT"))) - {n.rpartition("/")[2] for n in DOS_LAYOUT})
        self.check("the host spells what it makes as on any other host",
                   "inbox.att" in made and "00000021.msg" in made, made)
        back = [os.path.join(host, "_DAT", n) for n in os.listdir(os.path.join(host, "_DAT"))]
        mtools("mcopy", "-o", "-i", image, *back, "::/_DAT/")

        self.clean(image)
        fat = card.Fat16(image)
        self.check("no long-name entry in A:\\_DAT", not fat.long_name_slots("_DAT"), fat.entries("_DAT"))
        entries = {e.name: e for e in fat.entries("_DAT")}
        for name in made:
            self.check("%s is %s to DOS" % (name, name.upper()), name.upper() in entries, sorted(entries))
        for name in os.listdir(os.path.join(host, "_DAT")):
            with open(os.path.join(host, "_DAT", name), "rb") as f:
                self.check("%s holds the bytes of the run" % name, fat.read("_DAT/" + name) == f.read())
        self.check("nothing doubled", len(entries) == len(back), sorted(entries))
        self.store_whole(fat, "_DAT")
        for name in made:
            fat.delete_as_dos("_DAT/" + name)
        deleted = os.path.join(self.tmp, "deleted.img")
        fat.save(deleted)
        self.clean(deleted)


if __name__ == "__main__":
    sys.exit(brantok_case.main())
