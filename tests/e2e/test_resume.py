#!/usr/bin/python3
"""corvaned end to end: the TCP connection to the gateway is reset (as a
lost radio link or a NAT time-out does) while the inbox's first download
arrives. The daemon signs on again and goes on with its sync; the simulator
keeps no sync session across connections, so it serves the inbox again from
its first batch. Then syncs until the device is level, and a quiet sync.
Counted: every mailbox message once on the device (by device key and by
subject), no item stored twice even for a while, nothing added on the
gateway, no attachment row without its file nor file without its row.

Run: test_resume.py (CORVANED_EXE names the daemon; E2E_KEEP=1 keeps the
root). The reset needs `ss -K` (socket destroy), as root."""

import os
import shutil
import subprocess
import sys
import unittest
from urllib.parse import urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tests", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402

MESSAGES = 60
INBOX = 1
# Small batches: the inbox comes in many, so the reset falls inside it.
BATCH_BYTES = "3000"
# The reset comes once the inbox holds this many items.
CUT_AFTER_ITEMS = 4


class ResetDuringFirstDownloadTest(test_e2e.SyncsToLevel, test_e2e.RigTest):
    root_prefix = "corvane-resume-"
    messages = MESSAGES
    daemon_env = {"KTROVERRIDE_FHCHANGES": BATCH_BYTES}

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the reset needs ss -K, as root")
        super().setUp()
        self.original = self.rig.path("sim/mailbox.orig.json")
        shutil.copyfile(self.rig.path("sim/mailbox.json"), self.original)

    def count(self, query):
        return (self.rig.database_rows(query) or [(0,)])[0][0] or 0

    def problems(self):
        try:
            database = self.rig.snapshot()
            mailbox = self.rig.path("sim/mailbox.json")
            problems = engine_check.compare(database, self.rig.path(rig.HOME), mailbox)
            problems += engine_check.once(database, mailbox, self.original)
            problems += engine_check.attachments(database, self.rig.path(rig.HOME))
            # Items are numbered without reuse: more numbers handed out than
            # items held means a message was stored twice along the way.
            handed = self.count("select seq from sqlite_sequence where name = 'SITEMS'")
            held = self.count("select count(*) from SITEMS")
            if handed != held:
                problems.append("%d items handed out, %d held" % (handed, held))
            if self.count("select count(*) from EDITLOG") != 0:
                problems.append("edit log not empty")
        except Exception as error:  # the files may be half written while the run goes on
            problems = ["unreadable: %r" % error]
        return problems

    def reset_connection(self):
        port = urlparse(self.rig.url).port
        result = subprocess.run(["ss", "-K", "dst", "127.0.0.1", "dport", "=", ":%d" % port],
                                capture_output=True, text=True, timeout=rig.OUTCOME_SECONDS)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_message_once(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(lambda: self.rig.signed_on(1), rig.OUTCOME_SECONDS), self.story())
        self.sync_all()
        inbox = "select count(*) from SITEMS where FOLDER = %d" % INBOX
        self.assertTrue(self.rig.wait_for(lambda: self.count(inbox) >= CUT_AFTER_ITEMS, rig.OUTCOME_SECONDS,
                                          step=0.01), self.story())
        self.reset_connection()
        # Held now is at least what was held at the reset: a reset after the
        # inbox was whole would prove nothing.
        total = {folder: count for folder, _, count in rig.mailbox_folders(self.root)}[INBOX]
        held = self.count(inbox)
        self.assertLess(held, total, "the reset came once the inbox was whole" + self.story())
        print("reset with %d of the inbox's %d items held" % (held, total), file=sys.stderr)
        self.assertTrue(self.rig.wait_for(lambda: self.rig.signed_on(2), rig.OUTCOME_SECONDS), self.story())
        problems = self.level()
        self.assertEqual(problems, [], "\n".join(problems[:20]) + self.story())
        problems = self.level()
        self.assertEqual(problems, [], "quiet sync\n" + "\n".join(problems[:20]) + self.story())


if __name__ == "__main__":
    unittest.main()
