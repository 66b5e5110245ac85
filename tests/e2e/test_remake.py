#!/usr/bin/python3
"""What the user set up survives the daemon's resets and the remake of its
mail database: a device set up through the bus as the setup wizard does
(a first start with no account, the account given by Reconfigure) ends with
the whole mailbox, also after its account was removed and given again;
mail written offline is not lost with a damaged database.

Run one class: test_remake.py WizardSetUpTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_damage  # noqa: E402
import test_e2e  # noqa: E402

# Found through the path the cases above set up.
import mailboxfile  # noqa: E402


class NoAccountRig(rig.Rig):
    """A fresh device whose configuration names the server and no user: the
    account comes from the setup wizard over the bus."""

    def write_configuration(self):
        with open(self.path("etc/corvane.conf"), "w") as out:
            out.write("[Server]\nloglevel=%d\nlogfile=1\nlogout=0\n" % self.log_level)
            out.write("url=%s\neid=%s\n" % (self.url, rig.ENTITY))


class WizardDeviceTest(test_e2e.RigTest):
    """A device started with -a and no account: it rests until the wizard
    gives one over the bus."""
    rig_class = NoAccountRig
    arguments = ("-a",)

    def reconfigure(self, *pairs):
        """Reconfigure, sent again as its answer asks while another process
        (the mail application's reads) holds the database."""
        answers = []

        def stored():
            answers.append(self.call("Reconfigure", *pairs))
            return answers[-1][0] == 0 or "send them again" not in answers[-1][1]

        self.rig.wait_for(stored, rig.OUTCOME_SECONDS, step=0.5)
        status, text = answers[-1]
        self.assertEqual(status, 0, text)

    def give_account(self):
        self.reconfigure("SERVER_USERNAME", rig.USERNAME, "SERVER_PASSWORD", rig.PASSWORD, "SERVER_URL", self.rig.url)

    def remove_account(self):
        self.reconfigure("SERVER_USERNAME", "")

    def hibernated(self, count):
        return self.rig.output().count("Hibernating - done") >= count

    def rest_began(self, count):
        return self.rig.output().count("Hibernating - start") >= count


class WizardSetUpTest(WizardDeviceTest):
    """Started with -a and no account the daemon hibernates, and its reset
    keeps the folders the mail application made with what it set on them:
    Sent Items and Deleted Items, active, sync with the Inbox once the
    wizard gives the account, and again once it is removed and given anew."""
    messages = 120

    def test_the_wizard_set_up_syncs_every_folder(self):
        self.assertTrue(self.rig.wait_for(lambda: self.hibernated(1), rig.OUTCOME_SECONDS), self.story())
        self.assertTrue(any(name == "Sent Items" and count > 0 for _, name, count in
                            rig.mailbox_folders(self.root)), "the mailbox has no sent mail to check with")
        self.give_account()
        self.sign_on()
        self.sync_all()
        self.wait_synced()

        # The account removed and given again: the reset that removal runs
        # keeps the folders too.
        self.remove_account()
        self.assertTrue(self.rig.wait_for(lambda: self.hibernated(2), rig.OUTCOME_SECONDS), self.story())
        self.assertEqual(self.rig.database_rows("select count(*) from SITEMS"), [(0,)])
        self.give_account()
        self.sign_on(2)
        self.sync_all()
        self.wait_synced()


class AccountRemovedDuringSyncTest(WizardDeviceTest):
    """The account is removed while its sync runs: past the first retries
    (a failed sync's minute, the pipe's first back-off step) the resting
    daemon has opened no connection to the old gateway, and GetStatus names
    no refused sign-on and no failed sync of the account that went."""
    messages = 300
    # Beyond the first retry of either kind.
    watched_seconds = 75

    def connections(self):
        return len(self.rig.read_json("sim/gateway-log.json").get("connections", []))

    def test_rest_connects_nowhere(self):
        self.assertTrue(self.rig.wait_for(lambda: self.hibernated(1), rig.OUTCOME_SECONDS), self.story())
        self.give_account()
        self.sign_on()
        self.sync_all()
        self.wait_inbox(1)
        self.remove_account()
        # Counted as the rest begins, not once it is done: a connection the
        # rest's own steps let through comes within a second of its end, and
        # a loaded gateway logs it later still.
        self.assertTrue(self.rig.wait_for(lambda: self.rest_began(2), rig.OUTCOME_SECONDS, step=0.05),
                        self.story())
        at_rest = self.connections()
        self.assertTrue(self.rig.wait_for(lambda: self.hibernated(2), rig.OUTCOME_SECONDS), self.story())
        self.assertFalse(self.rig.wait_for(lambda: self.connections() > at_rest, self.watched_seconds, step=1.0),
                         "a connection at rest" + self.story())
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        for key in ("auth_failed", "sync_error"):
            self.assertNotRegex(text, r"['\"]%s['\"]" % key, text)
        self.assertIsNone(self.rig.processes["corvaned"].poll())


class OutboxCarriedTest(test_e2e.RigTest):
    """Two mails written while the gateway does not answer wait in the
    Outbox; the daemon is killed and the database found damaged at the next
    start (a page of the mail fields the Outbox does not use). The remake
    carries the Outbox: both mails reach the gateway once, with no step of
    the user's."""
    messages = 60
    subjects = ("Written offline, one", "Written offline, two")

    def sent(self, subject):
        box = mailboxfile.Mailbox.load(self.mailbox())
        return [m for m in box.data["messages"] if m.get("subject") == subject]

    def test_unsent_mail_reaches_the_gateway(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        gateway = self.rig.processes["gateway"]
        gateway.send_signal(signal.SIGSTOP)
        try:
            for subject in self.subjects:
                status, text = self.call("SendMail", "emlTo", "bob@example.test", "emlSubject", subject,
                                         "emlBody", subject + ".\n")
                self.assertEqual(status, 0, text)
            outbox = "select count(*) from MAILFIELDS where FOLDER = 2 and emlSubject like 'Written offline%'"
            self.assertEqual(self.rig.database_rows(outbox), [(2,)])
            self.rig.stop_process("corvaned", signal.SIGKILL)
        finally:
            gateway.send_signal(signal.SIGCONT)
        test_damage.spoil_middle_leaf(self.database(), "MAILFIELDS", zero_cells=False, first=True)
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.assertTrue(self.rig.wait_for(lambda: all(self.sent(subject) for subject in self.subjects),
                                          rig.OUTCOME_SECONDS, step=0.5), self.story())
        self.assertIn(test_damage.REMADE, self.rig.output())
        for subject in self.subjects:
            self.assertEqual(len(self.sent(subject)), 1, subject)
            # Its body file was kept with it.
            self.assertEqual(self.sent(subject)[0].get("body"), subject + ".\n")


class EditsCarriedTest(test_e2e.RigTest):
    """Read marks and deletions made while the gateway does not answer wait
    in the edit log; the daemon is killed and the database found damaged at
    the next start. The remake carries them, and the sync after it, which
    brings the Inbox back whole, sends each once under the key the gateway
    knows: the read marks stay and the deleted messages do not come back."""
    messages = 60

    def changes_received(self):
        """(operation, key) of every change the gateway was sent."""
        received = []
        for command in self.rig.read_json("sim/sync-log.json").get("commands", []):
            if command["dir"] != "in" or command["command"] != "SendChangesRequest2":
                continue
            for change in command["body"].get("changes", []):
                if change["op"] == 2:
                    key = change["key"]
                    received.append((2, str(key["value"] if isinstance(key, dict) else key[1])))
                elif change["op"] == 3:
                    received.append((3, str(change["update"]["key"])))
        return received

    def in_mailbox(self, subject):
        box = mailboxfile.Mailbox.load(self.mailbox())
        return [m for m in box.data["messages"] if m.get("subject") == subject]

    def test_read_marks_and_deletions_reach_the_gateway(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        deleted = self.rig.database_rows("select M.ID, M.emlSubject from MAILFIELDS M where M.FOLDER = 1 and "
                                         "(select count(*) from MAILFIELDS N where N.emlSubject = M.emlSubject) = 1 "
                                         "order by M.ID limit 3")
        read = self.rig.database_rows("select M.ID, M.emlSubject from MAILFIELDS M where M.FOLDER = 1 and "
                                      "M.emlRead = 0 and (select count(*) from MAILFIELDS N where "
                                      "N.emlSubject = M.emlSubject) = 1 order by M.ID desc limit 3")
        self.assertEqual((len(deleted), len(read)), (3, 3))
        for _, subject in read:
            self.assertEqual([m.get("read") for m in self.in_mailbox(subject)], [0], subject)
        before = len(self.changes_received())
        gateway = self.rig.processes["gateway"]
        gateway.send_signal(signal.SIGSTOP)
        try:
            for item, _ in read:
                status, text = self.call("UpdateReadMark", "1", str(item), "1")
                self.assertEqual(status, 0, text)
            for item, _ in deleted:
                status, text = self.call("DeleteMsg", str(item))
                self.assertEqual(status, 0, text)
            self.assertEqual(self.rig.database_rows("select ETYPE, count(*) from EDITLOG group by ETYPE"),
                             [(1, 3), (2, 3)])
            self.rig.stop_process("corvaned", signal.SIGKILL)
        finally:
            gateway.send_signal(signal.SIGCONT)
        test_damage.spoil_middle_leaf(self.database(), "MAILFIELDS", zero_cells=False, first=True)
        self.rig.start_daemon()
        self.sign_on(count=2)

        def settled():
            return (all(not self.in_mailbox(subject) for _, subject in deleted) and
                    all([m.get("read") for m in self.in_mailbox(subject)] == [1] for _, subject in read))
        self.assertTrue(self.rig.wait_for(settled, rig.OUTCOME_SECONDS, step=0.5), self.story())
        self.wait_synced()
        self.assertIn(test_damage.REMADE, self.rig.output())
        self.assertEqual(sorted(self.changes_received()[before:]),
                         sorted([(2, str(item)) for item, _ in deleted] + [(3, str(item)) for item, _ in read]))
        # The Inbox came back without the deleted messages, with the marks.
        for _, subject in deleted:
            self.assertEqual(self.rig.database_rows("select count(*) from MAILFIELDS where emlSubject = ?",
                                                    (subject,)), [(0,)], subject)
        for _, subject in read:
            self.assertEqual(self.rig.database_rows("select emlRead from MAILFIELDS where emlSubject = ?",
                                                    (subject,)), [(1,)], subject)
        self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG"), [(0,)])


class KilledAfterRemakeTest(test_e2e.RigTest):
    """The database is found damaged at a start and made anew, and the
    daemon is killed before its sync could run: the next start still owes
    that sync. It says the database was made anew and brings the mail back
    once connected, nobody asking."""
    messages = 60

    def test_the_next_start_brings_the_mail_back(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.rig.stop_process("corvaned")
        test_damage.spoil_middle_leaf(self.database(), "MAILFIELDS", zero_cells=False)
        starts = self.rig.output().count("Startup-initiated sync")
        self.rig.start_daemon()
        self.assertTrue(self.rig.wait_for(lambda: self.rig.output().count("Startup-initiated sync") > starts,
                                          rig.OUTCOME_SECONDS), self.story())
        self.assertTrue(os.path.exists(self.database() + ".damaged"), self.story())
        self.rig.stop_process("corvaned", signal.SIGKILL)
        self.rig.start_daemon()
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertIn('"db_remade", "1"', text.replace("'", '"'))
        self.sign_on(count=2)
        self.wait_synced()


if __name__ == "__main__":
    unittest.main()
