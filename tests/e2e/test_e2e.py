#!/usr/bin/python3
"""corvaned end to end: the real daemon in a fresh device root, signing on at
the gateway simulator over TCP, HTTP and HTTPS, and serving its bus.

Run one case: test_e2e.py SignOnTest.test_tcp (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tests", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402
import mailboxfile  # noqa: E402

SIGN_ON_SECONDS = 60
SYNC_SECONDS = 150


class RigTest(unittest.TestCase):
    transport = "tcp"
    trust = "own"
    messages = 40
    arguments = ()
    sync_extra = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.rig = rig.Rig(self.root, transport=self.transport, trust=self.trust, messages=self.messages,
                           sync_extra=self.sync_extra)
        self.rig.start(self.arguments)

    def tearDown(self):
        self.rig.stop()
        if os.environ.get("E2E_KEEP"):
            print("kept " + self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def story(self):
        """What to show when a check fails."""
        return "\n--- daemon ---\n%s\n--- gateway ---\n%s" % (
            self.rig.tail(self.rig.daemon_out, 40) + "\n" + self.rig.tail(self.rig.path(rig.LOG), 40),
            self.rig.tail(self.rig.path("sim/gateway-log.json"), 40))

    def sign_on(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(lambda: rig.AUTHENTICATED in self.rig.output(), SIGN_ON_SECONDS),
                        self.story())

    # The mailbox against the database

    def database(self):
        return self.rig.path(rig.DATABASE)

    def mailbox(self):
        return self.rig.path("sim/mailbox.json")

    def differences(self):
        """What keeps the database from equalling the simulator's mailbox,
        per folder: keys, subjects, senders, read marks and attachment
        bytes (engine_check), and addresses, dates and bodies."""
        try:
            problems = engine_check.compare(self.database(), self.rig.path(rig.HOME), self.mailbox())
            problems += engine_check.attachments(self.database(), self.rig.path(rig.HOME))
            problems += self.field_differences()
        except Exception as error:  # the files may be half written while the run goes on
            problems = ["unreadable: %r" % error]
        return problems

    def field_differences(self):
        import sqlite3
        box = mailboxfile.Mailbox.load(self.mailbox())
        connection = sqlite3.connect(self.database())
        problems = []
        try:
            for folder in box.export()["folders"].values():
                for message in folder["messages"]:
                    if message["client_key"] is None:
                        continue
                    key = int(message["client_key"])
                    row = connection.execute("select emlTo, emlCC from MAILFIELDS where ID = ?", (key,)).fetchone()
                    if row is None or (row[0], row[1]) != (message.get("to", ""), message.get("cc", "")):
                        problems.append("item %d addresses %r" % (key, row))
                    body = connection.execute("select CONTENT from SFIELDS where SITEM = ? and SFTYPE = 158",
                                              (key,)).fetchall()
                    if [b[0] for b in body] != ([message["body"]] if message.get("body") else []):
                        problems.append("item %d body %r" % (key, body[:1]))
        finally:
            connection.close()
        return problems

    def wait_synced(self, seconds=SYNC_SECONDS):
        problems = []

        def synced():
            problems[:] = self.differences()
            return not problems
        self.assertTrue(self.rig.wait_for(synced, seconds, step=0.5),
                        "\n".join(problems[:20]) + self.story())

    def sync_commands(self):
        return [c["command"] for c in self.rig.read_json("sim/sync-log.json").get("commands", []) if c["dir"] == "in"]

    def assert_no_secret_in_logs(self):
        logs = self.rig.daemon_logs()
        self.assertTrue(logs)
        for path in logs:
            text = self.rig.read(path)
            for secret in rig.Rig.secrets():
                self.assertNotIn(secret, text, path)


class SignOnTcpTest(RigTest):
    """Connect, authenticate and exchange keys; the gateway read the keyed
    sign-on in order; nothing the daemon logs holds the password."""

    def test_signs_on(self):
        self.sign_on()
        connection = self.rig.read_json("sim/gateway-log.json")["connections"][-1]
        self.assertEqual(connection["errors"], [], self.story())
        kinds = [(frame["render"].split("(", 1)[0], frame["state"]) for frame in connection["frames"]]
        self.assertEqual(kinds[:2], [("CON", "connected"), ("AUTH", "verified")], self.story())
        self.assert_no_secret_in_logs()


class SignOnHttpTest(SignOnTcpTest):
    transport = "http"


class SignOnHttpsTest(SignOnTcpTest):
    transport = "https"


class FullSyncTcpTest(RigTest):
    """A fresh device syncs every folder of the sample mailbox: the database
    equals the simulator's mailbox, no attachment file lacks its row, no
    edit of the sync is left, and the password is in no log."""
    messages = 300
    arguments = ("-s",)

    def test_syncs_every_folder(self):
        self.sign_on()
        self.wait_synced()
        self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG"), [(0,)])
        self.assert_no_secret_in_logs()


class FullSyncHttpTest(FullSyncTcpTest):
    transport = "http"


class FullSyncHttpsTest(FullSyncTcpTest):
    transport = "https"


class UserSyncTest(RigTest):
    """Syncs the user starts over the bus each reach the gateway in a
    session and carry a profile request; the profile's sync interval reads
    back from the daemon's settings."""

    def call(self, method, *arguments):
        return self.rig.gdbus(["call", "--dest", "com.velmar.email.CV", "--object-path", "/com/velmar/email/CV",
                               "--method", "com.velmar.email.CV." + method] + list(arguments))

    def profile_requests(self):
        return [m for c in self.rig.read_json("sim/gateway-log.json").get("connections", [])
                for m in c.get("messages", []) if "profile_request" in m]

    def test_each_user_sync_brings_the_profile(self):
        self.sign_on()
        self.assertEqual(self.call("SyncFolder", "1", "true")[1].split("\n")[0], "(0,)")
        self.assertTrue(self.rig.wait_for(lambda: len(self.profile_requests()) == 1, SIGN_ON_SECONDS), self.story())
        self.assertEqual(self.profile_requests()[0]["profile_request"][0], {"category": 1})
        self.assertTrue(self.rig.wait_for(
            lambda: self.call("GetServerSettingLong", "0x41000012")[1].startswith("(%d,)" % rig.PROFILE_INTERVAL),
            SIGN_ON_SECONDS), self.call("GetServerSettingLong", "0x41000012"))
        self.assertEqual(self.call("SyncAllFolders")[1].split("\n")[0], "(0,)")
        self.assertTrue(self.rig.wait_for(lambda: len(self.profile_requests()) == 2, SIGN_ON_SECONDS), self.story())


class ForeignAuthorityTest(RigTest):
    """A gateway whose certificate another authority signed is refused
    during the handshake: no request, no byte of the pipe reaches it."""
    transport = "https"
    trust = "other"

    def test_refused_before_any_request(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.read_json("sim/gateway-log.json").get("http_errors"), SIGN_ON_SECONDS), self.story())
        log = self.rig.read_json("sim/gateway-log.json")
        self.assertTrue(all(error.startswith("TLS") for error in log["http_errors"]), self.story())
        self.assertEqual(log["connections"], [], self.story())
        self.assertNotIn(rig.AUTHENTICATED, self.rig.output())
        self.assert_no_secret_in_logs()


class BusTest(RigTest):
    """The daemon's interface on the bus reads as a D-Bus introspection
    document."""

    def test_introspection_parses(self):
        import xml.etree.ElementTree as ElementTree
        status, text = self.rig.gdbus(["introspect", "--xml", "--dest", "com.velmar.email.CV", "--object-path",
                                       "/com/velmar/email/CV"])
        self.assertEqual(status, 0, text)
        document = ElementTree.fromstring(text)
        interfaces = [node.get("name") for node in document.iter("interface")]
        self.assertIn("org.freedesktop.DBus.Introspectable", interfaces)
        methods = [node.get("name") for node in document.iter("method")]
        self.assertTrue(methods, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
