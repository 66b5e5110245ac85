#!/usr/bin/python3
"""corvaned end to end where the gateway's work crosses the device's: a
flood of pushes with nothing new, each sent as soon as the device has been
quiet for a tick (so some cross the device's answer to the one before),
and a first download cut again and again against a gateway that loses its
sessions with each connection but takes the cut session's next command.

Run one class: test_races.py PushFloodTest (CORVANED_EXE names the daemon;
E2E_KEEP=1 keeps the roots)."""

import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402
import test_faults  # noqa: E402

INBOX = 1
PUSHES = 300
# Pushes the gateway waits for an answer to: far fewer than go out while
# the device is held.
OPEN_PUSHES = 8
# The device's choice of a sync that purges the folder first.
ALL_TOUCH = "we chose a syncType of all-touch"
NEW_MAIL = "call NewEmailMessages"
# The daemon is held this long of every PAUSE_PERIOD seconds during the
# flood, as a slow handheld: pushes then pile up behind its answers.
PAUSE_SECONDS = 0.06
PAUSE_PERIOD = 0.08


class Pacer(threading.Thread):
    """Holds and releases a process in turn until stopped, and leaves it
    running."""

    def __init__(self, process):
        super().__init__(daemon=True)
        self.process = process
        self.done = threading.Event()

    def run(self):
        try:
            while not self.done.is_set():
                self.process.send_signal(signal.SIGSTOP)
                time.sleep(PAUSE_SECONDS)
                self.process.send_signal(signal.SIGCONT)
                self.done.wait(PAUSE_PERIOD - PAUSE_SECONDS)
        finally:
            self.process.send_signal(signal.SIGCONT)

    def stop(self):
        self.done.set()
        self.join()


class PushFloodTest(test_e2e.RigTest):
    """Once the device is level, the gateway pushes the Inbox PUSHES times
    with nothing new, each as soon as the device has been quiet for a tick,
    while the daemon runs as slowly as a handheld: pushes cross the
    device's answers to the ones before. A crossing push is refused and
    made up by a sync of the device's own; none of it may purge the Inbox:
    no all-touch sync, the Inbox never below its count, and the mail
    application never told of new mail. The gateway keeps few pushes open,
    so that the device's answer to most of them is not taken."""
    messages = 30

    def rig_options(self):
        options = super().rig_options()
        # The flood waits for the test's word: the first sync goes first.
        self.trigger = os.path.join(self.root, "sim", "flood")
        options["sync_extra"] = {"pushes": [{"idle": 0, "file": self.trigger, "push": {"folder": INBOX}}
                                            for _ in range(PUSHES)],
                                 "open_pushes": OPEN_PUSHES}
        return options

    def pushes_sent(self):
        try:
            return sum(1 for c in self.rig.read_json("sim/sync-log.json").get("commands", [])
                       if c["dir"] == "out" and c["command"] == "PushServerChangesRequest")
        except (OSError, ValueError):
            return 0

    def inbox_rows(self):
        return (self.rig.database_rows("select count(*) from SITEMS where FOLDER = ?", (INBOX,)) or [(None,)])[0][0]

    def counts(self):
        """All-touch syncs chosen and new-mail notices so far (the daemon's
        output, unlike its log file, is never rotated)."""
        return (self.rig.read(self.rig.daemon_out).count(ALL_TOUCH),
                self.rig.read(self.rig.mailapp_out).count(NEW_MAIL))

    def test_push_flood_with_nothing_new(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        inbox = self.inbox_rows()
        self.assertGreater(inbox, 0)
        before = self.counts()
        low = []
        pacer = Pacer(self.rig.processes["corvaned"])
        pacer.start()
        def flooding():
            rows = self.inbox_rows()
            if rows is not None and rows < inbox:
                low.append(rows)
            sent = self.pushes_sent()
            return sent >= PUSHES, sent
        try:
            with open(self.trigger, "w"):
                pass
            # Each push waits for a quiet moment of the device's: on a loaded
            # machine the flood takes as long as the held daemon needs, so
            # the wait follows the pushes, not a clock.
            self.rig.wait_progress(flooding, step=0.2)
        finally:
            pacer.stop()
        self.assertEqual(self.pushes_sent(), PUSHES, self.story())
        # The syncs the refused pushes asked for end level with the gateway.
        self.sync_all()
        self.wait_synced()
        after = self.counts()
        found = (after[0] - before[0], after[1] - before[1], low[:5])
        print("push flood: all-touch syncs %d, new-mail notices %d, Inbox below %d rows: %r" %
              (found[0], found[1], inbox, found[2]), file=sys.stderr)
        self.assertEqual(found, (0, 0, []), self.story())
        self.assertEqual(self.inbox_rows(), inbox)
        self.assert_clean_end()


class RestartResetsTest(unittest.TestCase):
    """A first download cut again and again (a reset at every third command,
    before the gateway takes it) against a gateway that loses its sessions
    with the connection but takes the cut session's commands, serving the
    folder again from its first batch. The sessions taken over commit the
    anchors the device was given, so no later sync is a slow one, in which
    the device's records could be taken as new messages: after the syncs
    that bring the device level and a quiet one, every message is there
    once on each side."""
    MESSAGES = 60
    # Small batches, so that the download takes many commands to cut.
    BATCH_BYTES = "3000"
    CUTS = [{"how": "reset", "command": n, "after": 0} for n in range(5, 35, 3)]
    SLOW = "we chose a syncType of slow"

    def test_repeated_resets(self):
        run = test_faults.Run(layer={"reconnect": "restart", "cut": self.CUTS}, messages=self.MESSAGES,
                              env={"KTROVERRIDE_FHCHANGES": self.BATCH_BYTES})
        try:
            self.assertTrue(run.sign_on(), run.story())
            for sync in ("first", "quiet"):
                problems = run.level()
                print("restart resets, %s sync: %s, slow syncs %d" % (
                    sync, run.counts(), run.rig.read(run.rig.daemon_out).count(self.SLOW)), file=sys.stderr)
                self.assertEqual(problems, [], "%s sync\n%s%s" % (sync, "\n".join(problems[:20]), run.story()))
            self.assertEqual(run.rig.read(run.rig.daemon_out).count(self.SLOW), 0, run.story())
        finally:
            run.close()

if __name__ == "__main__":
    unittest.main(verbosity=2)
