#!/usr/bin/python3
"""What a mail download costs the device against what a user would otherwise
run to keep a local mail store in step with a server: mbsync (Debian's
isync) pulling from a local dovecot IMAP server over TLS.

One mailbox from the simulator's seeded generator (mailboxfile.py generate)
is served twice: by the gateway simulator to corvaned (the daemon sync
benchmark's run: its own device root, bus and stand-ins, a first sync of
every folder asked over the bus), and, exported as RFC 822 files into a
Maildir, by dovecot on a free loopback port with a throw-away configuration
and test certificate, to mbsync. Two cases:

- download: each client brings a fresh store in step with the server;
- slow sync: the daemon, started again on its root after the simulator
  forgot every folder's anchor and told the restarted simulator's address
  over the bus (Reconfigure), sends every message it holds back up whole
  for the server to match; mbsync's counterpart is a second run against
  the store it has just brought in step.

The two clients alternate N times. Printed per case, as corvaned / mbsync
with the median and the spread of the N pairs:

- client CPU per message (user + system time of the client process),
- client peak RSS (VmHWM from the client's own /proc/PID/status),
- wall time of the sync,
- bytes on the wire (both ways, counted by a relay in front of the server),
- bytes written to storage (the kernel's count of the client process,
  write_bytes of /proc/PID/io),

and the simulator's CPU beside the daemon's, so a reader sees which side
bounds the figures. The daemon runs at its default log level (0) unless
--log-level says otherwise; the level is printed.

Beside the ratios, what the device pays that a peer's figures do not show:

- the daemon's disk syncs (fsync, fdatasync, syncfs) per 1,000 downloaded
  messages, counted by strace in a download of its own after the timed
  runs (tracing slows the daemon, so it is never one of them);
- what one new message costs the store once both are in step, side by
  side: bytes written to files and disk syncs per push of one message to
  the daemon (a server push, answered) against per mbsync pull of the same
  message, counted by strace over --pushes (default 20) of each, one after
  the other; --pushes 0 leaves it out;
- the heap's peak of a download at each size of --heap-messages (default
  1,000 and 50,000), from the engine-only driver (sync_benchmark
  --download-only): the sync engine, folder adapter and mail store of the
  daemon without its bus and gateway connection, so that a large folder
  takes minutes rather than an hour. --heap-messages '' leaves it out.

    /usr/bin/python3 benchmarks/peers/peer_benchmark.py [--messages 1000]
        [--runs 5] [--seed 79] [--log-level 0] [--download-only]
        [--corvaned EXE] [--engine EXE] [--heap-messages 1000,50000]
        [--pushes 20] [--body-mb 10,50,100] [--sent-mb 30] [--bodies-only]
        [--first-sync-messages 0] [--first-sync-seconds 1800]
        [--first-sync-only] [--keep]

The daemon's peak RSS of a large download: --messages 10000 --download-only.

Beside them, one long mail each way, the mail application asking for the
status (GetStatus, one call after the other over its own bus connection)
all the while:

- received: for each size of --body-mb (default 10, 50 and 100 MB; '' for
  none) a mailbox of one message whose body is that long (the benchmarks'
  text) is downloaded by each client into a fresh store; each client's
  peak RSS is printed, with the daemon's growth over its size when the sync
  was asked for, and the longest wait for a status answer;
- sent: for each size of --sent-mb (default 30 MB; '' for none) a mail
  with a body that long is handed to the daemon with SendMail once its
  first sync is done; the time, the longest wait for a status answer and
  the daemon's growth are printed for storing it (the call until its
  answer) and for sending it (until the simulator holds it). mbsync has no
  counterpart.

--bodies-only leaves out the rest.

A large first sync, --first-sync-messages N (0, none, by default): the
generator's mailbox of N messages and its large one, brought into a fresh
store once by each client, each given --first-sync-seconds (default 1800).
Printed per client: the messages held, the wall time, the CPU, the peak RSS,
the bytes on the wire and written to storage; a client that ran out of time
is named, with the figures of the part it did (the daemon's with when it
last stored more messages). --first-sync-only leaves out the rest.

Installs dovecot-imapd and isync with apt-get when they are missing, and
builds corvaned with the release preset when no executable is given or
found. Not part of the test command.
"""

import argparse
import base64
import contextlib
import email.message
import email.policy
import email.utils
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "benchmarks", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "gatewaysim"))

import bench_mailbox  # noqa: E402
import daemon_sync_benchmark as bench  # noqa: E402
import mailboxfile  # noqa: E402
import provisioning  # noqa: E402
import rig  # noqa: E402  (on the path through daemon_sync_benchmark)
import test_bodies  # noqa: E402  (the same)

PACKAGES = [("/usr/sbin/dovecot", "dovecot-imapd"), ("/usr/bin/mbsync", "isync"), ("/usr/bin/strace", "strace")]
RELEASE_CORVANED = os.path.join(SOURCE, "build", "release", "daemon", "corvaned", "corvaned")
RELEASE_ENGINE = os.path.join(SOURCE, "build", "release", "benchmarks", "Fernhook", "plugin", "sync_benchmark")
# The calls that make written data durable.
SYNC_CALLS = ("fsync", "fdatasync", "syncfs")
# The calls that write to a file, and how strace -y shows one: the call,
# its descriptor's path, and what it returned.
WRITE_CALLS = ("write", "pwrite64", "writev", "pwritev", "pwritev2")
TRACED_CALL = re.compile(r"^(\w+)\((\d+)<([^>]*)>.*\)\s+=\s+(-?\d+)")
# The pushes of one new message each, and the seed of their messages.
PUSH_SEED_OFFSET = 1000
PUSH_IDLE_SECONDS = 0.5
IMAP_USER = "bench"
IMAP_PASSWORD = "peer-bench-pass"
# The mail user and group of the throw-away server: no login, no files of
# their own.
MAIL_USER, MAIL_GROUP = "nobody", "nogroup"
# Dovecot's folders for the gateway's folder ids (the inbox's subfolders
# stay in the inbox, as the device keeps them).
MAILDIR_FOLDERS = {1: "", 2: ".Outbox", 5: ".Sent Items", 6: ".Deleted Items"}
START_SECONDS = 60
RUN_SECONDS = 3600
POLL_SECONDS = 0.01
# The cases measured, and what mbsync does for each.
CASES = ("download", "slow sync")
MBSYNC_CASES = {"download": "into an empty store", "slow sync": "against the store it has in step"}
# The subject of the mail sent through the bus.
SENT_SUBJECT = "Sent body"


# Set-up -------------------------------------------------------------------

def ensure_packages():
    missing = [package for path, package in PACKAGES if not os.path.exists(path)]
    if missing:
        print("installing %s..." % " ".join(missing), file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def ensure_release(path, default, target):
    if path:
        return path
    if not os.access(default, os.X_OK):
        print("building %s (preset release)..." % target, file=sys.stderr)
        subprocess.run(["cmake", "--preset", "release"], cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "release", "--target", target], cwd=SOURCE, check=True)
    return default


def ensure_corvaned(path):
    return ensure_release(path, RELEASE_CORVANED, "corvaned")


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def rfc822(box, message):
    """A message of the simulator's mailbox as the RFC 822 text a mail
    server would hold for it."""
    mail = email.message.EmailMessage(policy=email.policy.default)
    for name, header in (("from", "From"), ("to", "To"), ("cc", "Cc"), ("subject", "Subject")):
        if message.get(name):
            mail[header] = message[name]
    mail["Date"] = email.utils.formatdate(message["date"] / 1000.0, usegmt=True)
    mail["Message-ID"] = "<%s@peer-bench.test>" % message["server_key"]
    mail.set_content(message.get("body") or "")
    if message.get("html"):
        mail.add_alternative(message["html"], subtype="html")
    for attachment in message.get("attachments") or []:
        maintype, _, subtype = attachment["type"].partition("/")
        data = box.attachment_data(attachment)
        if maintype == "message":
            # An attached message travels as bytes under its own type.
            mail.add_attachment(data, maintype="application", subtype="octet-stream",
                                filename=attachment["name"])
        else:
            mail.add_attachment(data, maintype=maintype, subtype=subtype or "octet-stream",
                                filename=attachment["name"])
    return mail.as_bytes()


def export_maildir(mailbox_path, maildir):
    """Every message of the mailbox as a file of the Maildir; the count."""
    box = mailboxfile.Mailbox.load(mailbox_path)
    for folder in MAILDIR_FOLDERS.values():
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, folder, sub), exist_ok=True)
    count = 0
    for n, message in enumerate(box.data["messages"]):
        if message.get("deleted") or message["folder"] not in MAILDIR_FOLDERS:
            continue
        flags = "S" if message.get("read") else ""
        name = "%d.M%dP0.peer-bench:2,%s" % (message["date"] // 1000, n, flags)
        with open(os.path.join(maildir, MAILDIR_FOLDERS[message["folder"]], "cur", name), "wb") as out:
            out.write(rfc822(box, message))
        count += 1
    return count


# Measuring ------------------------------------------------------------------

class Relay:
    """A TCP relay on 127.0.0.1 in front of a server: counts the bytes on
    the wire both ways. It runs in this process, so the client's own CPU
    figures do not include it."""

    def __init__(self, port):
        self.target = ("127.0.0.1", port)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.bytes = 0
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                server = socket.create_connection(self.target, timeout=30)
            except OSError:
                client.close()
                continue
            server.settimeout(None)
            client.settimeout(None)
            for source, sink in ((client, server), (server, client)):
                thread = threading.Thread(target=self._pump, args=(source, sink), daemon=True)
                thread.start()
                self.threads.append(thread)

    def _pump(self, source, sink):
        try:
            while True:
                data = source.recv(262144)
                if not data:
                    break
                with self.lock:
                    self.bytes += len(data)
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for thread in self.threads:
            thread.join(5)


class Dovecot:
    """dovecot on a free loopback port with a throw-away configuration and
    a test certificate; stopped by its pid."""

    def __init__(self, work, maildir):
        self.dir = os.path.join(work, "dovecot")
        os.makedirs(self.dir)
        provisioning.make_certificates(self.dir)
        self.port = free_port()
        self.conf = os.path.join(self.dir, "dovecot.conf")
        with open(self.conf, "w") as out:
            out.write("""base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{d}/server.pem
ssl_key = <{d}/key.pem
mail_location = maildir:{maildir}
auth_mechanisms = plain
passdb {{
  driver = static
  args = password={password}
}}
userdb {{
  driver = static
  args = uid={user} gid={group} home={d}/home
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {port}
    ssl = yes
  }}
}}
""".format(d=self.dir, maildir=maildir, password=IMAP_PASSWORD, user=MAIL_USER, group=MAIL_GROUP,
                   port=self.port))
        self.process = subprocess.Popen(["dovecot", "-F", "-c", self.conf], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                                        preexec_fn=rig.die_with_parent)
        if not rig.Rig.wait_for(self._listening, START_SECONDS, step=0.1):
            self.stop()
            raise rig.Failure("dovecot did not start:\n" + rig.Rig.read(os.path.join(self.dir, "dovecot.log")))

    def _listening(self):
        if self.process.poll() is not None:
            return True
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(rig.STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def ca_file(directory):
    """The test authority in PEM, for mbsync."""
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    with open(os.path.join(directory, "ca.der"), "rb") as source:
        certificate = x509.load_der_x509_certificate(source.read())
    path = os.path.join(directory, "ca.pem")
    with open(path, "wb") as out:
        out.write(certificate.public_bytes(serialization.Encoding.PEM))
    return path


def maildir_count(path):
    return sum(len(files) for directory, _, files in os.walk(path) if os.path.basename(directory) in ("cur", "new"))


def mbsync_pass(rc, local, dovecot, total, trace=None, limit=None):
    """One run of mbsync with the configuration rc, its server connection
    through a relay (under strace with a trace); its figures. Given a limit
    in seconds, a run that outlasts it is ended and its figures say so
    ("unfinished", "held") instead of failing."""
    relay = Relay(dovecot.port)
    with open(rc + ".in") as template:
        config = template.read().replace("@PORT@", str(relay.port))
    with open(rc, "w") as out:
        out.write(config)
    unfinished = None
    try:
        start = time.monotonic()
        process = subprocess.Popen((trace.argv() if trace else []) + ["mbsync", "-q", "-c", rc, "-a"],
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=rig.die_with_parent)
        peak = 0
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid == process.pid:
                break
            peak = max(peak, bench.peak_kib(process.pid))
            elapsed = time.monotonic() - start
            if unfinished is None and elapsed > (limit or RUN_SECONDS):
                unfinished = "did not end within %d s" % (limit or RUN_SECONDS)
                process.kill()
            time.sleep(POLL_SECONDS)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        output = process.stdout.read().decode(errors="replace")
        process.stdout.close()
    finally:
        relay.stop()
    held = maildir_count(os.path.join(local, "mail"))
    figures = {"cpu": usage.ru_utime + usage.ru_stime, "rss": peak, "wall": wall, "bytes": relay.bytes,
               # The kernel counts a process's writes to storage in blocks
               # of 512 bytes, as /proc/PID/io's write_bytes does.
               "written": usage.ru_oublock * 512, "held": held}
    if unfinished is not None and limit is not None:
        return dict(figures, unfinished=unfinished)
    if process.returncode != 0 or held != total:
        raise rig.Failure("mbsync ended with %d holding %d of %d messages:\n%s" % (
            process.returncode, held, total, output))
    return figures


def mbsync_run(args, work, dovecot, certificates, index, total):
    """mbsync's download into a fresh store and, unless only the download
    is asked for, its counterpart of the slow sync: a second run against
    the store it has just brought in step. The figures of each case."""
    local = os.path.join(work, "mbsync-%d" % index)
    rc = mbsync_store(local, certificates)
    figures = {"download": mbsync_pass(rc, local, dovecot, total)}
    if not args.download_only:
        figures["slow sync"] = mbsync_pass(rc, local, dovecot, total)
    if not args.keep:
        shutil.rmtree(local, ignore_errors=True)
    return figures


def mbsync_store(local, certificates):
    """An empty store for mbsync at local and its configuration template;
    the configuration's path."""
    os.makedirs(os.path.join(local, "mail"))
    rc = os.path.join(local, "mbsyncrc")
    write_mbsyncrc(rc, local, certificates)
    return rc


def write_mbsyncrc(rc, local, certificates):
    """mbsync's configuration for a store at local, its port left for
    mbsync_pass to fill in."""
    with open(rc + ".in", "w") as out:
        out.write("""IMAPAccount peer
Host localhost
Port @PORT@
User {user}
Pass {password}
SSLType IMAPS
CertificateFile {certificates}

IMAPStore far
Account peer

MaildirStore near
Path {local}/mail/
Inbox {local}/mail/INBOX
SubFolders Verbatim

Channel all
Far :far:
Near :near:
Patterns *
Create Near
Sync Pull
SyncState *
""".format(user=IMAP_USER, password=IMAP_PASSWORD, certificates=certificates, local=local))


class RelayedDaemonRun(bench.DaemonRun):
    """The daemon sync benchmark's start of the daemon and its peers, the
    daemon's gateway connection through a relay that counts its bytes."""

    def __init__(self, root, args):
        super().__init__(root, args)
        self.relay = None
        start_simulator = self.rig.start_simulator

        def through_relay():
            start_simulator()
            self.relay = Relay(int(self.rig.url.rsplit(":", 1)[1]))
            self.rig.url = "tcp://127.0.0.1:%d" % self.relay.port
        self.rig.start_simulator = through_relay

    def __exit__(self, *unused):
        try:
            super().__exit__(*unused)
        finally:
            if self.relay is not None:
                self.relay.stop()

    def figures(self, wall):
        return {"cpu": self.cpu["corvaned"], "rss": self.peak, "wall": wall, "bytes": self.relay.bytes,
                "written": self.written, "simulator": self.cpu["gateway"]}


def fresh_root(work, mailbox, name):
    """A device root with the mailbox for the simulator and the mail
    database as an account setup leaves it."""
    root = os.path.join(work, name)
    os.makedirs(os.path.join(root, "sim"))
    shutil.copyfile(mailbox, os.path.join(root, "sim", "mailbox.json"))
    files = os.path.join(os.path.dirname(mailbox), "files")
    if os.path.isdir(files):
        shutil.copytree(files, os.path.join(root, "sim", "files"))
    os.makedirs(os.path.join(root, rig.HOME))
    bench.prepare_device(root)
    return root


def corvaned_run(args, work, mailbox, index):
    """The daemon sync benchmark's download on a fresh device root, then,
    unless only the download is asked for, its slow sync: the daemon
    started again on the same root after the simulator forgot every
    folder's anchor, so that each folder's messages, already on the device,
    go up whole. The figures of each case."""
    root = fresh_root(work, mailbox, "corvaned-%d" % index)
    figures = {}
    with RelayedDaemonRun(root, args) as run:
        folders = rig.mailbox_folders(root)
        run.sign_on()
        wall = run.until(lambda: bench.downloaded(root, folders), run.bytes_read, "download")
        run.sample()
        figures["download"] = run.figures(wall)
        if not args.download_only:
            # The simulator writes its mailbox back a moment after the
            # device's last commit: the slow sync starts from that state.
            bench.check_equal(root)
    if not args.download_only:
        before = bench.anchors(root)
        subprocess.run([rig.PYTHON, bench.BENCH_MAILBOX, "slow", os.path.join(root, "sim", "mailbox.json")],
                       check=True)

        def uploaded():
            marks = bench.anchors(root)
            return all(marks.get(f) and marks.get(f) != before.get(f) for f, _, _ in folders)
        with RelayedDaemonRun(root, args) as run:
            run.sign_on()
            wall = run.until(uploaded, run.bytes_read, "slow sync")
            run.sample()
            figures["slow sync"] = run.figures(wall)
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return figures


def strace_calls(path):
    """Calls per system call in a summary of strace -c."""
    calls = {}
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[-1] in SYNC_CALLS and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


def corvaned_syncs(args, work, mailbox):
    """The disk syncs of a download into a fresh store, by call, counted by
    strace attached to the daemon (all its threads) from before the sign-on
    to the end of the download."""
    root = fresh_root(work, mailbox, "corvaned-syncs")
    summary = os.path.join(work, "strace-syncs.txt")
    with RelayedDaemonRun(root, args) as run:
        tracer = subprocess.Popen(["strace", "-f", "-c", "-e", "trace=" + ",".join(SYNC_CALLS), "-o", summary,
                                   "-p", str(run.pid)], stderr=subprocess.PIPE, text=True)
        try:
            # strace tells on its error output once it is attached.
            deadline = time.monotonic() + START_SECONDS
            attached = ""
            while "attached" not in attached and tracer.poll() is None and time.monotonic() < deadline:
                attached += tracer.stderr.readline()
            if "attached" not in attached:
                raise rig.Failure("strace did not attach to the daemon: %s" % attached.strip())
            folders = rig.mailbox_folders(root)
            run.sign_on()
            run.until(lambda: bench.downloaded(root, folders), run.bytes_read, "download")
        finally:
            tracer.send_signal(signal.SIGINT)
            try:
                tracer.wait(timeout=START_SECONDS)
            except subprocess.TimeoutExpired:
                tracer.kill()
                tracer.wait()
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return strace_calls(summary)


def engine_heap(args, work, messages):
    """The heap's peak and its size before the sync (KiB) of the engine-only
    driver's download of a generated mailbox of that many messages."""
    root = tempfile.mkdtemp(prefix="engine-heap-", dir=work)
    result = subprocess.run([args.engine, "--download-only", str(messages)], capture_output=True, text=True,
                            env=dict(os.environ, CORVANED_ROOT=root), timeout=RUN_SECONDS)
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    for line in result.stdout.splitlines():
        if line.startswith("heap peak"):
            numbers = [int(word) for word in line.replace("(", " ").split() if word.isdigit()]
            if len(numbers) >= 2:
                return numbers[0], numbers[1]
    raise rig.Failure("the engine-only driver gave no heap figure (status %d):\n%s" % (
        result.returncode, result.stderr[-2000:]))


# One new message ------------------------------------------------------------

def push_messages(work, args):
    """args.pushes new inbox messages from the simulator's generator, each
    with its attachments inline, so that a push can add it and a Maildir
    file hold it."""
    path = os.path.join(work, "pushed.json")
    subprocess.run([rig.PYTHON, rig.MAILBOXFILE, "generate", "--out", path, "--seed",
                    str(args.seed + PUSH_SEED_OFFSET), "--messages", str(args.pushes)], check=True)
    box = mailboxfile.Mailbox.load(path)
    messages = []
    for message in box.data["messages"][:args.pushes]:
        added = {k: v for k, v in message.items() if k not in ("server_key", "client_key", "changed")}
        added["folder"] = 1
        added["subject"] = "Pushed %d: %s" % (len(messages) + 1, message.get("subject") or "")
        added["attachments"] = [{"name": a["name"], "type": a["type"],
                                 "data_b64": base64.b64encode(box.attachment_data(a)).decode("ascii")}
                                for a in message.get("attachments") or []]
        messages.append(added)
    return box, messages


class TracedFiles:
    """strace attached to a running process (or running a command), each
    thread's calls in a file of its own; then the bytes written to files
    below a directory and the disk syncs, whatever their file."""

    def __init__(self, work, name, below):
        self.prefix = os.path.join(work, "strace-" + name)
        self.below = os.path.abspath(below) + os.sep

    def argv(self):
        return ["strace", "-f", "-ff", "-qq", "-y", "-s", "0", "-e",
                "trace=" + ",".join(WRITE_CALLS + SYNC_CALLS), "-o", self.prefix]

    def figures(self):
        written, syncs = 0, 0
        directory, base = os.path.split(self.prefix)
        for name in os.listdir(directory):
            if not name.startswith(base + "."):
                continue
            with open(os.path.join(directory, name), errors="replace") as trace:
                for line in trace:
                    match = TRACED_CALL.match(line)
                    if match is None:
                        continue
                    call, path, result = match.group(1), match.group(3), int(match.group(4))
                    if call in SYNC_CALLS and result == 0:
                        syncs += 1
                    elif call in WRITE_CALLS and result > 0 and path.startswith(self.below):
                        written += result
        return written, syncs


def attach(trace, pid):
    tracer = subprocess.Popen(trace.argv() + ["-p", str(pid)], stderr=subprocess.PIPE, text=True)
    # Quiet (-qq), strace says nothing once attached: the process's status
    # shows its tracer.
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline and tracer.poll() is None:
        with open("/proc/%d/status" % pid) as status:
            if any(line.startswith("TracerPid:") and line.split()[1] != "0" for line in status):
                return tracer
        time.sleep(POLL_SECONDS)
    tracer.kill()
    raise rig.Failure("strace did not attach to %d: %s" % (pid, tracer.stderr.read().strip()))


def detach(tracer):
    tracer.send_signal(signal.SIGINT)
    try:
        tracer.wait(timeout=START_SECONDS)
    except subprocess.TimeoutExpired:
        tracer.kill()
        tracer.wait()


def corvaned_pushes(args, work, mailbox, messages):
    """Bytes written to files of the device root and disk syncs of the
    daemon over len(messages) pushes of one new message each, sent one at
    a time once the device is in step and each answered before the next;
    the totals."""
    root = fresh_root(work, mailbox, "corvaned-pushes")
    triggers = [os.path.join(root, "sim", "push-%d" % n) for n in range(len(messages))]
    run = RelayedDaemonRun(root, args)
    run.rig.sync_extra = {"pushes": [{"idle": PUSH_IDLE_SECONDS, "file": trigger, "edit": {"add": [message]},
                                      "push": {"folder": 1}} for trigger, message in zip(triggers, messages)]}

    def answered():
        try:
            return sum(1 for c in run.rig.read_json("sim/sync-log.json").get("commands", [])
                       if c["dir"] == "in" and c["command"] == "PushServerChangesResponse")
        except (OSError, ValueError):
            return 0
    trace = TracedFiles(work, "pushes", root)
    with run:
        folders = rig.mailbox_folders(root)
        run.sign_on()
        run.until(lambda: bench.downloaded(root, folders), run.bytes_read, "download")
        bench.check_equal(root)
        tracer = attach(trace, run.pid)
        try:
            for n, trigger in enumerate(triggers):
                with open(trigger, "w"):
                    pass
                if not rig.Rig.wait_for(lambda: answered() > n, START_SECONDS, step=POLL_SECONDS):
                    run.fail("push %d not answered" % (n + 1))
        finally:
            detach(tracer)
        stored = rig.database_rows(root, "select count(*) from MAILFIELDS where emlSubject like 'Pushed %'")
        if stored != [(len(messages),)]:
            run.fail("%r of %d pushed messages stored" % (stored, len(messages)))
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return trace.figures()


def mbsync_pulls(args, work, dovecot, certificates, total, box, messages):
    """The same over mbsync: a store brought in step, then per message the
    message put into the server's inbox and one mbsync run that pulls it,
    each run under strace; the totals over the store's directory."""
    local = os.path.join(work, "mbsync-pulls")
    rc = mbsync_store(local, certificates)
    mbsync_pass(rc, local, dovecot, total)
    inbox = os.path.join(work, "Maildir", MAILDIR_FOLDERS[1], "new")
    trace = TracedFiles(work, "pulls", local)
    for n, message in enumerate(messages):
        name = os.path.join(inbox, "%d.M%dP0.peer-bench-push" % (message["date"] // 1000, n))
        with open(name, "wb") as out:
            out.write(rfc822(box, dict(message, server_key="push-%d" % n)))
        shutil.chown(name, MAIL_USER, MAIL_GROUP)
        mbsync_pass(rc, local, dovecot, total + n + 1, trace)
    if not args.keep:
        shutil.rmtree(local, ignore_errors=True)
    return trace.figures()


def generate_mailbox(path, messages, seed):
    """The simulator's generated mailbox of that many messages (and its one
    large message) at path."""
    print("generating %d messages..." % messages, file=sys.stderr)
    subprocess.run([rig.PYTHON, rig.MAILBOXFILE, "generate", "--out", path, "--seed", str(seed),
                    "--messages", str(messages)], check=True)


def body_mailbox(path, size):
    """A mailbox of the benchmarks' account holding one message whose body
    is size bytes of the benchmarks' text."""
    box = bench_mailbox.empty_box(path)
    message = box.new_message(1)
    message.update({"subject": "Long body", "from": "sender@example.test", "to": "bench@example.test",
                    "date": mailboxfile.BASE_DATE_MS, "read": 0,
                    "body": bench_mailbox.text(random.Random(size), size)})
    box.save(path)


def corvaned_download(args, case, mailbox, what, limit=None, asker=False):
    """The daemon's first sync of every folder of the mailbox on a fresh
    device root: its figures, with its RSS when the sync was asked for
    ("asked") and the messages it then held ("held"). With asker, the mail
    application asks for the status one call after the other all the while:
    the longest wait for an answer ("wait"), the calls answered and those
    that failed. Given a limit in seconds, a sync that outlasts it is no
    failure: "unfinished" says so, and when the daemon last stored more
    messages."""
    root = fresh_root(case, mailbox, "corvaned")
    folders = rig.mailbox_folders(root)
    unfinished = None
    most = [0]

    def stored():
        # A look while the daemon writes may read nothing: the most seen.
        most[0] = max(most[0], sum(bench.held(root).values()))
        return most[0]
    with RelayedDaemonRun(root, args) as run:
        run.sign_on()
        with test_bodies.StatusAsker(run.rig.address) if asker else contextlib.nullcontext() as status:
            try:
                wall = run.until(lambda: bench.downloaded(root, folders), run.bytes_read if limit is None else stored,
                                 what, limit=limit)
            except bench.Unfinished as failure:
                if limit is None:
                    raise
                print(failure, file=sys.stderr)
                unfinished, wall = failure.why, failure.seconds
        run.sample()
        figures = dict(run.figures(wall), asked=run.asked_rss)
    figures["held"] = sum(bench.held(root).values())
    if unfinished is not None:
        figures["unfinished"] = unfinished
    if asker:
        figures.update(wait=status.longest, calls=status.calls, failures=status.failures)
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return figures


def mbsync_download(case, mailbox, limit=None):
    """The mailbox exported to a Maildir served by a dovecot of its own, and
    mbsync's download of it into a fresh store: the messages exported and
    mbsync's figures."""
    maildir = os.path.join(case, "Maildir")
    total = export_maildir(mailbox, maildir)
    subprocess.run(["chown", "-R", "%s:%s" % (MAIL_USER, MAIL_GROUP), maildir], check=True)
    dovecot = Dovecot(case, maildir)
    try:
        local = os.path.join(case, "mbsync")
        return total, mbsync_pass(mbsync_store(local, ca_file(dovecot.dir)), local, dovecot, total, limit=limit)
    finally:
        dovecot.stop()


def body_case(args, work, megabytes):
    """Each client's figures downloading the one long message; the
    daemon's with the longest wait of the status asked meanwhile."""
    case = os.path.join(work, "body-%d" % megabytes)
    os.makedirs(case)
    mailbox = os.path.join(case, "mailbox.json")
    body_mailbox(mailbox, megabytes * 1000 * 1000)
    ours = corvaned_download(args, case, mailbox, "download of %d MB" % megabytes, asker=True)
    _, theirs = mbsync_download(case, mailbox)
    if not args.keep:
        shutil.rmtree(case, ignore_errors=True)
    return ours, theirs


class SentMail:
    """Whether the simulator's mailbox holds a mail of the subject; the
    file, tens of megabytes with such a mail, is read again only once it
    has been written anew."""

    def __init__(self, mailbox, subject):
        self.mailbox = mailbox
        self.subject = subject
        self.seen = None
        self.held = False

    def __call__(self):
        try:
            stat = os.stat(self.mailbox)
        except OSError:
            return self.held
        if (stat.st_mtime_ns, stat.st_size) != self.seen:
            self.seen = (stat.st_mtime_ns, stat.st_size)
            try:
                box = mailboxfile.Mailbox.load(self.mailbox)
            except mailboxfile.MailboxError:
                # Read while the simulator replaced it: the next look reads
                # the new one.
                self.seen = None
                return self.held
            self.held = any(m.get("subject") == self.subject for m in box.data["messages"])
        return self.held


def sent_case(args, work, megabytes):
    """A mail whose body has that many MB handed to the daemon with
    SendMail once its first sync is done, the mail application asking for
    the status all the while. Per phase, storing (the call until its answer)
    and sending (from then until the simulator holds the mail): the seconds,
    the longest wait for a status answer, the calls answered and failed, and
    the daemon's growth (its peak over its size when the phase began)."""
    import dbus
    case = os.path.join(work, "sent-%d" % megabytes)
    os.makedirs(case)
    mailbox = os.path.join(case, "mailbox.json")
    bench_mailbox.empty_box(mailbox).save(mailbox)
    root = fresh_root(case, mailbox, "corvaned")
    folders = rig.mailbox_folders(root)
    body = test_bodies.body_text(megabytes * 1000 * 1000, seed=megabytes)
    phases = []
    with RelayedDaemonRun(root, args) as run:
        run.sign_on()
        run.until(lambda: bench.downloaded(root, folders), run.bytes_read, "first sync")
        bus = dbus.bus.BusConnection(run.rig.address)
        try:
            proxy = bus.get_object("com.velmar.email.CV", "/com/velmar/email/CV", introspect=False)
            base = test_bodies.reset_peak(run.pid)
            with test_bodies.StatusAsker(run.rig.address) as status:
                start = time.monotonic()
                item = int(proxy.SendMail("emlTo", "ann@example.test", "emlSubject", SENT_SUBJECT, "emlBody", body,
                                          dbus_interface="com.velmar.email.CV", timeout=rig.OUTCOME_SECONDS))
                seconds = time.monotonic() - start
            phases.append(("storing", seconds, status, bench.peak_kib(run.pid) * 1024 - base))
            if item <= 0:
                run.fail("SendMail answered %d" % item)
            base = test_bodies.reset_peak(run.pid)
            with test_bodies.StatusAsker(run.rig.address) as status:
                seconds = run.until(SentMail(os.path.join(root, "sim", "mailbox.json"), SENT_SUBJECT),
                                    lambda: bench.io_count(run.pid, "wchar"), "sending of %d MB" % megabytes,
                                    ask=lambda: None)
            phases.append(("sending", seconds, status, bench.peak_kib(run.pid) * 1024 - base))
        finally:
            bus.close()
    if not args.keep:
        shutil.rmtree(case, ignore_errors=True)
    return phases


def first_sync_case(args, work):
    """The daemon's first sync of a generated mailbox of
    args.first_sync_messages messages (with the generator's large one)
    beside mbsync's download of the same, one run each, each ended after
    args.first_sync_seconds: the messages of the mailbox, the machine's
    load at the start, and each client's figures."""
    case = os.path.join(work, "first-sync")
    os.makedirs(case)
    mailbox = os.path.join(case, "mailbox.json")
    generate_mailbox(mailbox, args.first_sync_messages, args.seed)
    load = os.getloadavg()
    ours = corvaned_download(args, case, mailbox, "first sync of %d messages" % args.first_sync_messages,
                             limit=args.first_sync_seconds)
    total, theirs = mbsync_download(case, mailbox, limit=args.first_sync_seconds)
    if not args.keep:
        shutil.rmtree(case, ignore_errors=True)
    return total, load, ours, theirs


def report_bodies(bodies):
    if not bodies:
        return
    print("\none long message received (corvaned log level %s): peak RSS (VmHWM), and the longest wait for a"
          " GetStatus answer meanwhile" % bodies[0][3])
    print("%-8s %-11s %-22s %-11s %-18s %s" % ("body", "corvaned", "(growth over the ask)", "mbsync",
                                              "corvaned / mbsync", "longest GetStatus wait"))
    for megabytes, ours, theirs, _ in bodies:
        print("%-8s %-11s %-22s %-11s %-18s %s" % (
            "%d MB" % megabytes, "%.1f MiB" % (ours["rss"] / 1024.0),
            "%.1f MiB" % ((ours["rss"] - ours["asked"]) / 1024.0), "%.1f MiB" % (theirs["rss"] / 1024.0),
            "%.2f" % (ours["rss"] / float(theirs["rss"])) if theirs["rss"] else "-", waited(ours)))


# Report ---------------------------------------------------------------------

# A figure of both clients: its name, its key and how a value shows.
PEAK_ROW = ("client peak RSS (VmHWM)", "rss", lambda v: "%.1f MiB" % (v / 1024.0))
WALL_ROW = ("wall time", "wall", lambda v: "%.1f s" % v)
TRAFFIC_ROWS = [("bytes on the wire", "bytes", lambda v: "%.1f MiB" % (v / 1048576.0)),
                ("bytes written to storage", "written", lambda v: "%.1f MiB" % (v / 1048576.0))]


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def waited(status):
    """The longest wait for a status answer and the calls behind it."""
    text = "%.2f s (%d calls)" % (status["wait"], status["calls"])
    if status["failures"]:
        text += ", %d failed: %s" % (len(status["failures"]), status["failures"][0])
    return text


def report_sent(sent, log_level):
    for megabytes, phases in sent:
        print("\none %d MB mail sent through the bus (SendMail; corvaned log level %d), GetStatus asked"
              " meanwhile" % (megabytes, log_level))
        print("%-9s %-9s %-34s %s" % ("phase", "time", "longest GetStatus wait", "growth (VmHWM)"))
        for name, seconds, status, growth in phases:
            print("%-9s %-9s %-34s %.1f MiB" % (name, "%.1f s" % seconds, waited(
                {"wait": status.longest, "calls": status.calls, "failures": status.failures}), growth / 1048576.0))


def report_first_sync(args, first):
    if first is None:
        return
    total, load, ours, theirs = first
    print("\nfirst sync of %d messages (seed %d), one run each, ended after %d s at most" % (
        total, args.seed, args.first_sync_seconds))
    print("corvaned log level       %d" % args.log_level)
    print("machine load (1, 5 min)  %.2f, %.2f on %d CPUs at its start" % (load[0], load[1], os.cpu_count()))
    print("%-24s %-22s %-14s %s" % ("figure", "corvaned / mbsync", "corvaned", "mbsync"))
    ended = "unfinished" not in ours and "unfinished" not in theirs
    for name, key, show in [("messages held", "held", lambda v: "%d" % v), WALL_ROW,
                            ("client CPU", "cpu", lambda v: "%.1f s" % v), PEAK_ROW] + TRAFFIC_ROWS:
        ratio = "%.2f" % (ours[key] / float(theirs[key])) if ended and theirs[key] else "-"
        print("%-24s %-22s %-14s %s" % (name, ratio, show(ours[key]), show(theirs[key])))
    for client, figures in (("corvaned", ours), ("mbsync", theirs)):
        if "unfinished" in figures:
            print("%s %s, holding %d of %d messages: its figures are of that part" % (
                client, figures["unfinished"], figures["held"], total))


def report_pushes(pushes, ours, theirs):
    if not pushes:
        return
    print("\none new message, per push (corvaned) / per pull (mbsync), %d of each, strace:" % pushes)
    print("%-24s %-22s %-14s %s" % ("figure", "corvaned / mbsync", "corvaned", "mbsync"))
    for n, (name, show) in enumerate((("bytes written to files", lambda v: "%.0f B" % v),
                                      ("disk syncs", lambda v: "%.1f" % v))):
        mine, peer = ours[n] / float(pushes), theirs[n] / float(pushes)
        print("%-24s %-22s %-14s %s" % (name, "%.2f" % (mine / peer) if peer else "-", show(mine), show(peer)))


def report_device(total, syncs, heaps):
    if syncs is not None:
        count = sum(syncs.values())
        print("\ndisk syncs of a download (corvaned, strace): %.0f per 1,000 messages (%s)" % (
            count * 1000.0 / total, ", ".join("%s %d" % (call, syncs.get(call, 0)) for call in SYNC_CALLS)))
    for messages, (peak, start) in heaps:
        print("heap peak of a download (engine-only), %d messages: %d KiB (%d KiB before the sync)" % (
            messages, peak, start))


def report(args, total, ours, theirs):
    print("messages                 %d (seed %d), %d interleaved runs" % (total, args.seed, args.runs))
    print("corvaned log level       %d" % args.log_level)
    print("machine load (1, 5 min)  %.2f, %.2f on %d CPUs" % (os.getloadavg()[0], os.getloadavg()[1],
                                                             os.cpu_count()))
    rows = [("client CPU per message", "cpu", lambda v: "%.2f ms" % (v * 1000 / total)), PEAK_ROW, WALL_ROW] + \
        TRAFFIC_ROWS
    for case in CASES:
        if case not in ours[0]:
            continue
        print("\n%s (mbsync: %s)" % (case, MBSYNC_CASES[case]))
        print("%-24s %-22s %-14s %s" % ("figure", "corvaned / mbsync", "corvaned", "mbsync"))
        for name, key, show in rows:
            ratios = [a[case][key] / b[case][key] for a, b in zip(ours, theirs) if b[case][key]]
            print("%-24s %-22s %-14s %s" % (name, spread(ratios) if ratios else "-",
                                            show(statistics.median(a[case][key] for a in ours)),
                                            show(statistics.median(b[case][key] for b in theirs))))
        print("CPU per message, corvaned %s ms, its gateway simulator %s ms" % (
            spread([a[case]["cpu"] * 1000 / total for a in ours]),
            spread([a[case]["simulator"] * 1000 / total for a in ours])))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seed", type=int, default=79)
    parser.add_argument("--log-level", type=int, default=0, help="the daemon's log level (default 0, its own)")
    parser.add_argument("--corvaned", help="the daemon (default: the release preset's, built when missing)")
    parser.add_argument("--download-only", action="store_true",
                        help="leave out the slow sync (e.g. for the peak RSS of a large download)")
    parser.add_argument("--engine", help="the engine-only driver (default: the release preset's sync_benchmark)")
    parser.add_argument("--heap-messages", default="1000,50000",
                        help="the download sizes whose heap peak is measured, comma-separated ('' for none)")
    parser.add_argument("--pushes", type=int, default=20,
                        help="pushes (and mbsync pulls) of one new message measured one by one (0: none)")
    parser.add_argument("--body-mb", default="10,50,100",
                        help="the body sizes (MB) of the one-message downloads, comma-separated ('' for none)")
    parser.add_argument("--sent-mb", default="30",
                        help="the body sizes (MB) of the mails sent through the bus, comma-separated ('' for none)")
    parser.add_argument("--bodies-only", action="store_true", help="only the one-message cases")
    parser.add_argument("--first-sync-messages", type=int, default=0,
                        help="a first sync of a mailbox this large beside mbsync's, one run each (0: none)")
    parser.add_argument("--first-sync-seconds", type=int, default=1800,
                        help="the time either client is given for that first sync")
    parser.add_argument("--first-sync-only", action="store_true", help="only that first sync")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args(argv)
    heap_sizes = [int(n) for n in args.heap_messages.split(",") if n.strip()]
    body_sizes = [int(n) for n in args.body_mb.split(",") if n.strip()]
    sent_sizes = [int(n) for n in args.sent_mb.split(",") if n.strip()]
    runs = not (args.bodies_only or args.first_sync_only)
    if not runs:
        heap_sizes = []
    if args.first_sync_only:
        body_sizes, sent_sizes = [], []
    if args.bodies_only:
        args.first_sync_messages = 0

    ensure_packages()
    args.corvaned = ensure_corvaned(args.corvaned)
    if heap_sizes:
        args.engine = ensure_release(args.engine, RELEASE_ENGINE, "sync_benchmark")
    syncs, heaps, bodies, sent, first, pushed, total, ours, theirs = None, [], [], [], None, None, 0, [], []
    work = tempfile.mkdtemp(prefix="corvane-peer-bench-")
    # The mail user of dovecot reads the Maildir below it.
    os.chmod(work, 0o755)
    dovecot = None
    try:
        if runs:
            mailbox = os.path.join(work, "mailbox.json")
            generate_mailbox(mailbox, args.messages, args.seed)
            maildir = os.path.join(work, "Maildir")
            total = export_maildir(mailbox, maildir)
            subprocess.run(["chown", "-R", "%s:%s" % (MAIL_USER, MAIL_GROUP), maildir], check=True)
            dovecot = Dovecot(work, maildir)
            certificates = ca_file(dovecot.dir)
            for index in range(args.runs):
                ours.append(corvaned_run(args, work, mailbox, index))
                theirs.append(mbsync_run(args, work, dovecot, certificates, index, total))
                print("run %d: %s" % (index + 1, ", ".join(
                    "%s corvaned %.1f s, mbsync %.1f s" % (case, ours[-1][case]["wall"], theirs[-1][case]["wall"])
                    for case in CASES if case in ours[-1])), file=sys.stderr)
            print("counting the daemon's disk syncs...", file=sys.stderr)
            syncs = corvaned_syncs(args, work, mailbox)
            if args.pushes > 0:
                print("%d pushes and mbsync pulls of one new message each..." % args.pushes, file=sys.stderr)
                box, messages = push_messages(work, args)
                pushed = (corvaned_pushes(args, work, mailbox, messages),
                          mbsync_pulls(args, work, dovecot, certificates, total, box, messages))
            dovecot.stop()
            dovecot = None
        for messages in heap_sizes:
            print("engine-only download of %d messages..." % messages, file=sys.stderr)
            heaps.append((messages, engine_heap(args, work, messages)))
        if args.first_sync_messages > 0:
            print("a first sync of %d messages, at most %d s each..." % (
                args.first_sync_messages, args.first_sync_seconds), file=sys.stderr)
            first = first_sync_case(args, work)
        for megabytes in body_sizes:
            print("one message of %d MB..." % megabytes, file=sys.stderr)
            bodies.append((megabytes,) + body_case(args, work, megabytes) + (args.log_level,))
        for megabytes in sent_sizes:
            print("one mail of %d MB sent through the bus..." % megabytes, file=sys.stderr)
            sent.append((megabytes, sent_case(args, work, megabytes)))
    except rig.Failure as failure:
        print("peer_benchmark: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if dovecot is not None:
            dovecot.stop()
        if args.keep:
            print("kept %s" % work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if ours:
        report(args, total, ours, theirs)
        if pushed is not None:
            report_pushes(args.pushes, *pushed)
        report_device(total, syncs, heaps)
    else:
        report_device(1, None, heaps)
    report_first_sync(args, first)
    report_bodies(bodies)
    report_sent(sent, args.log_level)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
