#!/usr/bin/python3
"""corvaned end to end: first syncs of many replies, one record in each (the
daemon's batch budget at its least).

IdSpaceTest: the Inbox needs more replies, each in a session of its own,
than a global session has client session ids (500, the odd ids 1 to 999):
the ids come round again while the sync goes on, and it ends whole, the
folders after the Inbox too.

CutPastHalfTest: a first sync cut by a failure past half the Inbox's
records goes on from there: what it stored stays, under the same ids, the
next sync stores each message once and ends level with the gateway.

Counted: every mailbox message once on the device (by device key and by
subject), no item id handed out twice, an empty edit log.

Run one class: test_longsync.py IdSpaceTest (CORVANED_EXE names the daemon;
E2E_KEEP=1 keeps the root)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tests", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402
import mailboxfile  # noqa: E402

INBOX = 1
# A global session's client session ids.
CLIENT_SESSION_IDS = 500
# One record a reply: the budget is in bytes, and every batch carries at
# least one change.
ONE_RECORD = {"KTROVERRIDE_FHCHANGES": "1"}


def write_mailbox(path, inbox):
    """Small messages, so that the run's time goes to the replies: inbox of
    them in the Inbox, one in Sent Items and one in Deleted Items, which
    sync after it."""
    box = mailboxfile.Mailbox({"account": {"properties": {
        "EmailAccountNumber": "1", "EmailAccount_0_ID": "1", "EmailAccount_0_Address": "user@example.test"}}},
        os.path.dirname(path))
    for folder_id, name in mailboxfile.DEFAULT_FOLDERS:
        box.add_folder(folder_id, name)
    placed = [INBOX] * inbox + [5, 6]
    for n, folder_id in enumerate(placed):
        box.new_message(folder_id).update({
            "subject": "Message %d" % n, "from": "ann@example.test", "to": "user@example.test",
            "date": mailboxfile.BASE_DATE_MS - n * 1000, "read": n % 2, "body": "Body %d.\n" % n})
    box.save(path)


class LongSyncTest(test_e2e.SyncsToLevel, test_e2e.RigTest):
    root_prefix = "corvane-longsync-"
    daemon_env = ONE_RECORD
    inbox = 0

    def rig_options(self):
        options = super().rig_options()
        self.source = tempfile.mkdtemp(prefix="corvane-longsync-box-")
        self.addCleanup(shutil.rmtree, self.source, True)
        options["mailbox"] = os.path.join(self.source, "mailbox.json")
        write_mailbox(options["mailbox"], self.inbox)
        return options

    def start_rig(self):
        super().start_rig()
        self.original = self.rig.path("sim/mailbox.orig.json")
        shutil.copyfile(self.mailbox(), self.original)

    def count(self, query):
        return (self.rig.database_rows(query) or [(0,)])[0][0] or 0

    def problems(self):
        """What keeps every message from being there once on each side."""
        try:
            database = self.rig.snapshot()
            problems = engine_check.compare(database, self.rig.path(rig.HOME), self.mailbox())
            problems += engine_check.once(database, self.mailbox(), self.original)
            # Items are numbered without reuse: more numbers handed out than
            # items held means a message was stored twice along the way.
            handed = self.count("select seq from sqlite_sequence where name = 'SITEMS'")
            held = self.count("select count(*) from SITEMS")
            if handed != held:
                problems.append("%d items handed out, %d held" % (handed, held))
        except Exception as error:  # the files may be half written while the run goes on
            problems = ["unreadable: %r" % error]
        return problems

    def replies(self):
        return [c for c in self.rig.read_json("sim/sync-log.json").get("commands", [])
                if c["dir"] == "out" and c["command"] == "ReceiveChangesResponse"]


class IdSpaceTest(LongSyncTest):
    # The smallest Inbox whose replies, with the sync's other commands,
    # take more sessions than there are client session ids.
    inbox = CLIENT_SESSION_IDS

    def test_ends_whole(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced(progress=self.inbox_rows)
        self.assertEqual(self.problems(), [])
        self.assert_clean_end()
        self.assertGreater(len(self.replies()), CLIENT_SESSION_IDS, "the sync did not need the ids again")
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertNotIn("sync_error", text)


class CutPastHalfTest(LongSyncTest):
    inbox = 40
    # The sync's 25th command, a request for the Inbox's 23rd record, ends
    # its session without an answer.
    sync_extra = {"at": {"25": "end"}}

    def test_goes_on_from_where_it_stood(self):
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: self.sync_ends() >= 1, test_e2e.SYNC_SECONDS), self.story())
        stored = self.rig.database_rows("select ID, emlSubject from MAILFIELDS where FOLDER = ? order by ID",
                                        (INBOX,))
        self.assertGreater(len(stored), self.inbox // 2, self.story())
        self.assertLess(len(stored), self.inbox, self.story())
        self.assertEqual(self.level(), [])
        self.assert_clean_end()
        kept = self.rig.database_rows("select ID, emlSubject from MAILFIELDS where FOLDER = ? and ID <= ? order by ID",
                                      (INBOX, stored[-1][0]))
        self.assertEqual(kept, stored, "what the cut sync stored was stored again")


if __name__ == "__main__":
    unittest.main()
