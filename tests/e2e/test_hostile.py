#!/usr/bin/python3
"""corvaned against a misbehaving gateway (the simulator's --hostile modes)
and stopped by a signal: the bus answers throughout, connections follow the
back-off, the home stays bounded, a broken sync ends with its logged error
and the next sync brings the database level with the mailbox; SIGTERM and
SIGINT stop the daemon with status 0 and a clean database.

Run one class: test_hostile.py GarbageFramesTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots). Waits are generous deadlines that only
a hang misses; the daemon's answer wait is shortened through its test-only
variable."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

# The daemon's wait for a lost answer, shortened for the run.
ANSWER_WAIT = {"CORVANED_TEST_ANSWER_WAIT_SECONDS": "5"}
BUS_CALLS = 10
# A hostile connection mode runs this long: past the first retry (60 s).
HOSTILE_RUN_SECONDS = 75
# Connections the back-off allows in that run: the first, the reconnect the
# first failure asks for, the retry after a minute, and one to spare.
MAX_CONNECTIONS = 4
# The pipe's work ended in a time-out: its state's wait for an answer, or a
# frame or response head that did not arrive whole within its deadline.
READ_TIME_OUTS = ("IPPipe::Work:Error=0x00001C0E", "IPPipe::Work:Error=0x0000011C")
# The daemon home may hold the database, logs and one capped stream.
MAX_HOME_BYTES = 40 * 1024 * 1024


def home_bytes(root):
    total = 0
    for directory, _, files in os.walk(os.path.join(root, rig.HOME)):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(directory, name))
            except OSError:
                pass
    return total


class BusProbe(threading.Thread):
    """Calls GetStatus BUS_CALLS times, spread over `seconds`, and keeps
    each call's outcome."""

    def __init__(self, the_rig, seconds):
        super().__init__(daemon=True)
        self.rig = the_rig
        self.gap = seconds / BUS_CALLS
        self.results = []

    def run(self):
        for _ in range(BUS_CALLS):
            self.results.append(self.rig.mail_call("GetStatus"))
            time.sleep(self.gap)


class HostileTest(test_e2e.RigTest):
    root_prefix = "corvane-hostile-"
    daemon_env = ANSWER_WAIT

    def connections(self):
        return self.rig.read_json("sim/gateway-log.json").get("connections", [])

    def assert_normal_sync_follows(self, sign_ons=1):
        """The gateway behaves from its next connection on: the same daemon
        signs on at its next retry, and a sync brings the database level
        with the mailbox, each message once."""
        self.rig.calm_gateway()
        self.sign_on(sign_ons)
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()

    def assert_bus_answered(self, probe):
        probe.join(600)
        self.assertEqual(len(probe.results), BUS_CALLS)
        failed = [text for status, text in probe.results if status != 0]
        self.assertEqual(failed, [], self.story())


class BrokenFrames:
    """Every connection is answered with bytes that are no frame, or a
    frame whose length cannot be right: each is a failed attempt that waits
    for its retry, and the bus answers throughout. Once the gateway behaves,
    the same daemon signs on and syncs. Each mode takes minutes of real
    back-off, so the modes are spread over more than one case."""
    modes = ()

    def setUp(self):
        pass

    def tearDown(self):
        pass

    def test_connections_follow_the_back_off(self):
        for mode in self.modes:
            with self.subTest(mode=mode):
                self.hostile = mode
                HostileTest.setUp(self)
                try:
                    self.rig.connect()
                    probe = BusProbe(self.rig, HOSTILE_RUN_SECONDS)
                    probe.start()
                    self.assert_bus_answered(probe)
                    self.assertGreaterEqual(len(self.connections()), 1, self.story())
                    self.assertLessEqual(len(self.connections()), MAX_CONNECTIONS, self.story())
                    self.assertIn("IPPipe::Work:Error", self.rig.output())
                    self.assertNotIn(rig.AUTHENTICATED, self.rig.output())
                    self.assertIsNone(self.rig.processes["corvaned"].poll())
                    self.assert_normal_sync_follows()
                finally:
                    HostileTest.tearDown(self)


class GarbageFramesTest(BrokenFrames, HostileTest):
    modes = ("garbage",)


class BadLengthZeroFramesTest(BrokenFrames, HostileTest):
    modes = ("bad_length:zero",)


class BadLengthNegativeFramesTest(BrokenFrames, HostileTest):
    modes = ("bad_length:negative",)


class BadLengthOverrunFramesTest(BrokenFrames, HostileTest):
    modes = ("bad_length:overrun",)


class SignedGarbageTest(HostileTest):
    """The gateway signs the device on and then answers garbage: each such
    connection is a failed attempt that waits for its retry, not one that
    is retried at once, and the bus answers throughout. Once the gateway
    behaves, the same daemon signs on and syncs."""
    hostile = "signed_garbage"

    def test_connections_follow_the_back_off(self):
        self.rig.connect()
        probe = BusProbe(self.rig, HOSTILE_RUN_SECONDS)
        probe.start()
        self.assert_bus_answered(probe)
        signed_on = self.rig.read(self.rig.daemon_out).count(rig.AUTHENTICATED)
        self.assertGreaterEqual(signed_on, 1, self.story())
        self.assertLessEqual(len(self.connections()), MAX_CONNECTIONS, self.story())
        self.assertIn("IPPipe::Work:Error", self.rig.output())
        self.assertIsNone(self.rig.processes["corvaned"].poll())
        self.assert_normal_sync_follows(signed_on + 1)


class UnansweredCommandTest(HostileTest):
    """The third sync command is taken and never answered: the sync ends
    with its time-out after the (shortened) answer wait, and the next sync
    brings the database level with the mailbox, nothing twice."""
    hostile = "silent:3"
    messages = 60

    def test_next_sync_completes(self):
        self.sign_on()
        probe = BusProbe(self.rig, 30)
        probe.start()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: "Sync timed out" in self.rig.output(), test_e2e.SYNC_SECONDS),
                        self.story())
        self.assert_bus_answered(probe)
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()


class EndlessStreamTest(HostileTest):
    """The third sync command is answered with a stream that never ends:
    once half its cap of it has come it is read as it arrives, no command is
    found in it, and the sync ends with a logged error; the home stays
    bounded, and the next sync brings the database level with the
    mailbox."""
    hostile = "endless:3"
    messages = 60
    # The whole answer wait: the stream reaches its cap first. A cap of
    # 1 MiB keeps the stream's cost off a loaded machine's clock.
    daemon_env = {"CORVANED_TEST_INBOUND_CAP_BYTES": str(1024 * 1024)}

    def test_stream_is_capped(self):
        self.sign_on()
        probe = BusProbe(self.rig, 30)
        probe.start()
        self.sync_all()
        received = rig.OutputCount(self.rig.daemon_out, "Received MG Message")
        ended = rig.OutputCount(self.rig.daemon_out, "External error ending sync")
        # The stream comes as fast as a loaded machine lets both sides work:
        # the wait follows its messages to the sync's end, not a clock.
        self.assertTrue(self.rig.wait_progress(lambda: (ended() > 0, received())), self.story())
        self.assert_bus_answered(probe)
        self.assertLess(home_bytes(self.root), MAX_HOME_BYTES, self.story())
        # The next sync, behind what is left of the stream: its commands
        # are its progress.
        self.sync_all()
        self.wait_synced(progress=lambda: len(self.sync_commands()))
        self.assert_clean_end()
        self.assertLess(home_bytes(self.root), MAX_HOME_BYTES, self.story())


class SlowFramesTest(HostileTest):
    """A gateway that drips its answers a byte at a time, or stalls in the
    middle of one: the bus answers throughout, the daemon lives, and once
    the gateway behaves the same daemon signs on and syncs."""
    modes = ("drip:2", "stall")

    def setUp(self):
        pass

    def tearDown(self):
        pass

    def test_bus_answers_throughout(self):
        for mode in self.modes:
            with self.subTest(mode=mode):
                self.hostile = mode
                HostileTest.setUp(self)
                try:
                    self.rig.connect()
                    probe = BusProbe(self.rig, HOSTILE_RUN_SECONDS)
                    probe.start()
                    self.assert_bus_answered(probe)
                    self.assertLessEqual(len(self.connections()), MAX_CONNECTIONS, self.story())
                    self.assertTrue(self.rig.wait_for(
                        lambda: any(line in self.rig.output() for line in READ_TIME_OUTS), test_e2e.SYNC_SECONDS),
                        self.story())
                    self.assertIsNone(self.rig.processes["corvaned"].poll())
                    self.assert_normal_sync_follows()
                finally:
                    HostileTest.tearDown(self)


class SlowHttpFramesTest(SlowFramesTest):
    """The same over the two-channel HTTP front: the frames drip or stall
    inside the receive channel's body."""
    transport = "http"


class StalledHandshakeTest(HostileTest):
    """An HTTPS gateway that takes the connection and never answers the
    TLS handshake: the handshake waits in the background, the bus answers
    throughout, and the attempt ends as a failure that follows the
    back-off."""
    transport = "https"
    hostile = "tlsstall"

    def stalled_connections(self, what="left unanswered"):
        errors = self.rig.read_json("sim/gateway-log.json").get("http_errors", [])
        return len([text for text in errors if what in text])

    def stall_open(self):
        return self.stalled_connections() > self.stalled_connections("connection ended")

    def test_bus_answers_throughout(self):
        self.rig.connect()
        # Each call notes whether a stalled handshake was under way when it
        # was made and still was once it was answered.
        during = []
        test = self

        class StallProbe(BusProbe):
            def run(self):
                for _ in range(BUS_CALLS):
                    before = test.stall_open()
                    self.results.append(self.rig.mail_call("GetStatus"))
                    during.append(before and test.stall_open())
                    time.sleep(self.gap)

        probe = StallProbe(self.rig, HOSTILE_RUN_SECONDS)
        probe.start()
        self.assert_bus_answered(probe)
        self.assertTrue(any(during), self.story())
        self.assertGreaterEqual(self.stalled_connections(), 1, self.story())
        self.assertLessEqual(self.stalled_connections(), MAX_CONNECTIONS, self.story())
        # The connect time-out (30 s) passed within the run: the daemon
        # ended the stalled attempt itself.
        self.assertTrue(self.rig.wait_for(lambda: self.stalled_connections("connection ended") >= 1,
                                          rig.OUTCOME_SECONDS), self.story())
        self.assertNotIn(rig.AUTHENTICATED, self.rig.output())
        self.assertIsNone(self.rig.processes["corvaned"].poll())

    def test_stop_signal_is_taken_mid_handshake(self):
        """The main loop takes SIGTERM while the handshake waits: the daemon
        stops normally, status 0."""
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(self.stall_open, rig.OUTCOME_SECONDS), self.story())
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())


class StopSignalTest(HostileTest):
    """SIGTERM and SIGINT are a normal stop, idle or in the middle of a
    sync: exit status 0, no hot journal, and the database passes the
    sqlite3 tool's integrity check."""
    messages = 120
    daemon_env = None

    def assert_clean_database(self):
        database = self.rig.path(rig.DATABASE)
        for suffix in ("-journal", "-wal"):
            path = database + suffix
            self.assertFalse(os.path.exists(path) and os.path.getsize(path) > 0, path)
        check = subprocess.run(["sqlite3", database, "PRAGMA integrity_check;"], capture_output=True, text=True,
                               timeout=rig.OUTCOME_SECONDS)
        self.assertEqual((check.returncode, check.stdout.strip()), (0, "ok"), check.stderr)

    def test_idle(self):
        self.sign_on()
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
        self.assert_clean_database()
        self.rig.start_daemon()
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGINT, rig.OUTCOME_SECONDS), 0, self.story())
        self.assert_clean_database()

    def test_mid_sync(self):
        self.sign_on()
        self.sync_all()
        inbox = "select count(*) from MAILFIELDS where FOLDER = 1"
        self.assertTrue(self.rig.wait_for(lambda: (self.rig.database_rows(inbox) or [(0,)])[0][0] > 0,
                                          test_e2e.SYNC_SECONDS, step=0.02), self.story())
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
        self.assert_clean_database()
        # The next run completes what the stop cut short.
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()


class PushFloodStopTest(HostileTest):
    """A stop while pushes the gateway sent as fast as the device let it
    wait in global sessions of their own (the daemon held meanwhile, as a
    device asleep): status 0, a clean database, and the next start finds
    no message queue store of the stopped run and syncs level with the
    mailbox, each pushed message once."""
    messages = 5
    daemon_env = None
    sync_extra = {"pushes": [{"idle": 0, "edit": {"add": [{"folder": 1, "subject": "Flood %d" % n}]},
                              "push": {"folder": 1}} for n in range(60)]}
    # A global session the gateway started, entered by the daemon (its log
    # file and its output each carry the line).
    TAKEN_IN = "CMGGlobalSessionActiveSendRecvState::Enter GlobalSession(9"
    assert_clean_database = StopSignalTest.assert_clean_database

    def pushes_sent(self):
        return sum(1 for c in self.connections() for s in c.get("sessions", []) if s.get("by") == "gateway")

    def queue_stores(self):
        directory = self.rig.path(rig.HOME + "/qxm")
        return {name for name in os.listdir(directory) if name.startswith("SL_")} if os.path.isdir(directory) else set()

    def test_push_flood(self):
        self.sign_on()
        daemon = self.rig.processes["corvaned"]
        daemon.send_signal(signal.SIGSTOP)
        try:
            # The simulator writes pushes until the held daemon's socket
            # buffers are full: a dozen, or as many as fit (fewer when the
            # machine is loaded). The rest follow once the daemon reads
            # again, well before the simulator's write deadline.
            self.rig.wait_progress(lambda: (self.pushes_sent() >= 12, self.pushes_sent()), stall_seconds=15)
            self.assertGreater(self.pushes_sent(), 0, self.story())
        finally:
            daemon.send_signal(signal.SIGCONT)
        self.assertTrue(self.rig.wait_for(lambda: self.rig.output().count(self.TAKEN_IN) >= 12, rig.OUTCOME_SECONDS),
                        self.story())
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
        self.assert_clean_database()
        stopped = self.queue_stores()
        self.rig.start_daemon()
        self.assertEqual(self.queue_stores() & stopped, set())
        self.sign_on(count=2)
        self.assertTrue(self.rig.wait_for(lambda: self.pushes_sent() >= 60, rig.OUTCOME_SECONDS), self.story())
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()


def syscalls_made(pid, seconds):
    """The system calls the process makes over the next seconds, as strace
    counts them. A loop kept busy by a descriptor at its end polls and reads
    without pause: tens of thousands of calls in a few seconds, however
    little of a loaded machine's cores it gets, where an idle daemon makes a
    few at each timer's turn. Unlike a share of a core, the count does not
    depend on what else the machine runs."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="corvane-syscalls-") as summary:
        tracer = subprocess.Popen(["strace", "-q", "-c", "-f", "-o", summary.name, "-p", str(pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            time.sleep(seconds)
        finally:
            tracer.send_signal(signal.SIGINT)
            _, errors = tracer.communicate(timeout=rig.OUTCOME_SECONDS)
        # Interrupted, strace ends by the same signal once it has detached.
        if tracer.returncode not in (0, -signal.SIGINT) or errors.strip():
            raise AssertionError("strace could not count the calls of %d: %s" % (pid, errors.decode(errors="replace")))
        totals = [line.split() for line in summary.read().splitlines() if line.endswith(" total")]
    # No call at all gives no table; the totals line reads
    # "% time, seconds, usecs/call, calls, [errors,] total".
    return int(totals[-1][3]) if totals else 0


class PushBurstTest(HostileTest):
    """Hundreds of pushes with nothing new that the gateway lets go at once
    while the device sleeps (the daemon held meanwhile): each is answered or
    ended by the device, the daemon falls idle again, holds only a few of
    the gateway's global sessions when SIGTERM comes and stops with status 0
    and a clean database. The waits follow the work (the pushes the
    simulator makes, the daemon takes in and answers), not a clock. A daemon
    that holds every global session the gateway starts leaves hundreds of
    these pushes unanswered for good, its work stops, and it holds them at
    the stop."""
    messages = 5
    daemon_env = None
    # The simulator acknowledges each of the device's answers as it comes,
    # between the frames of its burst, so the device's give-up on a
    # connection that acknowledges nothing cannot come while its answers
    # wait behind the rest of the burst, however slowly a loaded machine
    # takes that in.
    PUSHES = 500
    sync_extra = {"pushes": [{"idle": 0, "push": {"folder": 1}} for _ in range(PUSHES)], "push_burst": PUSHES}
    # Idle: under this many system calls over the window, in seconds (a few
    # hundred at the timers' turns; thousands while pushes are taken in).
    IDLE_CALLS = 2000
    IDLE_WINDOW = 3.0
    # The gateway's global sessions the daemon may hold at once, with room
    # for syncs of its own.
    MOST_HELD = 16
    ENDED_AT_STOP = "MGEndGlobalSessionRequest:0"
    TAKEN_IN = PushFloodStopTest.TAKEN_IN
    assert_clean_database = StopSignalTest.assert_clean_database

    def gateway_sessions(self):
        return [s for c in self.connections() for s in c.get("sessions", []) if s.get("by") == "gateway"]

    def unanswered(self):
        return [s for s in self.gateway_sessions()
                if s.get("streams_in", 0) == 0 and s.get("state") != "ended by the device"]

    def wait_idle(self, pid):
        return self.rig.wait_for(lambda: syscalls_made(pid, self.IDLE_WINDOW) < self.IDLE_CALLS,
                                 rig.OUTCOME_SECONDS, step=0)

    def test_push_burst(self):
        self.sign_on()
        daemon = self.rig.processes["corvaned"]
        daemon.send_signal(signal.SIGSTOP)

        def made():
            count = len(self.gateway_sessions())
            return count >= self.PUSHES, count
        try:
            self.assertTrue(self.rig.wait_progress(made), self.story())
        finally:
            daemon.send_signal(signal.SIGCONT)
        # The daemon's work shows in the pushes it takes in as much as in
        # the answers the simulator has handled.
        taken_in = rig.OutputCount(self.rig.daemon_out, self.TAKEN_IN)

        def answering():
            unanswered = len(self.unanswered())
            return unanswered == 0, (unanswered, taken_in())
        self.assertTrue(self.rig.wait_progress(answering),
                        "pushes unanswered: %s\n%s" % ([s["gid"] for s in self.unanswered()], self.story()))
        self.assertTrue(self.wait_idle(daemon.pid), self.story())
        before = self.rig.output().count(self.ENDED_AT_STOP)
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
        # Both the log file and the output carry each line.
        self.assertLessEqual((self.rig.output().count(self.ENDED_AT_STOP) - before) // 2, self.MOST_HELD)
        self.assert_clean_database()


if __name__ == "__main__":
    unittest.main(verbosity=2)
