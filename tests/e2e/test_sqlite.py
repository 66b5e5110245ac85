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
        self.sync_all()
        self.wait_synced()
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

    def test_once(self):
        self.reads_fail_while_a_push_comes(0)

    def test_for_ten_seconds(self):
        self.reads_fail_while_a_push_comes(10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
