#!/usr/bin/python3
"""The daemon's own log file as an operator meets it: on a nearly full home
it stops above the low-disk threshold and goes on once there is room, many
short runs with logkeep=0 leave only what the README keeps, and a rotation
from outside (the file moved away, then compressed) loses no line.

The lines come from a caller's refused calls (Reconfigure with a server URL
of an unknown scheme, each naming the URL), made over one bus connection of
the test's own so that they come as fast as the daemon takes them.

Run one class: test_logger.py LowDiskLogTest (CORVANED_EXE names the daemon;
E2E_KEEP=1 keeps the roots)."""

import gzip
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dbus  # noqa: E402

import rig  # noqa: E402
import test_e2e  # noqa: E402
import test_retries  # noqa: E402

LOW_DISK_BYTES = 100000
LOG_DIRECTORY = os.path.dirname(rig.LOG)
ARCHIVE = re.compile(r"^corvaned_\d+_\d+\.log$")
STOPPED = "corvaned: log stopped: "
GOES_ON = "corvaned: log goes on: "


def free_bytes(path):
    status = os.statvfs(path)
    return status.f_bavail * status.f_frsize


class RefusedCalls:
    """A caller whose every Reconfigure is refused: each names its URL, so
    that the log shows which calls it holds."""

    def __init__(self, the_rig):
        self.bus = dbus.bus.BusConnection(the_rig.address)
        self.daemon = dbus.Interface(self.bus.get_object("com.velmar.email.CV", "/com/velmar/email/CV"),
                                     "com.velmar.email.CV")

    @staticmethod
    def marker(n, width=0):
        return "bogus://refused-%06d-%s" % (n, "x" * width)

    def call(self, n, width=0):
        try:
            self.daemon.Reconfigure("SERVER_URL", self.marker(n, width), timeout=rig.OUTCOME_SECONDS)
        except dbus.DBusException as error:
            if error.get_dbus_name() != "org.freedesktop.DBus.Error.InvalidArgs":
                raise
            return
        raise AssertionError("Reconfigure took %s" % self.marker(n, width))

    def close(self):
        self.bus.close()


class LoggerTest(test_e2e.RigTest):
    root_prefix = "corvane-logger-"

    def setUp(self):
        super().setUp()
        self.caller = RefusedCalls(self.rig)

    def tearDown(self):
        if getattr(self, "caller", None) is not None:
            self.caller.close()
        super().tearDown()

    def log_text(self, name=rig.LOG):
        return self.rig.read(self.rig.path(name))


class SmallHomeRig(test_retries.SmallHomeRig):
    """The daemon home on a file system of its own, which the test fills
    with ballast up to a little room above the low-disk threshold."""

    def ballast(self, room):
        home = self.path(rig.HOME)
        size = free_bytes(home) - LOW_DISK_BYTES - room
        with open(os.path.join(home, "ballast"), "wb") as out:
            out.write(b"\0" * max(size, 0))
            out.flush()
            os.fsync(out.fileno())

    def drop_ballast(self):
        os.unlink(os.path.join(self.path(rig.HOME), "ballast"))


class LowDiskLogTest(LoggerTest):
    """Refused calls fill the home's file system: the log stops above the
    low-disk threshold and says so once, on standard error and as its last
    line; the daemon answers on; with room again the log goes on, counting
    what it left out."""
    rig_class = SmallHomeRig
    ROOM = 300000
    # The daemon names at most the first hundred characters of a refused
    # URL: a call logs some 300 bytes.
    URL_WIDTH = 100
    CALLS = 3000

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a file system of the test's own needs root (mount)")
        if not test_retries.own_mount_namespace():
            self.skipTest("no mount namespace of the test's own")
        super().setUp()

    def test_stops_above_the_threshold_and_goes_on(self):
        self.rig.ballast(self.ROOM)
        home = self.rig.path(rig.HOME)
        # Lines for three times the room: the log would fill the disk.
        calls = self.CALLS
        for n in range(calls):
            self.caller.call(n, self.URL_WIDTH)
        free = free_bytes(home)
        told = self.rig.read(self.rig.daemon_out)
        print("\nfigure: %d bytes free after %d refused calls; the log stopped %d times" %
              (free, calls, told.count(STOPPED)), file=sys.stderr)
        self.assertGreaterEqual(free, LOW_DISK_BYTES, self.story())
        self.assertEqual(told.count(STOPPED), 1, self.story())
        self.assertTrue(self.log_text().endswith("bytes free; it goes on when there is room\n"),
                        self.log_text()[-500:])
        self.assertEqual(self.rig.mail_call("GetStatus")[0], 0)

        self.rig.drop_ballast()
        self.caller.call(calls)
        text = self.log_text()
        self.assertIn(GOES_ON, text, text[-2000:])
        self.assertIn(RefusedCalls.marker(calls), text[text.index(GOES_ON):])
        self.assertEqual(self.rig.read(self.rig.daemon_out).count(GOES_ON), 1)


class ManyRunsLogTest(LoggerTest):
    """With logkeep=0 (the rig writes no logkeep) thirty short runs leave
    the previous run's end and at most the last run's first archive, not an
    archive a run."""
    RUNS = 30

    def test_short_runs_leave_what_the_readme_keeps(self):
        for _ in range(self.RUNS - 1):
            self.assertEqual(self.rig.stop_process("corvaned", seconds=rig.OUTCOME_SECONDS), 0, self.story())
            self.rig.start_daemon()
        archives = [name for name in os.listdir(self.rig.path(LOG_DIRECTORY)) if ARCHIVE.match(name)]
        print("\nfigure: %d archives after %d runs with logkeep=0" % (len(archives), self.RUNS), file=sys.stderr)
        self.assertGreaterEqual(len(archives), 1, archives)
        self.assertLessEqual(len(archives), 2, sorted(archives))


class OutsideRotationLogTest(LoggerTest):
    """A rotation from outside moves the current file away and compresses
    it while refused calls go on: every call's line is in the compressed
    file or in the one at the current name."""
    CALLS = 300

    def test_no_line_is_lost(self):
        current = self.rig.path(rig.LOG)
        moved = current + ".1"
        for n in range(self.CALLS):
            if n == self.CALLS // 3:
                os.rename(current, moved)
            if n == 2 * self.CALLS // 3:
                with open(moved, "rb") as source, gzip.open(moved + ".gz", "wb") as out:
                    out.write(source.read())
                os.unlink(moved)
            self.caller.call(n)
        with gzip.open(moved + ".gz", "rb") as source:
            text = source.read().decode("utf-8", errors="replace") + self.log_text()
        lost = [n for n in range(self.CALLS) if RefusedCalls.marker(n) not in text]
        print("\nfigure: %d of %d refused calls' lines lost" % (len(lost), self.CALLS), file=sys.stderr)
        self.assertEqual(lost, [], self.story())


if __name__ == "__main__":
    unittest.main()
