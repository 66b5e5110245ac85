#!/usr/bin/python3
"""corvaned while something outside keeps it waiting: another process
holding the mail database locked (the sqlite3 tool, as the mail
application would), and a gateway that takes the connection and never
answers. The bus is answered throughout, SIGTERM ends the daemon with
status 0 while the wait goes on, and a sync that a lock cut short is told
to the mail application and retried by itself.

Run one class: test_waits.py LockedDatabaseTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots). Every wait is a deadline that only a
hang misses; each case prints the longest bus-call wait and the stop delay
it saw."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

BUS_CALLS = 10


class LockHolder:
    """The sqlite3 tool holding the mail database under an exclusive lock
    until released (or its lifetime ends)."""

    def __init__(self, database, kind="EXCLUSIVE"):
        """kind: the transaction's; "read" holds a read of the schema
        instead, which lets the daemon read and write but not commit."""
        self.process = subprocess.Popen(["timeout", str(rig.PEER_LIFETIME), "sqlite3", database],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, preexec_fn=rig.die_with_parent)
        # The tool waits for the daemon's own transaction to end.
        hold = "BEGIN;\nselect 'locked' from sqlite_master limit 1;\n" if kind == "read" else \
            "BEGIN %s;\nselect 'locked';\n" % kind
        self.process.stdin.write(".timeout %d\n%s" % (rig.OUTCOME_SECONDS * 1000, hold))
        self.process.stdin.flush()
        line = self.process.stdout.readline().strip()
        if line != "locked":
            self.process.kill()
            raise rig.Failure("the sqlite3 tool did not take the lock: " + line)

    def held(self):
        return self.process.poll() is None

    def release(self):
        if self.held():
            self.process.stdin.write("COMMIT;\n.quit\n")
            self.process.stdin.close()
        try:
            return self.process.wait(rig.OUTCOME_SECONDS) == 0
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return False
        finally:
            self.process.stdout.close()


def answered(answer):
    """A reply came: a result, or an error the daemon sent (a call that
    met the lock may fail at once); not the bus giving up on the call."""
    status, text = answer
    return status == 0 or ("GDBus.Error:" in text and "NoReply" not in text and "Timeout" not in text)


class WaitTest(test_e2e.RigTest):
    root_prefix = "corvane-waits-"

    def probe(self, method="GetStatus", *arguments):
        """Up to BUS_CALLS calls one after the other, all within the outcome
        deadline: the answers ((status, text) each) and the longest wait for
        one."""
        answers, longest = [], 0.0
        end = time.monotonic() + rig.OUTCOME_SECONDS
        while len(answers) < BUS_CALLS and time.monotonic() < end:
            start = time.monotonic()
            answers.append(self.rig.mail_call(method, *arguments))
            longest = max(longest, time.monotonic() - start)
        return answers, longest

    def timed_call(self, method, *arguments):
        start = time.monotonic()
        status, text = self.call(method, *arguments)
        return status, text, time.monotonic() - start

    def stop(self):
        """SIGTERM: the exit status and how long the daemon took to end."""
        start = time.monotonic()
        status = self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS)
        return status, time.monotonic() - start

    def figure(self, what, longest, delay):
        print("\nfigure %s: longest bus-call wait %.2f s, stop delay %.2f s" % (what, longest, delay),
              file=sys.stderr)

    def sync_end_results(self):
        """What the mail application was told with the end of each sync:
        the key and value pairs after the flags of its EndSyncNotification
        calls, as it recorded them."""
        results = []
        for line in self.rig.read(self.rig.mailapp_out).splitlines():
            if line.startswith("call EndSyncNotification "):
                pairs = line.split()[4:-1]
                results.append(dict(zip(pairs[0::2], pairs[1::2])))
        return results

    def inbox(self):
        return (self.rig.database_rows("select count(*) from MAILFIELDS where FOLDER = 1") or [(0,)])[0][0]

    def sync_under_way(self):
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: self.inbox() > 0, test_e2e.SYNC_SECONDS, step=0.02), self.story())


class LockedDatabaseTest(WaitTest):
    """The mail application holds the database in the middle of a first
    download."""
    messages = 400

    def test_bus_answers_and_stop_is_obeyed_while_locked(self):
        self.sync_under_way()
        holder = LockHolder(self.rig.path(rig.DATABASE))
        try:
            status, text, waited = self.timed_call("SyncAllFolders", "true")
            answers, longest = self.probe()
            longest = max(longest, waited)
            # Answered while the lock was still held: a daemon that waits
            # for the lock answers only after it.
            self.assertTrue(holder.held(), self.story())
            self.assertEqual(len(answers), BUS_CALLS)
            self.assertEqual(status, 0, text)
            self.assertEqual([a for a in answers if not answered(a)], [])
            code, delay = self.stop()
            self.assertTrue(holder.held(), self.story())
            self.assertEqual(code, 0, self.story())
            self.figure("locked database", longest, delay)
        finally:
            holder.release()

    def test_sync_cut_short_by_the_lock_is_told_and_retried(self):
        self.sync_under_way()
        holder = LockHolder(self.rig.path(rig.DATABASE))
        try:
            # Told with the end of the sync, as the mail application heard
            # it; the status keeps the error only until the retry, a
            # back-off step (a minute) later.
            told = lambda: any(result.get("sync_error") == "database_busy"  # noqa: E731
                               for result in self.sync_end_results())
            self.assertTrue(self.rig.wait_for(told, test_e2e.SYNC_SECONDS),
                            repr(self.sync_end_results()) + self.story())
        finally:
            self.assertTrue(holder.release())
        # Nobody asks again: the retry brings the rest.
        self.wait_synced()
        self.assert_clean_end()


class LockedStartTest(WaitTest):
    """The mail application reads the database as the first sync is
    asked for: the sync waits for the read to end, not only its later
    steps, and goes well."""
    messages = 10

    def test_sync_asked_during_a_read_waits_for_it(self):
        self.sign_on()
        holder = LockHolder(self.rig.path(rig.DATABASE), "read")
        try:
            self.sync_all()
            self.assertTrue(self.rig.wait_for(lambda: "locked by another process" in self.rig.output()
                                              or self.sync_end_results(), test_e2e.SYNC_SECONDS), self.story())
        finally:
            self.assertTrue(holder.release())
        self.assertTrue(self.rig.wait_for(lambda: self.sync_end_results(), test_e2e.SYNC_SECONDS), self.story())
        # The sync that ended first had its session: it waited for the read
        # instead of ending before it began (the retry a minute later would
        # bring the mail all the same).
        self.assertIn("StartSessionRequest2", self.sync_commands(), self.story())
        self.wait_synced()
        self.assert_clean_end()


class LockedPushTest(WaitTest):
    """The mail application holds the database as the gateway pushes: the
    push goes unanswered, and a sync of the device's own brings the pushed
    message a back-off step (a minute) later, nobody asking."""
    messages = 10
    # Late enough that the lock is held before the push comes.
    sync_extra = {"pushes": [{"idle": 10, "edit": {"add": [test_e2e.PUSHED]}, "push": {"folder": 1}}]}

    def test_push_refused_by_the_lock_is_made_up_by_a_sync(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        ends = len(self.sync_end_results())
        holder = LockHolder(self.rig.path(rig.DATABASE))
        try:
            told = lambda: any(result.get("sync_error") == "database_busy"  # noqa: E731
                               for result in self.sync_end_results()[ends:])
            self.assertTrue(self.rig.wait_for(told, test_e2e.SYNC_SECONDS),
                            repr(self.sync_end_results()) + self.story())
        finally:
            self.assertTrue(holder.release())
        self.wait_synced()
        pushed = "select count(*) from MAILFIELDS where emlSubject = ?"
        self.assertEqual(self.rig.database_rows(pushed, (test_e2e.PUSHED["subject"],)), [(1,)])
        self.assert_clean_end()


class ReadDuringPushTest(WaitTest):
    """The mail application reads the database as the gateway pushes: the
    push's writes wait for the read to end, as a sync's do, and the pushed
    message is stored and answered once it has, with no sync of the
    device's own to make it up."""
    messages = 10
    WAITS = "The database is locked by another process: the sync of folder 0 goes on"

    def rig_options(self):
        options = super().rig_options()
        self.trigger = os.path.join(self.root, "sim", "push")
        options["sync_extra"] = {"pushes": [{"idle": 0, "file": self.trigger, "edit": {"add": [test_e2e.PUSHED]},
                                             "push": {"folder": 1}}]}
        return options

    def commands(self, name):
        try:
            return sum(1 for c in self.rig.read_json("sim/sync-log.json").get("commands", [])
                       if c["command"] == name)
        except (OSError, ValueError):
            return 0

    def test_push_waits_for_the_read(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        sessions = self.commands("StartSessionRequest2")
        pushed = "select count(*) from MAILFIELDS where emlSubject = ?"
        holder = LockHolder(self.rig.path(rig.DATABASE), "read")
        try:
            with open(self.trigger, "w"):
                pass
            self.assertTrue(self.rig.wait_for(lambda: self.WAITS in self.rig.output(), test_e2e.SYNC_SECONDS),
                            self.story())
        finally:
            self.assertTrue(holder.release())
        self.assertTrue(self.rig.wait_for(lambda: self.commands("PushServerChangesResponse") == 1,
                                          test_e2e.SYNC_SECONDS), self.story())
        self.assertEqual(self.rig.database_rows(pushed, (test_e2e.PUSHED["subject"],)), [(1,)])
        # Stored by the push itself: no sync was needed to make it up.
        self.assertEqual(self.commands("StartSessionRequest2"), sessions, self.story())
        self.wait_synced()
        self.assert_clean_end()


class LockedStatusTest(WaitTest):
    """The mail application holds the database after a sync: the status,
    which the daemon holds, is answered all the same, naming the lock."""
    messages = 10

    def test_status_answered_with_the_lock_named(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        holder = LockHolder(self.rig.path(rig.DATABASE))
        try:
            answers, longest = self.probe()
            self.assertTrue(holder.held(), self.story())
        finally:
            self.assertTrue(holder.release())
        self.assertEqual([a for a in answers if a[0] != 0], [])
        for _, text in answers:
            self.assertIn("'database_locked', '1'", text)
            self.assertIn("'account_valid', '1'", text)
            self.assertIn("'inbox_synced', '1'", text)
        status, text = self.rig.mail_call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertNotIn("database_locked", text)
        self.figure("locked status", longest, 0.0)


class HeldStartTest(WaitTest):
    """Another process holds the mail database under its exclusive lock as
    the daemon starts: the start says once, in words, that it waits, and a
    stop signal ends it at once with status 0; under -d the starting process
    passes the signal on and ends with the daemon's status."""
    messages = 10
    WAITING = "mail database locked by another process, waiting"

    def held_start(self, arguments, output):
        self.rig.stop_process("corvaned")
        holder = LockHolder(self.rig.path(rig.DATABASE))
        try:
            seen = self.rig.read(output).count(self.WAITING)
            self.rig.spawn("corvaned", [self.rig.daemon] + arguments, self.rig.daemon_out,
                           dict(self.rig.env(), **self.rig.daemon_env))
            self.assertTrue(self.rig.wait_for(lambda: self.rig.read(output).count(self.WAITING) > seen,
                                              rig.OUTCOME_SECONDS), self.story())
            code, delay = self.stop()
            self.assertTrue(holder.held(), self.story())
        finally:
            self.assertTrue(holder.release())
        text = self.rig.read(output)
        self.assertEqual(code, 0, self.story())
        self.assertEqual(text.count(self.WAITING), seen + 1, text)
        self.assertIn("Stop signal received while waiting for the mail database", text)
        self.assertNotIn("Database BUSY", text)
        self.figure("held start %s" % " ".join(arguments), 0.0, delay)

    def test_stop_ends_the_wait(self):
        self.held_start([], self.rig.daemon_out)

    def test_stop_to_the_starter_ends_the_wait(self):
        self.held_start(["-d"], self.rig.path("var/tmp/fhsyncd.err"))


class SilentGatewayTest(WaitTest):
    """The gateway takes the connection and never says a word."""
    hostile = "stall:0"
    messages = 10

    def test_sync_waiting_for_the_connection_leaves_the_bus_and_the_stop_alone(self):
        self.rig.connect()
        status, text, waited = self.timed_call("SyncAllFolders", "true")
        self.assertEqual(status, 0, text)
        self.assertTrue(self.rig.wait_for(lambda: "PerformSync: Starting" in self.rig.output(),
                                          rig.OUTCOME_SECONDS), self.story())
        answers, longest = self.probe()
        longest = max(longest, waited)
        self.assertEqual([s for s, _ in answers], [0] * BUS_CALLS, answers)
        # Still waiting for the gateway as the stop comes.
        self.assertNotIn(rig.AUTHENTICATED, self.rig.output())
        code, delay = self.stop()
        self.assertEqual(code, 0, self.story())
        self.figure("silent gateway", longest, delay)


if __name__ == "__main__":
    unittest.main(verbosity=2)
