#!/usr/bin/python3
"""The simulator's logs as journals: the lines written replay into the
document they describe, and a line still being written is left out."""

import json
import os
import sys
import tempfile
import unittest

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import journal  # noqa: E402


class JournalTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "log.json")

    def test_changes_replay_into_the_document(self):
        log = journal.Journal(self.path, {"connections": [], "end": None})
        log.append(["connections"], {"index": 0, "frames": [], "received_bytes": 0})
        log.append(["connections", 0, "frames"], {"render": "PNG=31"})
        log.add(["connections", 0], received_bytes=9)
        log.add(["connections", 0], received_bytes=7)
        log.append(["connections", 0, "messages"], {"stream": 1026})
        log.extend(["notes"], ["a", "b"])
        log.extend(["notes"], [])
        log.set([], end="peer closed")
        log.close()
        log.append(["connections", 0, "frames"], {"render": "after close"})
        self.assertEqual(journal.load(self.path), {
            "connections": [{"index": 0, "frames": [{"render": "PNG=31"}], "received_bytes": 16,
                             "messages": [{"stream": 1026}]}],
            "end": "peer closed", "notes": ["a", "b"]})

    def test_a_line_being_written_is_left_out(self):
        whole = json.dumps({"at": [], "set": {"commands": []}}) + "\n"
        part = json.dumps({"at": ["commands"], "append": {"dir": "in"}})
        for text, expected in ((whole + part[:10], {"commands": []}),
                               (whole + part + "\n", {"commands": [{"dir": "in"}]}),
                               ("", {})):
            with self.subTest(text=text):
                self.assertEqual(journal.fold(text), expected)

    def test_no_path_writes_nothing(self):
        log = journal.Journal(None, {"commands": []})
        log.append(["commands"], {"dir": "in"})
        log.close()
        self.assertEqual(os.listdir(self.dir.name), [])
        self.assertEqual(journal.load(self.path), {})


if __name__ == "__main__":
    unittest.main()
