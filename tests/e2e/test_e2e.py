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

SIGN_ON_SECONDS = 60


class RigTest(unittest.TestCase):
    transport = "tcp"
    trust = "own"
    messages = 40

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.rig = rig.Rig(self.root, transport=self.transport, trust=self.trust, messages=self.messages)
        self.rig.start()

    def tearDown(self):
        self.rig.stop()
        if os.environ.get("E2E_KEEP"):
            print("kept " + self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def story(self):
        """What to show when a check fails."""
        return "\n--- daemon ---\n%s\n--- gateway ---\n%s\n--- front ---\n%s" % (
            self.rig.tail(self.rig.daemon_out, 40) + "\n" + self.rig.tail(self.rig.path(rig.LOG), 40),
            self.rig.tail(self.rig.path("sim/gateway-log.json"), 40),
            self.rig.tail(self.rig.path("sim/front-log.json"), 20))

    def sign_on(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(lambda: rig.AUTHENTICATED in self.rig.output(), SIGN_ON_SECONDS),
                        self.story())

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
        if self.transport != "tcp":
            self.assertTrue(self.rig.read_json("sim/front-log.json").get("requests"), self.story())
        self.assert_no_secret_in_logs()


class SignOnHttpTest(SignOnTcpTest):
    transport = "http"


class SignOnHttpsTest(SignOnTcpTest):
    transport = "https"


class ForeignAuthorityTest(RigTest):
    """A front whose certificate another authority signed is refused during
    the handshake: no request reaches it and the gateway sees no one."""
    transport = "https"
    trust = "other"

    def test_refused_before_any_request(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.read_json("sim/front-log.json").get("errors"), SIGN_ON_SECONDS), self.story())
        front = self.rig.read_json("sim/front-log.json")
        self.assertTrue(all("TLS handshake" in error for error in front["errors"]), self.story())
        self.assertEqual(front["requests"], [], self.story())
        self.assertEqual(self.rig.read_json("sim/gateway-log.json").get("connections"), [], self.story())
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
