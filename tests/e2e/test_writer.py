#!/usr/bin/python3
"""The outgoing mail writer end to end: a mail whose body stops reading
part-way stays queued and named, the sync not failed by it, and goes out
whole once it reads again, and holds back no mail queued after it, nor does
one whose attachment stops reading while it is sent; a mail with an attachment of
many megabytes goes out while the bus goes on answering, once and byte for
byte.

Run one class: test_writer.py UnreadableBodyTest (CORVANED_EXE names the
daemon, CORVANE_READ_FAULT_PRELOAD the read-fault library; E2E_KEEP=1
keeps the roots)."""

import os
import re
import tempfile
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import mailboxfile  # noqa: E402


def status(the_rig):
    """GetStatus as a dict ({} when the call failed)."""
    code, text = the_rig.mail_call("GetStatus")
    if code != 0:
        return {}
    items = [part.strip().strip("'") for part in text.strip().strip("()").split(",") if part.strip()]
    return dict(zip(items[0::2], items[1::2]))


class WriterTest(test_e2e.RigTest):
    root_prefix = "corvane-e2e-writer-"
    messages = 10

    def sent(self, subject):
        """Each copy of the subject at the gateway: its body and its
        attachments' bytes by name."""
        box = mailboxfile.Mailbox.load(self.mailbox())
        return [(m.get("body", ""), {a["name"]: box.attachment_data(a) for a in m.get("attachments", [])})
                for m in box.data["messages"] if m.get("subject") == subject]

    def first_sync(self):
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: "call EndSyncNotification" in self.rig.read(self.rig.mailapp_out),
                                          test_e2e.SYNC_SECONDS), self.story())

    def send(self, subject, body, *attachment):
        code, text = self.call("SendMail", "emlTo", "ann@example.test", "emlSubject", subject, "emlBody", body,
                               *attachment)
        self.assertEqual(code, 0, text)
        return int(re.match(r"\((-?\d+),\)", text).group(1))


class ReadFaultTest(WriterTest):
    """Reads of the files of one of the daemon's directories fail from a
    byte on (a read-fault library preloaded into the daemon)."""
    fault_directory = "body"
    fault_byte = 4096

    def start_rig(self):
        preload = os.environ.get("CORVANE_READ_FAULT_PRELOAD")
        if not preload:
            self.skipTest("no read-fault library (CORVANE_READ_FAULT_PRELOAD)")
        self.root = tempfile.mkdtemp(prefix=self.root_prefix)
        options = self.rig_options()
        # The sanitizer runtime then no longer loads first, which it only
        # checks.
        options["daemon_env"] = {
            "LD_PRELOAD": preload,
            "CORVANE_TEST_READ_FAULT": "%s/:%d" % (os.path.join(self.root, rig.HOME, self.fault_directory),
                                                    self.fault_byte),
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        self.rig = self.rig_class(self.root, **options)
        self.rig.start(self.arguments)


class BodyReadFaultTest(ReadFaultTest):
    """Reads of the body files fail from their 4,096th byte."""
    BODY = ("Zeile mit Umlauten: äöü.\n" * 300)[:6580]


class UnreadableBodyTest(BodyReadFaultTest):
    """The queued mail is not sent, the sync names it and ends as one that
    went well, and the mail stays in the outbox; the daemon started again
    without the fault sends it once, whole."""

    def test_mail_stays_queued_until_its_body_reads(self):
        self.first_sync()
        ends = self.rig.read(self.rig.mailapp_out).count("call EndSyncNotification")
        item = self.send("Nicht ganz lesbar", self.BODY)
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.read(self.rig.mailapp_out).count("call EndSyncNotification") > ends,
            test_e2e.SYNC_SECONDS), self.story())
        self.assertEqual(status(self.rig).get("unreadable_mail"), str(item), self.story())
        self.assertNotIn("sync_error", status(self.rig), self.story())
        self.assertEqual(self.sent("Nicht ganz lesbar"), [])
        self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG where SITEM = ?", (item,)), [(1,)])

        self.rig.stop_process("corvaned")
        self.rig.daemon_env = {}
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: self.sent("Nicht ganz lesbar"), test_e2e.SYNC_SECONDS, step=0.5),
                        self.story())
        self.assertEqual(self.sent("Nicht ganz lesbar"), [(self.BODY, {})])


class UnreadableMailWaitsAloneTest(BodyReadFaultTest):
    """A mail queued after one whose body does not read goes out with the
    next sync, once; the one that does not read stays queued, its id named
    in the status."""

    def test_the_mail_queued_after_it_goes(self):
        self.first_sync()
        waiting = self.send("Nicht ganz lesbar", self.BODY)
        self.send("Danach", "Kurz.\n")
        self.assertTrue(self.rig.wait_for(lambda: self.sent("Danach"), test_e2e.SYNC_SECONDS, step=0.5),
                        self.story())
        self.assertTrue(self.rig.wait_for(lambda: status(self.rig).get("unreadable_mail") == str(waiting),
                                          test_e2e.SYNC_SECONDS, step=0.5), self.story())
        # The sync that carried it ends after it reached the gateway.
        self.assertTrue(self.rig.wait_for(lambda: "sync_error" not in status(self.rig), test_e2e.SYNC_SECONDS,
                                          step=0.5), self.story())
        self.assertEqual(self.sent("Danach"), [("Kurz.\n", {})])
        self.assertEqual(self.sent("Nicht ganz lesbar"), [])
        self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG where SITEM = ?", (waiting,)), [(1,)])


class PartwayAttachmentTest(ReadFaultTest):
    """Reads of the attachment files fail from their first MiB on: a mail
    with a 3 MiB attachment fails only while its request is being written.
    The mail queued after it reaches the gateway once, with the sync the
    daemon follows up with at once; the first stays queued, its id in the
    status, and no part of it reaches the gateway."""
    SIZE = 3 << 20
    fault_directory = "attachments"
    fault_byte = 1 << 20

    def test_the_mail_queued_after_it_goes(self):
        self.first_sync()
        large = self.rig.path("tmp/large.bin")
        small = self.rig.path("tmp/small.bin")
        with open(large, "wb") as out:
            out.write(os.urandom(self.SIZE))
        with open(small, "wb") as out:
            out.write(b"klein\n" * 100)
        waiting = self.send("Bricht ab", "Anbei.\n", "Att", large, "large.bin", "application/octet-stream")
        self.send("Danach", "Kurz.\n", "Att", small, "small.bin", "text/plain")
        self.assertTrue(self.rig.wait_for(lambda: self.sent("Danach"), test_e2e.SYNC_SECONDS, step=0.5),
                        self.story())
        self.assertTrue(self.rig.wait_for(lambda: status(self.rig).get("unreadable_mail") == str(waiting),
                                          test_e2e.SYNC_SECONDS, step=0.5), self.story())
        # The sync that carried it ends after it reached the gateway.
        self.assertTrue(self.rig.wait_for(lambda: "sync_error" not in status(self.rig), test_e2e.SYNC_SECONDS,
                                          step=0.5), self.story())
        self.assertEqual(self.sent("Danach"), [("Kurz.\n", {"small.bin": b"klein\n" * 100})])
        self.assertEqual(self.sent("Bricht ab"), [])
        self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG where SITEM = ?", (waiting,)), [(1,)])


class LargeAttachmentTest(WriterTest):
    """A mail with a 15 MiB attachment goes out while the mail application
    keeps asking for the status: every call is answered, and the gateway
    has the mail once, its attachment byte for byte."""
    SIZE = 15 << 20

    def test_large_attachment_arrives_once_while_the_bus_answers(self):
        self.first_sync()
        data = os.urandom(self.SIZE)
        path = self.rig.path("tmp/large.bin")
        with open(path, "wb") as out:
            out.write(data)
        done = threading.Event()
        answers = []

        def ask():
            while not done.is_set():
                answers.append(self.rig.mail_call("GetStatus")[0])

        asker = threading.Thread(target=ask)
        asker.start()
        try:
            self.send("Fünfzehn MiB Anlage", "Anbei.\n", "Att", path, "large.bin", "application/octet-stream")
            arrived = self.rig.wait_for(lambda: self.sent("Fünfzehn MiB Anlage"), test_e2e.SYNC_SECONDS, step=0.5)
        finally:
            done.set()
            asker.join()
        self.assertTrue(arrived, self.story())
        self.assertGreater(len(answers), 0)
        self.assertEqual(set(answers), {0})
        copies = self.sent("Fünfzehn MiB Anlage")
        self.assertEqual(len(copies), 1)
        got = copies[0][1].get("large.bin") or b""
        self.assertEqual((len(got), got == data), (len(data), True))


if __name__ == "__main__":
    unittest.main()
