#!/usr/bin/python3
"""The sync benchmark through the whole daemon: corvaned as a process signs
on at the gateway simulator over TCP on 127.0.0.1 and, asked over the bus
as the mail application asks, syncs the sample mailbox through its e-mail
plug-in, the gateway's sessions and the IP pipe (a first, all-touch sync
down), then, started again on the same device root after the simulator
forgot every folder's anchor, sends it all back up in a slow sync (the
daemon is told the restarted simulator's address with Reconfigure, as a
user would; its slow sync's time runs from the data connection, sign-on
included). Prints messages per second both ways, the CPU time per message
of the daemon and, beside it, of the simulator (whichever is larger bounds
the rate), the daemon's peak resident size (VmHWM, read while it still
runs) against the device's budget and against its resident size when the
download is asked for (signed on from --log-level 1), and the ratio to the
engine-only driver (sync_benchmark) on the same mailbox. Exits non-zero
when a run fails, the daemon made its store anew at a start, the database
does not equal the mailbox, or the peak is above the budget.

    daemon_sync_benchmark --corvaned EXE --engine SYNC_BENCHMARK
                          [--messages 10000] [--seed 72] [--log-level 0] [--keep]

The daemon runs at the log level given (0, its default, unless asked).
"""

import argparse
import os
import sqlite3
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "Fernhook", "plugin"))

import engine_check  # noqa: E402
import rig  # noqa: E402

BUDGET_KIB = 32 * 1024
BENCH_MAILBOX = os.path.join(HERE, "bench_mailbox.py")
SIGN_ON_SECONDS = 60
POLL_SECONDS = 0.2
# The simulator, the bus and the stand-ins live this long at most; a sync
# during which the daemon reads nothing for STALL_SECONDS has failed.
RUN_SECONDS = 3600
STALL_SECONDS = 120
FOLDERS = [(1, "Inbox"), (2, "Outbox"), (5, "Sent Items"), (6, "Deleted Items")]
TICKS = os.sysconf("SC_CLK_TCK")


def status_kib(pid, field):
    """A size from a live process's status (VmHWM, VmRSS), in KiB; 0 once
    it has gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_kib(pid):
    return status_kib(pid, "VmHWM")


def cpu_seconds(pid):
    """User and system CPU time of a live process so far; 0 once it has
    gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return 0.0


def io_count(pid, field):
    """A count of a live process's /proc/PID/io (rchar, write_bytes); 0
    once it has gone."""
    try:
        with open("/proc/%d/io" % pid) as io:
            return next(int(line.split()[1]) for line in io if line.startswith(field + ":"))
    except (OSError, StopIteration):
        return 0


class Unfinished(rig.Failure):
    """A sync that did not end: it stalled, or outlasted the seconds it was
    given. why says which; seconds, how long it had run."""

    def __init__(self, text, why, seconds):
        super().__init__(text)
        self.why = why
        self.seconds = seconds


def anchors(root):
    rows = rig.database_rows(root, "select ID, CLIENTANCHOR from FOLDERS")
    return dict(rows or [])


def held(root):
    rows = rig.database_rows(root, "select FOLDER, count(*) from MAILFIELDS group by FOLDER")
    return dict(rows or [])


def prepare_device(root):
    """The mail database and folders as an account setup leaves them."""
    home = os.path.join(root, rig.HOME)
    for directory in ("body", "attachments"):
        os.makedirs(os.path.join(home, directory), exist_ok=True)
    connection = sqlite3.connect(os.path.join(root, rig.DATABASE))
    try:
        with open(rig.SCHEMA) as schema:
            connection.executescript(schema.read())
        connection.executemany("insert into FOLDERS(ID, NAME, FTYPE) values (?, ?, 6)", FOLDERS)
        connection.executemany("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (?, 'Active', '1')",
                               [(5,), (6,)])
        connection.commit()
    finally:
        connection.close()


class DaemonRun:
    """One start of the daemon and its peers on the device root."""

    def __init__(self, root, args):
        self.root = root
        self.rig = rig.Rig(root, transport="tcp", daemon=args.corvaned, lifetime=RUN_SECONDS,
                           messages=args.messages, seed=args.seed, log_level=args.log_level)
        self.peak = 0
        # Resident size when the sync is asked for: signed on already from
        # log level 1, where the rig waits for the sign-on.
        self.asked_rss = 0
        # CPU seconds of the daemon and the simulator during the last sync,
        # and the bytes the daemon wrote to storage (the kernel's count).
        self.cpu = {"corvaned": 0.0, "gateway": 0.0}
        self.written = 0
        self.connect_when_asked = False

    def __enter__(self):
        # The rig waits for texts in the daemon's output and log: a second
        # start on the root begins with both empty.
        for path in (self.rig.daemon_out, self.rig.path(rig.LOG)):
            if os.path.exists(path):
                os.replace(path, "%s.%d" % (path, time.monotonic_ns()))
        # The rig's start. A root that ran before keeps its account, and
        # with it the address of the simulator that served it then: the
        # daemon is told this run's over the bus.
        try:
            self.rig.prepare_root()
            self.rig.make_mailbox()
            self.rig.start_bus()
            self.rig.start_simulator()
            self.rig.write_configuration()
            self.rig.start_daemon()
            self.pid = self.rig.pids()["corvaned"]
            self.simulator = self.rig.pids()["gateway"]
            self.check_store()
            told = self.rig.stored_url() not in (None, self.rig.url)
            self.rig.follow_configuration()
        except BaseException:
            self.rig.stop()
            raise
        # The new address queues a sync of every folder, which the data
        # connection would set off before the sync is asked for: that
        # connection waits for until(), so the sync's figures hold all of it.
        self.connect_when_asked = told
        return self

    def __exit__(self, *unused):
        self.sample()
        self.rig.stop()

    def sample(self):
        self.peak = max(self.peak, peak_kib(self.pid))

    def bytes_read(self):
        """What the daemon has read from its socket and files: it grows
        while a sync moves."""
        return io_count(self.pid, "rchar")

    def alive(self):
        return self.rig.processes["corvaned"].poll() is None

    def story(self, what):
        return "%s\n--- daemon ---\n%s\n--- log ---\n%s" % (
            what, self.rig.tail(self.rig.daemon_out), self.rig.tail(self.rig.path(rig.LOG)))

    def fail(self, what):
        raise rig.Failure(self.story(what))

    def check_store(self):
        """A start that made the store anew would sync it all down again,
        not what the run means to measure."""
        status, text = self.rig.mail_call("GetStatus")
        if status != 0:
            self.fail("GetStatus: " + text)
        if "'db_remade', '1'" in text:
            self.fail("the daemon made its store anew at its start: %s" % text.strip())

    def sign_on(self):
        if self.connect_when_asked:
            return
        self.rig.connect()
        # Below level 1 the daemon does not log its pipe's states; the sync
        # it is asked for then waits for the sign-on itself.
        if self.rig.log_level >= 1 and \
                not self.rig.wait_for(lambda: rig.AUTHENTICATED in self.rig.output(), SIGN_ON_SECONDS):
            self.fail("no sign-on")

    def request_sync(self):
        """What the mail application does: a sync of every folder."""
        status, text = self.rig.gdbus(["call", "--dest", "com.velmar.email.CV", "--object-path",
                                       "/com/velmar/email/CV", "--method", "com.velmar.email.CV.SyncAllFolders",
                                       "true"])
        if status != 0:
            self.fail("SyncAllFolders: " + text)

    def until(self, done, progress, what, limit=None, ask=None):
        """Seconds from the request of a sync (ask, by default the mail
        application's) until done() holds; the peak is sampled on the way.
        A sync that stalls raises Unfinished; given a limit, only one that
        has not ended after limit seconds does, as the daemon may take up
        again after its own wait for the gateway's answer. The sync's CPU
        and bytes written then stand as far as it came."""
        start = time.monotonic()
        cpu = {"corvaned": cpu_seconds(self.pid), "gateway": cpu_seconds(self.simulator)}
        written = io_count(self.pid, "write_bytes")
        self.asked_rss = status_kib(self.pid, "VmRSS")
        if self.connect_when_asked:
            self.rig.connect()
            self.connect_when_asked = False
        (ask or self.request_sync)()
        seen, moved = progress(), start
        try:
            while not done():
                self.sample()
                if not self.alive():
                    self.fail("the daemon ended during the %s (status %s)" % (
                        what, self.rig.processes["corvaned"].poll()))
                now = time.monotonic()
                if progress() != seen:
                    seen, moved = progress(), now
                elif limit is None and now - moved > STALL_SECONDS:
                    why = "stalled after %.0f s" % (moved - start)
                    raise Unfinished(self.story("the %s %s at %s" % (what, why, seen)), why, now - start)
                if limit is not None and now - start > limit:
                    why = "did not end within %d s (its progress last moved at %.0f s)" % (limit, moved - start)
                    raise Unfinished(self.story("the %s %s" % (what, why)), why, now - start)
                time.sleep(POLL_SECONDS)
        finally:
            self.cpu = {"corvaned": cpu_seconds(self.pid) - cpu["corvaned"],
                        "gateway": cpu_seconds(self.simulator) - cpu["gateway"]}
            self.written = io_count(self.pid, "write_bytes") - written
        return time.monotonic() - start


def check_equal(root):
    home = os.path.join(root, rig.HOME)
    database = os.path.join(root, rig.DATABASE)
    mailbox = os.path.join(root, "sim", "mailbox.json")
    # The simulator writes its mailbox back at its save points, a moment
    # after the device's last commit.
    problems = []

    def equal():
        problems[:] = engine_check.compare(database, home, mailbox) + engine_check.attachments(database, home)
        return not problems
    if not rig.Rig.wait_for(equal, 60, step=1):
        raise rig.Failure("the database does not equal the mailbox:\n" + "\n".join(problems[:20]))


def downloaded(root, folders):
    """Whether every folder holds its messages of the mailbox and has
    committed an anchor."""
    counts, marks = held(root), anchors(root)
    return all(counts.get(f, 0) >= n and marks.get(f) for f, _, n in folders)


def daemon_runs(root, args):
    with DaemonRun(root, args) as run:
        folders = rig.mailbox_folders(root)
        total = sum(count for _, _, count in folders)
        run.sign_on()
        down = run.until(lambda: downloaded(root, folders), run.bytes_read, "download")
        down_cpu = run.cpu
        check_equal(root)
        run.sample()
        first_peak = run.peak
        asked_rss = run.asked_rss
    before = anchors(root)
    subprocess.run([rig.PYTHON, BENCH_MAILBOX, "slow", os.path.join(root, "sim", "mailbox.json")], check=True)
    with DaemonRun(root, args) as run:
        def uploaded():
            marks = anchors(root)
            return all(marks.get(f) and marks.get(f) != before.get(f) for f, _, _ in folders)
        run.sign_on()
        up = run.until(uploaded, run.bytes_read, "slow sync")
        up_cpu = run.cpu
        check_equal(root)
        run.sample()
        second_peak = run.peak
    return total, down, up, first_peak, second_peak, down_cpu, up_cpu, asked_rss


def engine_run(args, mailbox):
    """The engine-only driver on a copy of the same mailbox; its rates."""
    result = subprocess.run([args.engine, str(args.messages), mailbox], capture_output=True, text=True)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        raise rig.Failure("sync_benchmark failed (%d):\n%s" % (result.returncode, result.stdout))
    rates = {}
    for line in result.stdout.splitlines():
        words = line.split()
        if line.startswith("download"):
            rates["down"] = float(words[1])
        elif line.startswith("upload"):
            rates["up"] = float(words[3])
        elif line.startswith("peak RSS"):
            rates["peak"] = int(words[2])
    return rates


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvaned", required=True)
    parser.add_argument("--engine", required=True, help="the engine-only driver, sync_benchmark")
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--seed", type=int, default=72)
    parser.add_argument("--log-level", type=int, default=0, help="the daemon's log level (default 0, its own)")
    parser.add_argument("--keep", action="store_true", help="keep the device roots")
    args = parser.parse_args(argv)

    root = tempfile.mkdtemp(prefix="corvane-daemon-bench-")
    engine_root = tempfile.mkdtemp(prefix="corvane-engine-bench-")
    try:
        # The mailbox is made before anything runs so that both drivers
        # sync the same one; the rig keeps a mailbox it finds.
        os.makedirs(os.path.join(root, "sim"))
        sys.stderr.write("generating %d messages...\n" % args.messages)
        mailbox = os.path.join(engine_root, "mailbox.json")
        subprocess.run([rig.PYTHON, rig.MAILBOXFILE, "generate", "--out", mailbox, "--seed", str(args.seed),
                        "--messages", str(args.messages)], check=True)
        shutil.copyfile(mailbox, os.path.join(root, "sim", "mailbox.json"))
        os.makedirs(os.path.join(root, rig.HOME))
        prepare_device(root)
        if os.path.isdir(os.path.join(engine_root, "files")):
            shutil.copytree(os.path.join(engine_root, "files"), os.path.join(root, "sim", "files"))

        total, down, up, first_peak, second_peak, down_cpu, up_cpu, asked_rss = daemon_runs(root, args)
        engine = engine_run(args, mailbox)
    except rig.Failure as failure:
        print("daemon_sync_benchmark: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if args.keep:
            print("kept %s and %s" % (root, engine_root), file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
            shutil.rmtree(engine_root, ignore_errors=True)

    peak = max(first_peak, second_peak)
    print("messages                     %d" % total)
    print("corvaned log level           %d" % args.log_level)
    print("through corvaned, download   %.1f messages/s (%.1f s)" % (total / down, down))
    print("through corvaned, slow sync  %.1f messages/s (%.1f s)" % (total / up, up))
    for name, cpu in (("download", down_cpu), ("slow sync", up_cpu)):
        print("CPU per 1,000, %-14s corvaned %.2f s, simulator %.2f s" % (
            name, cpu["corvaned"] * 1000 / total, cpu["gateway"] * 1000 / total))
    print("engine only, download        %.1f messages/s" % engine.get("down", 0))
    print("engine only, slow sync       %.1f messages/s" % engine.get("up", 0))
    for name, key, ours in (("download", "down", total / down), ("slow sync", "up", total / up)):
        if engine.get(key):
            print("ratio, %-21s %.2f (corvaned / engine only)" % (name, ours / engine[key]))
    print("corvaned peak RSS (VmHWM)    %d KiB download, %d KiB slow sync; budget %d KiB: %s" % (
        first_peak, second_peak, BUDGET_KIB, "within" if peak <= BUDGET_KIB else "ABOVE"))
    print("corvaned RSS, download asked %d KiB (%s); the download's peak %+d KiB above it" % (
        asked_rss, "signed on" if args.log_level >= 1 else "sign-on not awaited below level 1",
        first_peak - asked_rss))
    if "peak" in engine:
        print("engine-only peak RSS         %d KiB" % engine["peak"])
    return 0 if peak <= BUDGET_KIB else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
