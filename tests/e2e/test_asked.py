#!/usr/bin/python3
"""What the user asks for goes now, end to end: after a sync that set a
queued mail aside, after a sync that failed while the gateway was away, and
after a restart with a mail queued, the user's read mark, mail and deletion
reach the gateway without waiting for a retry of the daemon's own. What the
user asks while the gateway is away, more than the delayed syncs hold,
reaches it once it is back.

Both back-offs (the delayed syncs' and the connection's) wait an hour here
from their first step on, as the defaults do after a few failures: whatever
waited for one would miss every deadline below, which only a hang misses.
Each case prints how long each request took to reach the gateway.

Run one class: test_asked.py OutageTest (CORVANED_EXE names the daemon,
CORVANE_READ_FAULT_PRELOAD the read-fault library of SetAsideTest;
E2E_KEEP=1 keeps the roots)."""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402
import test_pipe  # noqa: E402
import test_writer  # noqa: E402

import mailboxfile  # noqa: E402

# The retry settings (minutes): with the first at 0 and the second at 60,
# every retry of either back-off waits an hour.
FIRST_RETRY_SETTING = 0x41000004
SECOND_RETRY_SETTING = 0x41000005
# The plumber's back-off once it waits the hour.
HOUR_RETRY = re.compile(r"Retry #\d+ in 3600\b")


def status(the_rig):
    return test_writer.status(the_rig)


class AskedMixin:
    """Requests of the user's and where they arrive, for a RigTest."""

    def hour_long_back_off(self):
        status_code, text = self.call("SetServerSettingLong", str(FIRST_RETRY_SETTING), "0",
                                      str(SECOND_RETRY_SETTING), "60")
        self.assertEqual((status_code, text.split("\n")[0]), (0, "(0,)"), text)

    def in_mailbox(self, subject):
        box = mailboxfile.Mailbox.load(self.mailbox())
        return [m for m in box.data["messages"] if m.get("subject") == subject]

    def inbox_messages(self, count, unread=False):
        """Messages of the Inbox whose subject no other message has, as
        (id, subject)."""
        rows = self.rig.database_rows(
            "select M.ID, M.emlSubject from MAILFIELDS M where M.FOLDER = 1 and (? = 0 or M.emlRead = 0) and "
            "(select count(*) from MAILFIELDS N where N.emlSubject = M.emlSubject) = 1 order by M.ID desc limit ?",
            (1 if unread else 0, count))
        self.assertEqual(len(rows), count, "the Inbox has too few messages to ask with")
        return rows

    def timed(self, what, condition):
        """Seconds until the condition held; a failure past the deadline."""
        start = time.monotonic()
        self.assertTrue(self.rig.wait_for(condition, rig.OUTCOME_SECONDS, step=0.25), what + self.story())
        took = time.monotonic() - start
        print("\nfigure: %s at the gateway %.1f s after it was asked for" % (what, took), file=sys.stderr)
        return took

    def send(self, subject, body):
        code, text = self.call("SendMail", "emlTo", "ann@example.test", "emlSubject", subject, "emlBody", body)
        self.assertEqual(code, 0, text)
        return int(re.match(r"\((-?\d+),\)", text).group(1))

    def ask_mark_mail_deletion(self, tag):
        """A read mark, a mail and a deletion, each asked for once it is
        known that the one before arrived: each reaches the gateway, once."""
        (read_item, read_subject), = self.inbox_messages(1, unread=True)
        self.assertEqual([m.get("read") for m in self.in_mailbox(read_subject)], [0])
        code, text = self.call("UpdateReadMark", "1", str(read_item), "1")
        self.assertEqual(code, 0, text)
        self.timed("the read mark (%s)" % tag,
                   lambda: [m.get("read") for m in self.in_mailbox(read_subject)] == [1])

        subject = "Asked for %s" % tag
        item = self.send(subject, "Once.\n")
        self.timed("the mail (%s)" % tag, lambda: self.in_mailbox(subject))

        (deleted_item, deleted_subject), = self.inbox_messages(1)
        code, text = self.call("DeleteMsg", str(deleted_item))
        self.assertEqual(code, 0, text)
        self.timed("the deletion (%s)" % tag, lambda: not self.in_mailbox(deleted_subject))

        # Once on each side: the gateway holds the mail once, and the device
        # has nothing of the three left to send.
        self.assertEqual(len(self.in_mailbox(subject)), 1)
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.database_rows("select count(*) from EDITLOG where SITEM in (?, ?, ?)",
                                           (read_item, item, deleted_item)) == [(0,)], rig.OUTCOME_SECONDS),
            self.story())

    # The gateway away and back on its address

    def gateway_away(self):
        port = int(self.rig.url.rsplit(":", 1)[1])
        self.rig.stop_process("gateway", seconds=rig.OUTCOME_SECONDS)
        return port

    def gateway_back(self, log):
        test_pipe.restart_gateway(self.rig, log)

    def fail_a_sync_while_away(self):
        """The user's sync fails for want of the gateway, and the connection's
        back-off comes to its hour."""
        failed = self.rig.output().count("PerformSync: Connection request failed")
        self.sync_all()
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.output().count("PerformSync: Connection request failed") > failed,
            rig.OUTCOME_SECONDS), self.story())
        self.assertTrue(self.rig.wait_for(lambda: HOUR_RETRY.search(self.rig.output()), rig.OUTCOME_SECONDS),
                        self.story())


class SetAsideTest(AskedMixin, test_writer.BodyReadFaultTest):
    """A queued mail whose body does not read is set aside and named; the
    sync that named it went well. The user's read mark, mail and deletion
    made after it each reach the gateway at once, online and after an
    offline spell; deleting the named mail unnames it."""

    def set_aside(self, subject="Nicht ganz lesbar"):
        ends = self.rig.read(self.rig.mailapp_out).count("call EndSyncNotification")
        waiting = self.send(subject, self.BODY)
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.read(self.rig.mailapp_out).count("call EndSyncNotification") > ends and
            status(self.rig).get("unreadable_mail") == str(waiting), rig.OUTCOME_SECONDS, step=0.5), self.story())
        return waiting

    def named_not_failed(self, waiting):
        now = status(self.rig)
        self.assertEqual(now.get("unreadable_mail"), str(waiting), now)
        self.assertNotIn("sync_error", now, self.story())
        self.assertEqual(self.in_mailbox("Nicht ganz lesbar"), [])

    def unnamed_once_deleted(self, waiting):
        code, text = self.call("DeleteMsg", str(waiting))
        self.assertEqual(code, 0, text)
        self.assertNotIn("unreadable_mail", status(self.rig), self.story())

    def test_online(self):
        self.first_sync()
        self.hour_long_back_off()
        waiting = self.set_aside()
        self.named_not_failed(waiting)
        self.ask_mark_mail_deletion("online")
        self.named_not_failed(waiting)
        self.unnamed_once_deleted(waiting)

    def test_after_an_offline_spell(self):
        self.first_sync()
        self.hour_long_back_off()
        self.gateway_away()
        self.fail_a_sync_while_away()
        # Written while the gateway is away: its sync fails for want of it.
        waiting = self.send("Nicht ganz lesbar", self.BODY)
        self.gateway_back("sim/gateway-log-2.json")
        self.ask_mark_mail_deletion("after an offline spell")
        self.assertTrue(self.rig.wait_for(lambda: status(self.rig).get("unreadable_mail") == str(waiting),
                                          rig.OUTCOME_SECONDS, step=0.5), self.story())
        self.named_not_failed(waiting)
        self.unnamed_once_deleted(waiting)


class OutageTest(AskedMixin, test_e2e.RigTest):
    """While the gateway is away the user marks more mails read than the
    delayed syncs hold, each try failing at once, and sends a mail; the
    connection's back-off comes to its hour. The gateway comes back and the
    user syncs the Inbox, which carries no mail: the first sign-on takes the
    marks and the mail along all the same. A mail the user sends then
    reaches the gateway at once. Each reaches it once, and the device has
    nothing of them left to send."""

    def said(self, text):
        """How often the daemon said it: its output holds every line, its
        log file rotates."""
        return self.rig.read(self.rig.daemon_out).count(text)

    def test_mail_goes_once_the_gateway_is_back(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.hour_long_back_off()
        self.gateway_away()

        marked = self.inbox_messages(20)
        tried = "IPPipe state: CIPPipeConnectingState"
        # What the daemon says once it has taken a mark in: its try failed,
        # it joined a sync that waits, it waits with one for the connection,
        # or the delayed syncs refused it.
        settled = ("PerformSync: Connection request failed", "DelayedSyncManager - Duplicate entry",
                   "the delayed syncs wait with it", "DelayedSyncManager - Denied entry")
        tries = self.said(tried)
        for item, _ in marked:
            before = [self.said(text) for text in settled]
            code, text = self.call("UpdateReadMark", "1", str(item), "1")
            self.assertEqual(code, 0, text)
            self.assertTrue(self.rig.wait_for(
                lambda: any(self.said(text) > count for text, count in zip(settled, before)), rig.OUTCOME_SECONDS),
                self.story())
        held = "Sent while the gateway was away"
        held_item = self.send(held, "Held.\n")
        print("\nfigure: %d tries for 20 read marks and a mail while the gateway was away (%s)" %
              (self.said(tried) - tries, self.transport), file=sys.stderr)
        self.assertTrue(self.rig.wait_for(lambda: HOUR_RETRY.search(self.rig.output()), rig.OUTCOME_SECONDS),
                        self.story())

        self.gateway_back("sim/gateway-log-2.json")
        status_code, text = self.call("SyncFolder", "1", "true")
        self.assertEqual((status_code, text.split("\n")[0]), (0, "(0,)"), text)
        self.timed("the mail sent while it was away (%s)" % self.transport, lambda: self.in_mailbox(held))
        self.timed("the read marks made while it was away (%s)" % self.transport,
                   lambda: all([m.get("read") for m in self.in_mailbox(s)] == [1] for _, s in marked))
        subject = "Sent once the gateway was back"
        item = self.send(subject, "Back again.\n")
        self.timed("the mail (%s)" % self.transport, lambda: self.in_mailbox(subject))
        self.assertEqual(len(self.in_mailbox(subject)), 1)
        self.assertEqual(len(self.in_mailbox(held)), 1)
        items = [i for i, _ in marked] + [held_item, item]
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.database_rows("select count(*) from EDITLOG where SITEM in (%s)" %
                                           ",".join("?" * len(items)), tuple(items)) == [(0,)],
            rig.OUTCOME_SECONDS), self.story())


class OutageHttpTest(OutageTest):
    transport = "http"


class QueuedBeforeRestartTest(AskedMixin, test_e2e.RigTest):
    """A mail is sent while the gateway does not answer, and the daemon is
    started again as a supervisor does, without -s: once the gateway answers
    the mail reaches it, once, with no further call of the user."""

    def test_the_queued_mail_goes_after_the_restart(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        subject = "Queued before the restart"
        gateway = self.rig.processes["gateway"]
        gateway.send_signal(signal.SIGSTOP)
        try:
            started = self.rig.output().count("PerformSync: Starting")
            item = self.send(subject, "Still here.\n")
            self.assertTrue(self.rig.wait_for(lambda: self.rig.output().count("PerformSync: Starting") > started,
                                              rig.OUTCOME_SECONDS), self.story())
            self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
            self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG where SITEM = ?", (item,)), [(1,)])
            self.rig.start_daemon()
        finally:
            gateway.send_signal(signal.SIGCONT)
        self.rig.connect()
        self.timed("the mail queued before the restart", lambda: self.in_mailbox(subject))
        self.assertEqual(len(self.in_mailbox(subject)), 1)
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.database_rows("select count(*) from EDITLOG where SITEM = ?", (item,)) == [(0,)],
            rig.OUTCOME_SECONDS), self.story())


if __name__ == "__main__":
    unittest.main()
