#!/usr/bin/python3
"""corvaned's mail database read through a failing medium. While the daemon
runs, its reads of the file come back short (SQLite then takes a sound file
for no database), twice or for ten seconds, as a push makes it read: a
second look finds the file sound or cannot tell, nothing is made anew, the
account and the mail stay, and the retried sync brings the pushed messages.
At its starts, the reads of one place fail: the file is made anew only once
those failures span minutes.

The failing reads are the daemon's test-only setting
CORVANED_TEST_DB_READ_FAULT: while the file it names exists, every read of a
database file fails (a file that holds a number: that many reads).

Run one class: test_sqlite.py ReadErrorWhileRunningTest, or one row:
test_sqlite.py UnreadableStartTest.test_card_not_ready (CORVANED_EXE names
the daemon; E2E_KEEP=1 keeps the roots)."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402
import test_remake  # noqa: E402

# Found through the path the cases above set up.
import mailboxfile  # noqa: E402

REMADE = "Mail database found damaged and made anew"
MET = "Mail database damaged"
LEFT = "it is left as it is, and the failed work tried again"
LOOKED_SOUND = "a second look finds it sound: " + LEFT
SYNC_ENDED = "DelayedSyncManager:: SyncSucceeded"
# The push adds these to the inbox and changes the first messages.
PUSH_EDIT = {"update": [{"server_key": "S%d" % n, "subject": "Changed %d" % n} for n in range(1, 6)],
             "add": [{"folder": 1, "subject": "New %d" % n} for n in range(5)]}


class ReadErrorWhileRunningTest(test_e2e.RigTest):
    root_prefix = "corvane-readerror-"
    messages = 40

    def rig_options(self):
        options = super().rig_options()
        self.fault = os.path.join(self.root, "db-read-fault")
        self.trigger = os.path.join(self.root, "sim", "push")
        options["daemon_env"] = {"CORVANED_TEST_DB_READ_FAULT": self.fault}
        options["sync_extra"] = {"pushes": [{"idle": 0, "file": self.trigger, "edit": PUSH_EDIT,
                                             "push": {"folder": 1}}]}
        return options

    def reads_fail_while_a_push_comes(self, seconds):
        """seconds: how long every read fails; 0 for the two reads alone
        that make SQLite take a sound file for no database (its header's
        counter, then its first page)."""
        self.sign_on()
        ends = self.daemon_sync_ends()
        self.sync_all()
        self.wait_synced()
        # The mail is in before the sync has ended: its last reads and writes
        # (the end's mark, the next scheduled sync read from the settings)
        # must not take the failing reads meant for the push.
        self.assertTrue(self.rig.wait_for(lambda: self.daemon_sync_ends() > ends, test_e2e.SYNC_SECONDS), self.story())
        with open(self.fault, "w") as fault:
            # A count of reads to fail, or every read while the file exists.
            fault.write("" if seconds else "2")
        with open(self.trigger, "w"):
            pass
        self.assertTrue(self.rig.wait_for(lambda: MET in self.rig.output(), test_e2e.SYNC_SECONDS), self.story())
        if seconds:
            time.sleep(seconds)
            os.unlink(self.fault)
        self.wait_synced()
        # The failed read may be the sync's last write, after its mail is in:
        # the second look answers beside the loop, a moment later.
        told = LOOKED_SOUND if not seconds else LEFT
        self.assertTrue(self.rig.wait_for(lambda: told in self.rig.output(), test_e2e.SYNC_SECONDS), self.story())
        output = self.rig.output()
        self.assertNotIn(REMADE, output, self.story())
        self.assertFalse(os.path.exists(self.database() + ".damaged"))
        self.assertEqual(self.rig.database_rows("select count(*) from MAILFIELDS where emlSubject like 'New %'"),
                         [(5,)])
        self.assertEqual(self.rig.stored_url(), self.rig.url)
        self.assertEqual(self.rig.database_rows("select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554447"),
                         [(rig.USERNAME,)])
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertNotIn('"db_remade", "1"', text.replace("'", '"'))
        self.assert_clean_end()

    def daemon_sync_ends(self):
        """The syncs the daemon has ended whole: its last word on one comes
        after the end told to the mail application and the settings read
        for the next."""
        return self.rig.output().count(SYNC_ENDED)

    def test_once(self):
        self.reads_fail_while_a_push_comes(0)

    def test_for_ten_seconds(self):
        self.reads_fail_while_a_push_comes(10)


class FailingStart:
    """A row of UnreadableStartTest: the fault the starts meet, how many fail
    in a row before the start that serves, whether their failures spanned
    minutes (their tally moved on so), whether the medium reads again before
    that start, and whether that start makes the file anew."""

    def __init__(self, fault, failing, minutes, reads_again, remade, offline_work):
        self.fault = fault
        self.failing = failing
        self.minutes = minutes
        self.reads_again = reads_again
        self.remade = remade
        self.offline_work = offline_work


class UnreadableStartTest(test_e2e.RigTest):
    """After a whole sync the daemon stops and its starts fail to read the
    same place of the file; each ends with 255 and leaves the file.

    block_never_reads: one block under the file's last page never reads
    again. Once its failures span minutes of starts, the next start takes the
    damage road and serves, the status saying why, and the mail comes back
    by itself.

    card_not_ready: the card refuses the reads of the file's first page, and
    so every read of the file, at three starts within a second (a
    supervisor that restarts at once), then reads. The next start
    serves the same file: the mail written offline, the read marks and the
    deletions made while the gateway did not answer all reach it, once."""
    root_prefix = "corvane-unreadable-"
    messages = 60
    subjects = ("Written offline, one", "Written offline, two")
    ROWS = {
        "block_never_reads": FailingStart("eio@LAST_PAGE", 2, 5, False, True, False),
        "card_not_ready": FailingStart("eio@200", 3, 0, True, False, True),
    }

    def rig_options(self):
        options = super().rig_options()
        self.fault = os.path.join(self.root, "db-read-fault")
        options["daemon_env"] = {"CORVANED_TEST_DB_READ_FAULT": self.fault}
        return options

    def work_offline(self):
        """Two mails, five read marks and two deletions made while the
        gateway does not answer; the daemon is killed with them unsent. The
        (operation, key) of each change the gateway is to get."""
        inbox = self.rig.database_rows("select ID from MAILFIELDS where FOLDER = 1 and emlRead = 0 order by ID")
        read, deleted = [item for item, in inbox[:5]], [item for item, in inbox[-2:]]
        gateway = self.rig.processes["gateway"]
        gateway.send_signal(signal.SIGSTOP)
        try:
            for subject in self.subjects:
                status, text = self.call("SendMail", "emlTo", "bob@example.test", "emlSubject", subject,
                                         "emlBody", subject + ".\n")
                self.assertEqual(status, 0, text)
            for item in read:
                status, text = self.call("UpdateReadMark", "1", str(item), "1")
                self.assertEqual(status, 0, text)
            for item in deleted:
                status, text = self.call("DeleteMsg", str(item))
                self.assertEqual(status, 0, text)
            self.assertEqual(self.rig.database_rows("select count(*) from MAILFIELDS where FOLDER = 2"), [(2,)])
            self.rig.stop_process("corvaned", signal.SIGKILL)
        finally:
            gateway.send_signal(signal.SIGCONT)
        return sorted([(2, str(item)) for item in deleted] + [(3, str(item)) for item in read])

    def sent(self, subject):
        box = mailboxfile.Mailbox.load(self.mailbox())
        return [m for m in box.data["messages"] if m.get("subject") == subject]

    def span_minutes(self, minutes):
        """The failing starts spanned minutes: their tally beside the
        database (inode, place, starts, milliseconds, boot, ...) says so."""
        tally = self.database() + ".unreadable"
        with open(tally) as stored:
            words = stored.read().split()
        words[3] = str(minutes * 60 * 1000)
        with open(tally, "w") as moved:
            moved.write(" ".join(words) + "\n")

    def starts_fail(self, row):
        database = self.database()
        with open(self.fault, "w") as fault:
            fault.write(row.fault.replace("LAST_PAGE", str(os.path.getsize(database) - 4096)))
        with open(database, "rb") as whole:
            before = whole.read()
        env = dict(self.rig.env(), CORVANED_TEST_DB_READ_FAULT=self.fault)
        for start in range(1, row.failing + 1):
            ended = subprocess.run([self.rig.daemon], env=env, cwd=self.root, capture_output=True, text=True,
                                   timeout=rig.OUTCOME_SECONDS)
            self.assertEqual(ended.returncode, 255, ended.stdout + ended.stderr)
            self.assertIn("failed to read at start %d in a row" % start, ended.stdout + ended.stderr)
            with open(database, "rb") as left:
                self.assertEqual(left.read(), before, "the file changed at start %d" % start)
        if row.minutes:
            self.span_minutes(row.minutes)
        if row.reads_again:
            os.unlink(self.fault)
        return before

    def run_row(self, name):
        row = self.ROWS[name]
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        changes = before = None
        if row.offline_work:
            changes = self.work_offline()
            before = len(test_remake.EditsCarriedTest.changes_received(self))
        else:
            self.rig.stop_process("corvaned")
        damaged = self.starts_fail(row)
        self.rig.start_daemon()
        if row.remade:
            self.assertTrue(self.rig.wait_for(lambda: REMADE in self.rig.output(), test_e2e.SYNC_SECONDS),
                            self.story())
            # The block was the old file's: the new one lies elsewhere.
            os.unlink(self.fault)
            with open(self.database() + ".damaged", "rb") as kept:
                self.assertEqual(kept.read(), damaged)
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        text = text.replace("'", '"')
        if row.remade:
            self.assertIn('"db_remade", "1"', text)
            self.assertIn('"db_remade_why", "unreadable"', text)
        else:
            self.assertNotIn('"db_remade", "1"', text)
            self.assertFalse(os.path.exists(self.database() + ".damaged"))
        self.sign_on(count=2)
        if changes is not None:
            self.assertTrue(self.rig.wait_for(lambda: all(self.sent(subject) for subject in self.subjects),
                                              rig.OUTCOME_SECONDS, step=0.5), self.story())
        self.wait_synced()
        if changes is not None:
            for subject in self.subjects:
                self.assertEqual(len(self.sent(subject)), 1, subject)
            self.assertEqual(sorted(test_remake.EditsCarriedTest.changes_received(self)[before:]), changes)
        if not row.remade:
            self.assertNotIn(REMADE, self.rig.output())
        self.assert_clean_end()

    def test_block_never_reads(self):
        self.run_row("block_never_reads")

    def test_card_not_ready(self):
        self.run_row("card_not_ready")


if __name__ == "__main__":
    unittest.main(verbosity=2)
