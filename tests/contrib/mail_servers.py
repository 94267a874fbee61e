"""Real mail servers for the tests, each the test's own instance: Postfix
(SMTP on a free loopback port, and its sendmail) delivering into Maildirs,
and Dovecot serving those Maildirs by IMAP and POP3 over TLS.

    box = Mailboxes(tmp, ["pat@example.org", ...])  # tmp/mail/<local part>/Maildir
    postfix = Postfix(tmp, box)     # postfix.port, postfix.env (for sendmail)
    dovecot = Dovecot(tmp, box, {"pat": "secret"})  # .imaps, .pop3s, .cert
    try:
        postfix.start(); dovecot.start()
        ...
    finally:
        dovecot.stop(); postfix.stop()   # each may be stopped and started again

Every file of an instance (its configuration, queue, state, log, the
Maildirs) lies under the test's directory; the machine's own mail
configuration is neither read nor changed, and no service of the
distribution is started or used. Both servers need root: they start as
root and run their processes as their own users (postfix, dovecot,
dovenull), which the packages create. The mail itself belongs to the
unprivileged user `nobody`, as mail of a virtual domain does.

`need_servers()` ends the test with a skip (status 77) where that cannot
be done, saying why.
"""

import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest


SBIN = ["/usr/sbin", "/usr/lib/postfix/sbin", "/sbin"]
START_WAIT = 10.0  # seconds for a server to listen
DELIVERY_WAIT = 20.0  # seconds for Postfix to deliver a message


def which(tool):
    path = os.pathsep.join([os.environ.get("PATH", "")] + SBIN)
    return shutil.which(tool, path=path)


def need_servers(*tools):
    """The paths of the tools, or a skip that says what is missing."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("the mail servers start as root; this runs as uid %d" % os.geteuid())
    paths = {}
    for tool in tools:
        paths[tool] = which(tool)
        if not paths[tool]:
            raise unittest.SkipTest("%s is not installed here (.ci/run installs it for CI)" % tool)
    path = os.path.abspath(tempfile.gettempdir())
    while True:
        if os.stat(path).st_mode & 0o001 == 0:
            raise unittest.SkipTest("the servers' users cannot pass through %s (mode %o) to the test's "
                  "directory; give TMPDIR one they can reach" % (path, os.stat(path).st_mode & 0o777))
        if path == "/":
            break
        path = os.path.dirname(path)
    for user in ("postfix", "dovecot", "dovenull", "nobody"):
        try:
            pwd.getpwnam(user)
        except KeyError:
            raise unittest.SkipTest("there is no user %s (the postfix and dovecot packages create them)" % user)
    return paths


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, what, log):
    deadline = time.monotonic() + START_WAIT
    while not listening(port):
        if time.monotonic() > deadline:
            raise RuntimeError("%s does not listen on port %d after %g s; its log:\n%s"
                               % (what, port, START_WAIT, read_text(log)))
        time.sleep(0.02)


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def alive(pid):
    """A process that has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def wait_gone(pid, *ports):
    """Until the server's master process has ended and its ports are closed."""
    deadline = time.monotonic() + START_WAIT
    while time.monotonic() < deadline:
        if not (pid and alive(pid)) and not any(listening(p) for p in ports):
            return
        time.sleep(0.05)
    raise RuntimeError("the server (process %s) is still there after %g s" % (pid, START_WAIT))


def listening(port):
    """Whether something listens on 127.0.0.1:port, from the kernel's table
    (a connection would start a server process only to be dropped)."""
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(want) and fields[3] == "0A":  # 0A: LISTEN
                return True
    return False


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError as e:
        return "(%s)" % e


def run(argv, log=None, **kw):
    """Runs a command to its end; a server that it leaves running gets its
    output into `log`, not into a pipe that would never close."""
    if log:
        with open(log, "ab") as out:
            r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, **kw)
        if r.returncode != 0:
            raise RuntimeError("%s: status %d\n%s" % (" ".join(argv), r.returncode, read_text(log)))
        return r
    r = subprocess.run(argv, capture_output=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s: status %d\n%s%s" % (" ".join(argv), r.returncode,
                                                    r.stdout.decode(errors="replace"),
                                                    r.stderr.decode(errors="replace")))
    return r


def make_reachable(path, tmp):
    """The servers' users must find their way from / to `path`: the
    directories from the test's directory `tmp` down to it are opened for
    passing through (not for reading); the ones above it must be so already
    (they are not the test's to change)."""
    tmp = os.path.abspath(tmp)
    path = os.path.abspath(path)
    while True:
        os.chmod(path, os.stat(path).st_mode | 0o011)
        if path == tmp:
            break
        path = os.path.dirname(path)
    while path != "/":
        path = os.path.dirname(path)
        if os.stat(path).st_mode & 0o001 == 0:
            raise RuntimeError("the servers' users cannot pass through %s to reach %s; "
                               "give TMPDIR a directory they can reach" % (path, tmp))


class Mailboxes:
    """One Maildir for each address, owned by `nobody`."""

    def __init__(self, tmp, addresses):
        self.base = os.path.join(tmp, "mail")
        self.addresses = list(addresses)
        user = pwd.getpwnam("nobody")
        self.uid, self.gid = user.pw_uid, user.pw_gid
        os.makedirs(self.base)
        make_reachable(self.base, tmp)
        for address in self.addresses:
            home = self.home(address.split("@")[0])
            os.makedirs(home)
            os.chown(home, self.uid, self.gid)
        os.chown(self.base, self.uid, self.gid)

    def home(self, user):
        return os.path.join(self.base, user)

    def maildir(self, user):
        return os.path.join(self.home(user), "Maildir")

    def messages(self, user):
        """The message files of a Maildir (new and cur), by name."""
        out = {}
        for sub in ("new", "cur"):
            d = os.path.join(self.maildir(user), sub)
            if os.path.isdir(d):
                for n in sorted(os.listdir(d)):
                    with open(os.path.join(d, n), "rb") as f:
                        out[sub + "/" + n] = f.read()
        return out

    def wait_for(self, user, count):
        """The messages of a Maildir once it holds `count` of them."""
        deadline = time.monotonic() + DELIVERY_WAIT
        while True:
            got = self.messages(user)
            if len(got) >= count or time.monotonic() > deadline:
                return got
            time.sleep(0.05)


POSTFIX_MAIN = """\
compatibility_level = 3.6
queue_directory = {queue}
data_directory = {data}
command_directory = {command_directory}
daemon_directory = {daemon_directory}
meta_directory = {meta_directory}
shlib_directory = {shlib_directory}
mail_owner = postfix
setgid_group = postdrop
maillog_file = {log}
maillog_file_prefixes = {top}
syslog_name = brantok-test-postfix
myhostname = mail.example.org
mydomain = example.org
myorigin = example.org
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
smtpd_recipient_restrictions = reject_unlisted_recipient
smtpd_banner = $myhostname ESMTP
relayhost =
default_transport = error:this test's server delivers to its own mailboxes only
virtual_mailbox_domains = {domains}
virtual_mailbox_base = {base}
virtual_mailbox_maps = texthash:{maps}
virtual_minimum_uid = 1
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
biff = no
smtputf8_enable = no
delay_warning_time = 0
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 2s
"""

# name, owned by the group postdrop, mode (pid/ belongs to root)
QUEUE_DIRECTORIES = [(n, False, 0o700) for n in (
    "active", "bounce", "corrupt", "defer", "deferred", "flush", "hold", "incoming", "private",
    "saved", "trace")] + [("maildrop", True, 0o730), ("public", True, 0o710), ("pid", False, 0o755)]

# no chroot: the daemons find everything in the test's directory
POSTFIX_MASTER = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n - n 60   1 pickup
cleanup   unix  n - n -    0 cleanup
qmgr      unix  n - n 300  1 qmgr
rewrite   unix  - - n -    - trivial-rewrite
bounce    unix  - - n -    0 bounce
defer     unix  - - n -    0 bounce
trace     unix  - - n -    0 bounce
verify    unix  - - n -    1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -    - proxymap
showq     unix  n - n -    - showq
error     unix  - - n -    - error
retry     unix  - - n -    - error
discard   unix  - - n -    - discard
virtual   unix  - n n -    - virtual
anvil     unix  - - n -    1 anvil
scache    unix  - - n -    1 scache
postlog   unix-dgram n - n - 1 postlogd
"""


class Postfix:
    """A Postfix of the test's own: `postfix -c DIR`, SMTP on 127.0.0.1:port,
    and its sendmail, which finds the instance through MAIL_CONFIG."""

    def __init__(self, tmp, mailboxes):
        self.postfix = which("postfix")
        self.sendmail = which("sendmail")
        # the configuration, the queue and the data directory side by side,
        # as postfix check wants them
        top = os.path.join(tmp, "postfix")
        self.dir = os.path.join(top, "etc")
        self.queue_dir = os.path.join(top, "queue")
        data = os.path.join(top, "data")
        self.log = os.path.join(top, "postfix.log")
        self.port = free_port()
        self.mailboxes = mailboxes
        for d in (self.dir, self.queue_dir, data):
            os.makedirs(d)
        os.chown(data, pwd.getpwnam("postfix").pw_uid, -1)
        make_reachable(top, tmp)
        defaults = self.defaults("command_directory", "daemon_directory", "meta_directory",
                                 "shlib_directory")
        domains = sorted({a.split("@")[1] for a in mailboxes.addresses})
        maps = os.path.join(self.dir, "mailboxes")
        with open(maps, "w") as f:
            for a in mailboxes.addresses:
                f.write("%s %s/Maildir/\n" % (a, a.split("@")[0]))
        with open(os.path.join(self.dir, "main.cf"), "w") as f:
            f.write(POSTFIX_MAIN.format(top=top, queue=self.queue_dir, data=data, log=self.log,
                                        maps=maps, base=mailboxes.base, uid=mailboxes.uid,
                                        gid=mailboxes.gid, domains=", ".join(domains), **defaults))
        with open(os.path.join(self.dir, "master.cf"), "w") as f:
            f.write(POSTFIX_MASTER.format(port=self.port))
        # Postfix waits (seconds) for files changed in the current second,
        # which might still be being written
        older = time.time() - 60
        for name in os.listdir(self.dir):
            os.utime(os.path.join(self.dir, name), (older, older))
        # sendmail (and the postdrop it runs) read this instance's main.cf
        self.env = dict(os.environ, MAIL_CONFIG=self.dir)
        self.running = False

    def defaults(self, *names):
        r = run([which("postconf"), "-d", "-h"] + list(names))
        return dict(zip(names, r.stdout.decode().split("\n")))

    def start(self):
        # what `postfix start` does, less its walk over every Postfix file
        # of the machine (seconds): the queue's directories as Postfix makes
        # them, then the master daemon, which with -w returns once it runs
        postfix, postdrop = pwd.getpwnam("postfix").pw_uid, grp.getgrnam("postdrop").gr_gid
        for name, gid, mode in QUEUE_DIRECTORIES:
            path = os.path.join(self.queue_dir, name)
            if not os.path.isdir(path):
                os.mkdir(path)
                os.chown(path, 0 if name == "pid" else postfix, postdrop if gid else 0)
                os.chmod(path, mode)
        run([which("master"), "-c", self.dir, "-w"], log=self.log + ".start", env=self.env)
        self.running = True
        wait_listening(self.port, "Postfix", self.log)

    def stop(self):
        if self.running:
            master = read_pid(os.path.join(self.queue_dir, "pid", "master.pid"))
            subprocess.run([self.postfix, "-c", self.dir, "stop"], capture_output=True)
            self.running = False
            wait_gone(master, self.port)


DOVECOT_CONF = """\
instance_name = brantok-test-dovecot
base_dir = {dir}/run
state_dir = {dir}/state
log_path = {dir}/dovecot.log
info_log_path = {dir}/dovecot.log
listen = 127.0.0.1
protocols = imap pop3
ssl = required
ssl_cert = <{dir}/cert.pem
ssl_key = <{dir}/key.pem
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_failure_delay = 0
stats_writer_socket_path =
auth_mechanisms = plain
default_internal_user = dovecot
default_login_user = dovenull
first_valid_uid = {uid}
last_valid_uid = {uid}
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%n {dir}/users
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={base}/%n
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {imaps}
    ssl = yes
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = 0
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {pop3s}
    ssl = yes
  }}
}}
"""


class Dovecot:
    """A Dovecot of the test's own, `dovecot -c FILE`: IMAP and POP3 over TLS
    (a certificate for imap.example.org made here, `cert`) on free
    loopback ports, the users and their passwords given, each user's
    Maildir that of the Mailboxes."""

    NAME = "imap.example.org"

    def __init__(self, tmp, mailboxes, users):
        self.dovecot = which("dovecot")
        self.dir = os.path.join(tmp, "dovecot")
        self.conf = os.path.join(self.dir, "dovecot.conf")
        self.log = os.path.join(self.dir, "dovecot.log")
        self.cert = os.path.join(self.dir, "cert.pem")
        os.makedirs(self.dir)
        make_reachable(self.dir, tmp)
        run([which("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-subj", "/CN=" + self.NAME,
             "-addext", "subjectAltName=DNS:%s,DNS:pop.example.org,IP:127.0.0.1" % self.NAME,
             "-keyout", os.path.join(self.dir, "key.pem"), "-out", self.cert])
        os.chmod(os.path.join(self.dir, "key.pem"), 0o600)
        with open(os.path.join(self.dir, "users"), "w") as f:
            for user, password in users.items():
                f.write("%s:{PLAIN}%s\n" % (user, password))
        self.imaps, self.pop3s = free_port(), free_port()
        with open(self.conf, "w") as f:
            f.write(DOVECOT_CONF.format(dir=self.dir, base=mailboxes.base, uid=mailboxes.uid,
                                        gid=mailboxes.gid, imaps=self.imaps, pop3s=self.pop3s))
        self.running = False

    def start(self):
        run([self.dovecot, "-c", self.conf], log=self.log + ".start")
        self.running = True
        wait_listening(self.imaps, "Dovecot (IMAP)", self.log)
        wait_listening(self.pop3s, "Dovecot (POP3)", self.log)

    def stop(self):
        if self.running:
            master = read_pid(os.path.join(self.dir, "run", "master.pid"))
            if master:  # what `dovecot stop` does, without its waiting in whole seconds
                os.kill(master, signal.SIGTERM)
            else:
                subprocess.run([self.dovecot, "-c", self.conf, "stop"], capture_output=True)
            self.running = False
            wait_gone(master, self.imaps, self.pop3s)
