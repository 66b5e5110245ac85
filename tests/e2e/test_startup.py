#!/usr/bin/python3
"""What a user who starts corvaned sees when it cannot start: the real
binary, each case in a device root of its own, and for each the exit status
and the one line on standard error that says what is missing and where.

Run: test_startup.py [StartupFailureTest] (CORVANED_EXE names the daemon;
E2E_KEEP=1 keeps the roots)."""

import fcntl
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

GOOD_CONFIGURATION = "[Server]\nloglevel=0\nlogfile=1\nurl=tcp://127.0.0.1:9\nusername=u\npassword=p\n"
NO_BUS = "unix:path=/nonexistent/corvane-no-bus"


def configured(text):
    def prepare(root):
        write(os.path.join(root, "etc", "corvane.conf"), text)
    return prepare


def removed(relative):
    def prepare(root):
        path = os.path.join(root, relative)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
    return prepare


def write(path, text):
    with open(path, "w") as out:
        out.write(text)


# name, preparation of the root, arguments, root as given (None: the
# absolute one), exit status, a text of the line on standard error (@ROOT@
# stands for the root).
CASES = [
    ("help", None, ["--help"], None, 0, None),
    ("short_help", None, ["-h"], None, 0, None),
    ("unknown_option", None, ["-x"], None, 2, "corvaned: unknown option -x"),
    ("unknown_long_option", None, ["--verbose"], None, 2, "corvaned: unknown option --verbose"),
    ("create_without_file", None, ["-c"], None, 2, "corvaned: option -c requires an argument"),
    ("user_without_id", None, ["-u"], None, 2, "corvaned: option -u requires an argument"),
    ("stray_argument", None, ["start"], None, 2, "corvaned: unexpected argument start"),
    ("relative_root", None, [], "run", 1, "corvaned: CORVANED_ROOT must be an absolute directory, not 'run'"),
    ("no_bus", None, [], None, 1, "corvaned: no system bus: "),
    ("no_bus_daemonized", None, ["-d"], None, 1, "corvaned: no system bus: "),
    ("no_pid_directory", removed("var/run"), [], None, 1,
     "corvaned: cannot open the pid file @ROOT@/var/run/corvaned.pid: No such file or directory"),
    ("no_output_directory_daemonized", removed("var/tmp"), ["-d"], None, 1,
     "corvaned: cannot open @ROOT@/var/tmp/fhsyncd.out: No such file or directory"),
    ("no_schema", removed("usr/share/corvane/email2.sql"), [], None, 254,
     "corvaned: cannot create the mail database: No email2.sql found (install the schema as "
     "@ROOT@/usr/share/corvane/email2.sql)"),
    ("section_not_closed", configured("[Server\nurl=tcp://127.0.0.1:9\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 1: not a section header \"[name]\": [Server"),
    ("line_without_equals", configured("[Server]\nloglevel=1\nusername u\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 3: not a \"key = value\" line: username u"),
    ("line_without_key", configured("[Server]\n=1\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: no key before '='"),
    ("log_level_not_a_number", configured("[Server]\n# levels\nloglevel=high\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 3: loglevel must be a whole number, not 'high'"),
    ("unknown_scheme", configured("[Server]\nurl=ftp://127.0.0.1:21\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'ftp://127.0.0.1:21': unknown scheme 'ftp' "
     "(tcp://, http:// or https://)"),
    ("misspelt_scheme", configured("[Server]\nurl=htps://127.0.0.1\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'htps://127.0.0.1': unknown scheme 'htps'"),
    ("ssl_scheme", configured("[Server]\nurl=ssl://127.0.0.1:443\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'ssl://127.0.0.1:443': ssl:// is not supported; "
     "https:// connects over TLS"),
    ("port_too_large", configured("[Server]\nurl=tcp://127.0.0.1:99999\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'tcp://127.0.0.1:99999': bad port '99999' (1 to 65535)"),
    ("port_not_a_number", configured("[Server]\nurl=http://127.0.0.1:abc/\n"), [], None, 1,
     "bad port 'abc' (1 to 65535)"),
    ("no_host", configured("[Server]\nurl=https://:443\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'https://:443' names no host"),
    ("empty_port", configured("[Server]\nurl=tcp://127.0.0.1:\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'tcp://127.0.0.1:': no port after ':'"),
    ("scheme_without_slashes", configured("[Server]\nurl=https:/127.0.0.1\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: server URL 'https:/127.0.0.1': a scheme ends in '://'"),
    ("log_level_out_of_range", configured("[Server]\nloglevel=9\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: loglevel must be 0 to 3, not 9"),
    ("log_size_negative", configured("[Server]\nlogfile=1\nlogsize=-1\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 3: logsize must be bytes, 0 for the default, not -1"),
    ("log_keep_negative", configured("[Server]\nlogkeep=-1\n"), [], None, 1,
     "corvaned: @ROOT@/etc/corvane.conf line 2: logkeep must be 0 or more archives, not -1"),
    ("user_not_a_number", None, ["-u", "abc"], None, 1, "corvaned: User id abc is not a number of a user"),
    ("user_without_account", None, ["-u", "2147483000"], None, 1,
     "corvaned: User id 2147483000 is no user of this system"),
]


class StartupFailureTest(unittest.TestCase):
    def setUp(self):
        self.daemon = rig.executable(os.environ.get("CORVANED_EXE"))
        if not self.daemon or not os.access(self.daemon, os.X_OK):
            self.skipTest("no corvaned executable (CORVANED_EXE)")

    def make_root(self):
        root = tempfile.mkdtemp(prefix="corvane-startup-")
        self.addCleanup(test_e2e.discard_root, root)
        rig.Rig(root).prepare_root()
        write(os.path.join(root, "etc", "corvane.conf"), GOOD_CONFIGURATION)
        os.chmod(os.path.join(root, "etc", "corvane.conf"), 0o600)
        return root

    def run_daemon(self, root, arguments, given_root=None):
        env = dict(os.environ, CORVANED_ROOT=given_root or root, DBUS_SYSTEM_BUS_ADDRESS=NO_BUS)
        # The schema search also looks beside the working directory.
        return subprocess.run([self.daemon] + arguments, cwd=root, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=rig.OUTCOME_SECONDS)

    def test_each_failure_has_its_status_and_line(self):
        for name, prepare, arguments, given_root, status, line in CASES:
            with self.subTest(name):
                root = self.make_root()
                if prepare:
                    prepare(root)
                result = self.run_daemon(root, arguments, given_root)
                story = "stdout:\n%s\nstderr:\n%s" % (result.stdout, result.stderr)
                self.assertEqual(result.returncode, status, story)
                if line is None:
                    self.assertTrue(result.stdout.startswith("Usage: corvaned [options]\n"), story)
                    self.assertIn("-h, --help", result.stdout)
                    self.assertEqual(result.stderr, "", story)
                    continue
                line = line.replace("@ROOT@", root)
                lines = [text for text in result.stderr.splitlines() if text.startswith("corvaned: ")]
                self.assertEqual(len(lines), 1, story)
                self.assertIn(line, lines[0], story)
                if status == 2 and ("option" in line or "argument" in line):
                    # A command line refused starts nothing: no database.
                    self.assertIn("Usage: corvaned [options]", result.stderr, story)
                    self.assertFalse(os.path.exists(os.path.join(root, rig.DATABASE)), story)
                if "option" in line or "argument" in line or "User id" in line:
                    # Nor a pid file: every option is judged before anything is written.
                    self.assertFalse(os.path.exists(os.path.join(root, "var/run/corvaned.pid")), story)

    def test_a_second_daemon_is_refused_with_two(self):
        root = self.make_root()
        with open(os.path.join(root, "var/run/corvaned.pid"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = self.run_daemon(root, [])
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("corvaned: another corvaned runs (it holds %s/var/run/corvaned.pid)" % root, result.stderr)

    def test_a_readable_password_file_is_warned_of_in_the_log(self):
        root = self.make_root()
        os.chmod(os.path.join(root, "etc", "corvane.conf"), 0o644)
        result = self.run_daemon(root, [])
        self.assertEqual(result.returncode, 1, result.stderr)
        log = rig.Rig.read(os.path.join(root, rig.LOG))
        self.assertIn("etc/corvane.conf holds a password and other users may read it (mode 0644)", log)


class RecipeTest(unittest.TestCase):
    """The README's recipe for one class, as printed: run from the checkout
    with the daemon named relative to it."""

    def test_a_class_runs_with_the_daemon_named_relative_to_the_checkout(self):
        daemon = os.environ.get("CORVANED_EXE")
        if not daemon or not os.access(daemon, os.X_OK):
            self.skipTest("no corvaned executable (CORVANED_EXE)")
        env = dict(os.environ, CORVANED_EXE=os.path.relpath(os.path.abspath(daemon), rig.SOURCE))
        result = subprocess.run([rig.PYTHON, "tests/e2e/test_startup.py",
                                 "StartupFailureTest.test_a_second_daemon_is_refused_with_two"],
                                cwd=rig.SOURCE, env=env, capture_output=True, text=True,
                                timeout=rig.OUTCOME_SECONDS)
        story = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, story)
        self.assertIn("OK", story)
        self.assertNotIn("skipped", story)


class RigCase(test_e2e.RigTest):
    root_prefix = "corvane-startup-"
    messages = 20
    story_log_lines = 60

    def setUp(self):
        if not os.environ.get("CORVANED_EXE"):
            self.skipTest("no corvaned executable (CORVANED_EXE)")
        super().setUp()

    def status(self):
        code, text = self.rig.mail_call("GetStatus")
        self.assertEqual(code, 0, text)
        return text


class WrongPasswordTest(RigCase):
    """The gateway refuses the configured password: the daemon does not sign
    on, says so on the bus (GetStatus's auth_failed and the AuthFailed
    signal) and in its log, and keeps serving its callers."""
    gateway_password = "not-" + rig.PASSWORD

    def test_refused_sign_on_is_shown(self):
        signals = self.rig.path("sim/signals.out")
        with open(signals, "w") as out:
            monitor = subprocess.Popen(["gdbus", "monitor", "--address", self.rig.address, "--dest",
                                        "com.velmar.email.CV"], stdout=out, stderr=subprocess.DEVNULL,
                                       env=self.rig.env())
        self.addCleanup(monitor.wait)
        self.addCleanup(monitor.kill)
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(lambda: "AuthFailed" in self.rig.read(signals), rig.OUTCOME_SECONDS),
                        self.story() + "\n--- status ---\n" + self.status())
        self.assertFalse(self.rig.signed_on(), self.story())
        self.assertIn("'auth_failed', '1'", self.status(), self.story())
        self.assertIn("AUTHENTICATION_DENIED", self.rig.output(), self.story())
        # The gateway was asked once with the wrong password, and the daemon
        # did not keep trying it: the sign-ons over all its connections.
        log = self.rig.read_json("sim/gateway-log.json")
        asked = [frame["render"] for connection in log.get("connections", [])
                 for frame in connection.get("frames", []) if frame.get("render", "").startswith("AUTH")]
        self.assertEqual(len(asked), 1, "\n".join(asked) + self.story())


class RestartBeforeSignOnTest(RigCase):
    """A daemon stopped after its first start stored the account and before
    its first sign-on (a device set up offline, then rebooted) signs on at
    its next start as the first start would have."""

    def test_signs_on_after_the_restart(self):
        self.assertTrue(self.rig.wait_for(lambda: self.rig.stored_url() == self.rig.url, rig.OUTCOME_SECONDS),
                        self.story())
        self.assertEqual(self.rig.stop_process("corvaned", rig.signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
        self.assertFalse(self.rig.signed_on(), self.story())
        self.rig.start_daemon()
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(self.rig.signed_on, rig.OUTCOME_SECONDS), self.story())


# A loopback address of its own: daemons of other runs on this machine that
# fall back to plain protocols dial 127.0.0.1, never this one.
SCHEME_HOST = "127.0.0.2"


class Listener(threading.Thread):
    """Accepts and at once closes connections on the given ports of
    SCHEME_HOST (0: one the system chooses), counting them per port."""

    def __init__(self, ports):
        super().__init__(daemon=True)
        self.sockets = []
        for port in ports:
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((SCHEME_HOST, port))
            listener.listen(8)
            self.sockets.append(listener)
        self.ports = [listener.getsockname()[1] for listener in self.sockets]
        self.accepted = []
        self.stopping = False

    def run(self):
        deadline = time.monotonic() + rig.PEER_LIFETIME
        while not self.stopping and time.monotonic() < deadline:
            ready, _, _ = select.select(self.sockets, [], [], 0.2)
            for listener in ready:
                connection, _ = listener.accept()
                self.accepted.append(listener.getsockname()[1])
                connection.close()

    def stop(self):
        self.stopping = True
        self.join(5)
        for listener in self.sockets:
            listener.close()


class SchemeTest(RigCase):
    """A server asked for over TLS is reached over TLS or not at all: when
    its handshake fails, the retry order tries it again over TLS and never
    over plain HTTP or TCP (ports 80 and 3102 of its host)."""
    transport = "https"

    def test_tls_asked_gives_tls_only(self):
        try:
            plain = Listener([80, 3102])
            tls = Listener([0])
        except OSError as error:
            self.skipTest("%s: %s" % (SCHEME_HOST, error))
        for listener in (plain, tls):
            listener.start()
            self.addCleanup(listener.stop)
        # A server that closes every connection: each TLS handshake fails.
        url = "https://%s:%d" % (SCHEME_HOST, tls.ports[0])
        status, text = self.rig.mail_call("Reconfigure", "SERVER_URL", url)
        self.assertEqual(status, 0, text)
        self.assertTrue(self.rig.wait_for(lambda: self.rig.stored_url() == url, rig.OUTCOME_SECONDS), self.story())
        self.rig.connect()
        # Two handshakes failed: the retry order chose the protocol of the
        # second try after the first failed.
        self.assertTrue(self.rig.wait_for(lambda: len(tls.accepted) >= 2, rig.OUTCOME_SECONDS), self.story())
        self.assertEqual(plain.accepted, [], self.story())
        self.assertNotIn(rig.AUTHENTICATED, self.rig.output())


if __name__ == "__main__":
    unittest.main()
