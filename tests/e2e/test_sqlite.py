#!/usr/bin/python3
"""corvaned's mail database read through a failing medium while the daemon
runs: its reads of the file come back short (SQLite then takes a sound file
for no database), twice or for ten seconds, as a push makes it read. A second look
finds the file sound or cannot tell: nothing is made anew, the account and
the mail stay, and the retried sync brings the pushed messages.

The failing reads are the daemon's test-only setting
CORVANED_TEST_DB_READ_FAULT: while the file it names exists, every read of a
database file fails (a file that holds a number: that many reads).

Run one class: test_sqlite.py ReadErrorWhileRunningTest (CORVANED_EXE names
the daemon; E2E_KEEP=1 keeps the roots)."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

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


class UnreadableBlockTest(test_e2e.RigTest):
    """After a whole sync the daemon stops, and one block of the card under
    the file's last page never reads again. The starts that meet it end with
    255 and leave the file, as for any read that may pass, until the same
    place failed at three starts in a row: that start takes the damage road,
    serves, the status saying why, and the mail comes back by itself."""
    root_prefix = "corvane-unreadable-"
    messages = 60

    def rig_options(self):
        options = super().rig_options()
        self.fault = os.path.join(self.root, "db-read-fault")
        options["daemon_env"] = {"CORVANED_TEST_DB_READ_FAULT": self.fault}
        return options

    def test_three_starts_in_a_row_then_the_mail_back(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.rig.stop_process("corvaned")
        database = self.database()
        size = os.path.getsize(database)
        with open(self.fault, "w") as fault:
            fault.write("eio@%d" % (size - 4096))
        with open(database, "rb") as damaged:
            damaged_bytes = damaged.read()
        env = dict(self.rig.env(), CORVANED_TEST_DB_READ_FAULT=self.fault)
        for start in (1, 2):
            ended = subprocess.run([self.rig.daemon], env=env, cwd=self.root, capture_output=True, text=True,
                                   timeout=rig.OUTCOME_SECONDS)
            self.assertEqual(ended.returncode, 255, ended.stdout + ended.stderr)
            self.assertIn("failed to read at start %d in a row" % start, ended.stdout + ended.stderr)
            with open(database, "rb") as left:
                self.assertEqual(left.read(), damaged_bytes, "the file changed at start %d" % start)
        self.rig.start_daemon()
        self.assertTrue(self.rig.wait_for(lambda: REMADE in self.rig.output(), test_e2e.SYNC_SECONDS), self.story())
        # The block was the old file's: the new one lies elsewhere.
        os.unlink(self.fault)
        with open(database + ".damaged", "rb") as kept:
            self.assertEqual(kept.read(), damaged_bytes)
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertIn('"db_remade", "1"', text.replace("'", '"'))
        self.assertIn('"db_remade_why", "unreadable"', text.replace("'", '"'))
        self.sign_on(count=2)
        self.wait_synced()
        self.assert_clean_end()


if __name__ == "__main__":
    unittest.main(verbosity=2)
