"""A palmtop's FAT16 card, and a host that mounts it as a card reader does.

The card is an image made by mkfs.fat. The host is a user-mode Linux kernel
(Debian's user-mode-linux: /usr/bin/linux.uml and its modules), which sees
this machine's root as its own (hostfs) and the images as its block
devices ubda, ubdb, ...; its init (a script written here) loads the
fat, vfat and nls modules, mounts every card with the vfat driver, runs the
steps it is given (the built brantok among them, on the card), unmounts
the cards and powers off. One boot serves a whole group of steps.

What DOS sees of a card afterwards is read from the image itself
(`Fat16`): the 11-byte short names, the long-name entries, the files'
bytes; fsck.fat checks the rest.
"""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import unittest

KERNEL = "/usr/bin/linux.uml"
MODULES = "/usr/lib/uml/modules"
# the names as udisks2 mounts a vfat card in a card reader (the desktop's
# automount), without its `flush`, which only changes when the data is
# written, not what, and which this kernel's block device makes a hundred
# times slower
MOUNT_OPTIONS = "shortname=mixed,utf8"
# the modules the vfat driver needs with these options, in load order
FAT_MODULES = ["fat/fat", "fat/vfat", "nls/nls_cp437", "nls/nls_iso8859-1", "nls/nls_utf8"]
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# a guard against a kernel that never powers off, not a measure of speed
BOOT_GUARD_SECONDS = 600


def need(tool):
    path = shutil.which(tool) or (tool if os.path.isabs(tool) and os.access(tool, os.X_OK) else None)
    if not path:
        raise unittest.SkipTest("%s is not installed here (.ci/run installs it for CI)" % tool)
    return path


def make_card(path, kib, sectors_per_cluster=2):
    """A fresh FAT16 image of `kib` KiB (at least 2 MiB with clusters of
    1 KiB, a FAT16 holds at least 4085 clusters)."""
    need("mkfs.fat")
    if os.path.exists(path):
        os.remove(path)
    words = ["mkfs.fat", "-C", "-F", "16", "-n", "PALMTOP", "-s", str(sectors_per_cluster), path, str(kib)]
    r = subprocess.run(words, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("%s: %s" % (" ".join(words), r.stdout + r.stderr))
    return path


def fsck(image):
    """fsck.fat's verdict, changing nothing: (clean, what it said). Clean is
    its status 0 with nothing said but its version and the count line."""
    need("fsck.fat")
    r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
    out = r.stdout + r.stderr
    said = [line for line in out.splitlines()
            if line.strip() and not line.startswith("fsck.fat ") and not line.startswith(image + ": ")]
    return r.returncode == 0 and not said, out


def instrumented(binary):
    """The shadow memory of AddressSanitizer and of ThreadSanitizer does not
    fit into the address space that user-mode Linux gives a process: such a
    binary cannot run there. The sanitizer's name, or None."""
    with open(binary, "rb") as f:
        data = f.read()
    for mark, name in ((b"__asan_init", "AddressSanitizer"), (b"__tsan_init", "ThreadSanitizer")):
        if mark in data:
            return name
    return None


_INIT = r'''
import ctypes, json, os, subprocess

JOB = json.loads(%(job)r)
libc = ctypes.CDLL(None, use_errno=True)
SYS_finit_module = 313


def put(name, data):
    with open(os.path.join(JOB["out"], name), "w") as f:
        json.dump(data, f)


def main():
    put("booted", os.uname().release)
    modules = "/usr/lib/uml/modules/%%s/kernel/fs/" %% os.uname().release
    for m in JOB["modules"]:
        fd = os.open(modules + m + ".ko", os.O_RDONLY)
        if libc.syscall(SYS_finit_module, fd, b"", 0) != 0 and ctypes.get_errno() != 17:
            raise OSError(ctypes.get_errno(), "loading " + m)
        os.close(fd)
    if not os.path.exists("/dev/ubda"):
        dev = os.path.join(JOB["out"], "dev")
        os.makedirs(dev, exist_ok=True)
        if libc.mount(b"devtmpfs", dev.encode(), b"devtmpfs", 0, None) != 0:
            raise OSError(ctypes.get_errno(), "mounting devtmpfs")
    else:
        dev = "/dev"
    for i, point in enumerate(JOB["cards"]):
        device = "%%s/ubd%%s" %% (dev, chr(ord("a") + i))
        if libc.mount(device.encode(), point.encode(), b"vfat", 0, JOB["options"].encode()) != 0:
            raise OSError(ctypes.get_errno(), "mounting %%s on %%s" %% (device, point))
    results = []
    for step in JOB["steps"]:
        r = subprocess.run(step["argv"], cwd=step["cwd"], env=JOB["env"], capture_output=True)
        results.append({"status": r.returncode, "stdout": r.stdout.decode("latin-1"),
                        "stderr": r.stderr.decode("latin-1")})
    for point in JOB["cards"]:
        if libc.umount2(point.encode(), 0) != 0:
            raise OSError(ctypes.get_errno(), "unmounting " + point)
    put("results", results)


try:
    main()
except BaseException as e:
    put("failed", repr(e))
finally:
    libc.sync()
    libc.reboot(0x4321FEDC)  # power off
'''


class Host:
    """One boot of the user-mode kernel with cards in its card reader."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.cards = []  # (image, mount point)
        self.steps = []

    def card(self, image):
        """Puts the image in the reader; returns its mount point (a directory
        of the host, where the card is seen while the kernel runs)."""
        point = os.path.join(self.workdir, "card%d" % len(self.cards))
        os.makedirs(point, exist_ok=True)
        self.cards.append((os.path.abspath(image), point))
        return point

    def step(self, argv, cwd="/"):
        """A command to run on the booted host; returns the index of its
        result."""
        self.steps.append({"argv": [str(a) for a in argv], "cwd": str(cwd)})
        return len(self.steps) - 1

    def boot(self):
        """Runs the steps; returns their results ({"status", "stdout",
        "stderr"} each). A kernel that does not come up is a skip; one that
        comes up and fails to mount or run is a failure."""
        need(KERNEL)
        if not os.path.isdir(MODULES) or not os.listdir(MODULES):
            raise unittest.SkipTest("the modules of user-mode Linux (%s) are not installed" % MODULES)
        out = os.path.join(self.workdir, "uml-out")
        os.makedirs(out, exist_ok=True)
        job = {"out": out, "modules": FAT_MODULES, "options": MOUNT_OPTIONS,
               "cards": [p for _, p in self.cards], "steps": self.steps,
               "env": {"PATH": PATH, "HOME": "/root", "LC_ALL": "C", "TZ": "UTC"}}
        init = os.path.join(self.workdir, "init")
        with open(init, "w") as f:
            f.write("#!%s\n" % sys.executable + _INIT % {"job": json.dumps(job)})
        os.chmod(init, 0o755)
        words = [KERNEL, "mem=256M", "root=/dev/root", "rootfstype=hostfs", "rootflags=/", "rw",
                 "init=" + init, "con=null", "con0=null,fd:1", "quiet"]
        words += ["ubd%d=%s" % (i, image) for i, (image, _) in enumerate(self.cards)]
        env = dict(os.environ, TMPDIR=self.workdir)  # the kernel's memory file
        # the kernel's helper processes in a group of their own, ended with it
        kernel = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, env=env, start_new_session=True)
        try:
            console = kernel.communicate(timeout=BOOT_GUARD_SECONDS)[0].decode("latin-1")
        except subprocess.TimeoutExpired:
            os.killpg(kernel.pid, signal.SIGKILL)
            console = "(no power-off after %d s) " % BOOT_GUARD_SECONDS + kernel.communicate()[0].decode("latin-1")
        tail = "\n".join(console.splitlines()[-15:])
        if not os.path.exists(os.path.join(out, "booted")):
            raise unittest.SkipTest("user-mode Linux does not boot here (it needs ptrace); its console said:\n"
                                    + tail)
        failed = os.path.join(out, "failed")
        if os.path.exists(failed):
            with open(failed) as f:
                raise AssertionError("the card host failed: %s\n%s" % (f.read(), tail))
        if not os.path.exists(os.path.join(out, "results")):
            raise AssertionError("the card host stopped before its steps were done:\n" + tail)
        with open(os.path.join(out, "results")) as f:
            return json.load(f)


class Entry:
    """A directory entry as DOS sees it: the short name (`name`, "INBOX.ATT"),
    the long name the vfat driver gave it (None: none), the attribute byte
    and the case flags of Windows NT, which mtools sets (DOS ignores them)."""

    def __init__(self, raw, long_name):
        base, ext = raw[0:8].decode("latin-1").rstrip(), raw[8:11].decode("latin-1").rstrip()
        self.name = base + ("." + ext if ext else "")
        self.long_name = long_name
        self.attr = raw[11]
        self.lower_case = raw[12] & 0x18
        self.cluster = struct.unpack_from("<H", raw, 26)[0]
        self.size = struct.unpack_from("<I", raw, 28)[0]

    def __repr__(self):
        return self.name + ("(%s)" % self.long_name if self.long_name else "")


class Fat16:
    """A FAT16 image read as DOS reads it."""

    def __init__(self, image):
        with open(image, "rb") as f:
            self.data = f.read()
        d = self.data
        (self.sector,) = struct.unpack_from("<H", d, 11)
        self.cluster_size = d[13] * self.sector
        reserved, fats, root_entries = struct.unpack_from("<HBH", d, 14)
        (fat_sectors,) = struct.unpack_from("<H", d, 22)
        self.fat = reserved * self.sector
        self.fats = [self.fat + i * fat_sectors * self.sector for i in range(fats)]
        self.root = (reserved + fats * fat_sectors) * self.sector
        self.root_size = root_entries * 32
        self.first_data = self.root + self.root_size

    def chain(self, cluster):
        while 2 <= cluster < 0xFFF8:
            yield cluster
            (cluster,) = struct.unpack_from("<H", self.data, self.fat + 2 * cluster)

    def _clusters(self, cluster):
        return b"".join(self.data[self.first_data + (c - 2) * self.cluster_size:][:self.cluster_size]
                        for c in self.chain(cluster))

    def raw_entries(self, path=""):
        """Every slot of the directory `path` ("" the root, "_DAT", "A/B",
        any case), 32 bytes each, up to the end mark."""
        data = self.data[self.root:self.root + self.root_size]
        for part in [p for p in path.split("/") if p]:
            data = self._clusters(self._named(self._parse(self._slots(data)), part).cluster)
        return self._slots(data)

    @staticmethod
    def _slots(data):
        slots = []
        for at in range(0, len(data), 32):
            if data[at] == 0:
                break
            slots.append(data[at:at + 32])
        return slots

    @staticmethod
    def _named(entries, name):
        for e in entries:
            if e.name.upper() == name.upper() or (e.long_name or "").upper() == name.upper():
                return e
        raise FileNotFoundError(name)

    def find(self, path, name):
        """The entry `name` of the directory `path`."""
        return self._named(self.entries(path), name)

    @staticmethod
    def _parse(slots):
        entries, pieces = [], []
        for s in slots:
            if s[0] == 0xE5:
                pieces = []
                continue
            if s[11] == 0x0F:
                pieces.insert(0, s[1:11] + s[14:26] + s[28:32])
                continue
            if s[11] & 0x08:  # the volume label
                pieces = []
                continue
            long_name = None
            if pieces:
                long_name = b"".join(pieces).decode("utf-16-le").split("\0")[0]
                pieces = []
            if s[0:1] != b".":  # not . and ..
                entries.append(Entry(s, long_name))
        return entries

    def entries(self, path=""):
        """The files and directories of `path` (not . and ..)."""
        return self._parse(self.raw_entries(path))

    def long_name_slots(self, path=""):
        """The long-name slots of the directory (live ones)."""
        return [s for s in self.raw_entries(path) if s[0] != 0xE5 and s[11] == 0x0F]

    def delete_as_dos(self, path):
        """Deletes the file `path` as DOS does (cc:Mail deleting a message):
        the first byte of its short entry becomes 0xE5 and its clusters are
        freed in every FAT; a long-name entry before it is left as it is."""
        head, _, name = path.rpartition("/")
        e = self.find(head, name)
        d = bytearray(self.data)
        for c in list(self.chain(e.cluster)):
            for fat in self.fats:
                struct.pack_into("<H", d, fat + 2 * c, 0)
        slot = self._slot_offset(head, e)
        d[slot] = 0xE5
        self.data = bytes(d)

    def _slot_offset(self, head, entry):
        """Where the short entry of `entry` lies in the image."""
        if head.strip("/"):
            parent = self.find(*(head.rpartition("/")[::2]))
            places = [self.first_data + (c - 2) * self.cluster_size + i
                      for c in self.chain(parent.cluster) for i in range(0, self.cluster_size, 32)]
        else:
            places = range(self.root, self.root + self.root_size, 32)
        for at in places:
            s = self.data[at:at + 32]
            if s[0] not in (0, 0xE5) and s[11] != 0x0F and Entry(s, None).name == entry.name:
                return at
        raise FileNotFoundError(entry.name)

    def save(self, image):
        with open(image, "wb") as f:
            f.write(self.data)

    def read(self, path):
        """The bytes of the file `path` ("_DAT/INBOX.CCM"; any case)."""
        head, _, name = path.rpartition("/")
        e = self.find(head, name)
        return self._clusters(e.cluster)[:e.size]
