#!/usr/bin/python3
"""A start that cannot make the mail database (its schema missing, empty or
not SQL), run in the foreground and with -d: it says why in one line naming
the file and SQLite's reason, waits the fatal errors' delay and ends with
254; a stop signal during that delay ends it at once with 0.

Run: test_fatalstart.py (CORVANED_EXE names the daemon)."""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402
import test_startup  # noqa: E402

SCHEMA = "usr/share/corvane/email2.sql"
NOT_SQL = "create table OK (V);\nthis is not sql;\n"

# name, the schema file's text (None: no file), the line's text (@ROOT@
# stands for the root).
SCHEMAS = [
    ("missing", None, "corvaned: cannot create the mail database: No email2.sql found (install the schema as "
                      "@ROOT@/" + SCHEMA + ")"),
    ("empty", "\n  \n", "corvaned: cannot create the mail database @ROOT@/" + rig.DATABASE + ": schema @ROOT@/"
                        + SCHEMA + " is empty"),
    ("not_sql", NOT_SQL, "corvaned: cannot create the mail database @ROOT@/" + rig.DATABASE + " from @ROOT@/"
                         + SCHEMA + ": sqlite error 1 (SQL logic error): schema @ROOT@/" + SCHEMA
                         + ": near \"this\": syntax error"),
]
MODES = [("foreground", []), ("daemonized", ["-d"])]


class FatalStartTest(unittest.TestCase):
    def setUp(self):
        self.daemon = rig.executable(os.environ.get("CORVANED_EXE"))
        if not self.daemon or not os.access(self.daemon, os.X_OK):
            self.skipTest("no corvaned executable (CORVANED_EXE)")

    def start(self, schema, arguments):
        root = tempfile.mkdtemp(prefix="corvane-fatal-")
        self.addCleanup(test_e2e.discard_root, root)
        rig.Rig(root).prepare_root()
        test_startup.write(os.path.join(root, "etc", "corvane.conf"), test_startup.GOOD_CONFIGURATION)
        os.chmod(os.path.join(root, "etc", "corvane.conf"), 0o600)
        if schema is None:
            os.unlink(os.path.join(root, SCHEMA))
        else:
            test_startup.write(os.path.join(root, SCHEMA), schema)
        env = dict(os.environ, CORVANED_ROOT=root, DBUS_SYSTEM_BUS_ADDRESS=test_startup.NO_BUS)
        process = subprocess.Popen([self.daemon] + arguments, cwd=root, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, process)
        return root, process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()

    def test_each_failure_has_one_line_and_ends_with_254(self):
        # Side by side: each waits the whole delay.
        runs = [(schema_name, mode_name, line) + self.start(schema, arguments)
                for schema_name, schema, line in SCHEMAS for mode_name, arguments in MODES]
        for schema_name, mode_name, line, root, process in runs:
            with self.subTest(schema=schema_name, mode=mode_name):
                out, err = process.communicate(timeout=rig.OUTCOME_SECONDS)
                story = "stdout:\n%s\nstderr:\n%s" % (out, err)
                self.assertEqual(process.returncode, 254, story)
                lines = [text for text in err.splitlines() if text.startswith("corvaned: ")]
                self.assertEqual(lines, [line.replace("@ROOT@", root)], story)

    def test_a_stop_in_the_delay_ends_the_start_with_zero(self):
        for (schema_name, schema, line), (mode_name, arguments) in [(SCHEMAS[0], MODES[0]), (SCHEMAS[2], MODES[0]),
                                                                     (SCHEMAS[2], MODES[1])]:
            with self.subTest(schema=schema_name, mode=mode_name):
                root, process = self.start(schema, arguments)
                told = ""
                deadline = time.monotonic() + rig.OUTCOME_SECONDS
                while "corvaned: " not in told and process.poll() is None and time.monotonic() < deadline:
                    ready, _, _ = select.select([process.stderr], [], [], 0.5)
                    if ready:
                        told += os.read(process.stderr.fileno(), 4096).decode(errors="replace")
                self.assertIn(line.replace("@ROOT@", root), told)
                # Told at once, the delay still to come.
                self.assertIsNone(process.poll(), told)
                # The starter passes the stop on to the daemon it waits for.
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=rig.OUTCOME_SECONDS)
                self.assertEqual(process.returncode, 0, told + process.stderr.read())


if __name__ == "__main__":
    unittest.main()
