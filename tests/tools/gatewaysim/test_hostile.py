"""The misbehaving gateway's frames, read back with struct by the framing
rules, its scenario rewrites, and one served over TCP."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import frames  # noqa: E402
import hostile  # noqa: E402

# How long a test waits for an outcome: only a hang reaches it, however slow
# the machine. The served simulator ends by itself after PEER_LIFETIME
# seconds should the test die first.
OUTCOME_SECONDS = 240
PEER_LIFETIME = 600


def declared_length(data):
    """(frame length, bytes after the length field) as a reader takes them:
    2 bytes, or FF FF and a signed 32-bit number."""
    assert data[:4] == b"<:)>"
    (short,) = struct.unpack(">H", data[4:6])
    if short != 0xFFFF:
        return short, data[6:]
    (long_,) = struct.unpack(">i", data[6:10])
    return long_, data[10:]


def item_lengths(body):
    """The name and value lengths of the first item."""
    (name,) = struct.unpack(">H", body[:2])
    (value,) = struct.unpack(">H", body[2 + name:4 + name])
    return name, value, len(body) - 4 - name


BASE = {"answers": [{"when": "CON", "send": [[["CON", [["STAT", "0"]]]]]},
                    {"when": "AUTH", "send": [[["AUTH", [["STAT", "0"]]]]]}],
        "message_layer": {"sync": {"mailbox": "box.json"}}}


class FramesTest(unittest.TestCase):
    def test_each_bad_length_breaks_its_rule(self):
        cases = {
            "zero": lambda length, rest: length == 0,
            "negative": lambda length, rest: length < 0,
            "short": lambda length, rest: length > len(rest),
            "overrun": lambda length, rest: length == len(rest) and item_lengths(rest)[1] > item_lengths(rest)[2],
        }
        for kind, broken in cases.items():
            with self.subTest(kind=kind):
                length, rest = declared_length(hostile.bad_length(kind))
                self.assertTrue(broken(length, rest), (length, rest.hex()))
        self.assertRaises(hostile.HostileError, hostile.bad_length, "other")

    def test_a_frame_built_here_reads_back_with_the_codec(self):
        data = hostile.frame(hostile.item(b"CON", hostile.item(b"STAT", b"0")))
        self.assertEqual(frames.decode_frame(data), [(b"CON", [(b"STAT", b"0")])])
        self.assertEqual(hostile.length_field(65535), b"\xff\xff\x00\x00\xff\xff")

    def test_garbage_never_starts_a_frame(self):
        for seed in range(300):
            data = hostile.garbage(seed)
            self.assertNotEqual(data[:1], b"<")
        self.assertEqual(hostile.garbage(5), hostile.garbage(5))


class ScenarioTest(unittest.TestCase):
    def test_modes_rewrite_a_copy(self):
        drip = hostile.apply(BASE, "drip:2")
        self.assertEqual([(a["split"], a["pause"]) for a in drip["answers"]], [("bytes", 2.0)] * 2)
        self.assertNotIn("split", BASE["answers"][0])
        stall = hostile.apply(BASE, "stall:7")
        self.assertEqual((stall["answers"][0]["truncate"], stall["answers"][0]["then"]), (7, "silence"))
        self.assertEqual(hostile.apply(BASE, "silent:4")["message_layer"]["sync"]["at"], {"4": "silent"})
        self.assertEqual(hostile.apply(BASE, "endless")["message_layer"]["sync"]["at"], {"3": "endless"})
        short = hostile.apply(BASE, "bad_length:short")["answers"]
        self.assertEqual((short[0]["when"], short[0]["then"]), ("*", "silence"))
        signed = hostile.apply(BASE, "signed_garbage:9")
        noise = {"raw": hostile.garbage(9).hex()}
        self.assertEqual(signed["answers"][0], BASE["answers"][0])
        self.assertEqual(signed["answers"][1]["send"], BASE["answers"][1]["send"] + [noise])
        self.assertEqual(signed["answers"][2], {"when": "*", "send": [noise]})
        self.assertNotIn("message_layer", signed)
        self.assertRaises(hostile.HostileError, hostile.apply, {"answers": BASE["answers"][:1]}, "signed_garbage")
        for wrong in ("flood", "endless:x"):
            with self.subTest(mode=wrong):
                self.assertRaises(ValueError, hostile.apply, BASE, wrong)
        self.assertRaises(hostile.HostileError, hostile.apply, {"answers": []}, "silent")


class ServeTest(unittest.TestCase):
    def test_served_garbage_answers_every_frame(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "scenario.json")
            with open(path, "w") as out:
                json.dump({"answers": BASE["answers"]}, out)
            process = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(TOOL, "gatewaysim.py"), "serve", "--scenario", path,
                 "--time-limit", str(PEER_LIFETIME), "--hostile", "garbage:9"], stdout=subprocess.PIPE, text=True)
            try:
                port = json.loads(process.stdout.readline())["port"]
                with socket.create_connection(("127.0.0.1", port), timeout=OUTCOME_SECONDS) as sock:
                    want = hostile.garbage(9)
                    for _ in range(2):
                        sock.sendall(frames.encode_frame([(b"PNG", b"30")]))
                        got = b""
                        while len(got) < len(want):
                            data = sock.recv(len(want) - len(got))
                            self.assertTrue(data)
                            got += data
                        self.assertEqual(got, want)
                # Asked to behave, the next connection plays the plain scenario.
                process.send_signal(signal.SIGUSR1)
                with socket.create_connection(("127.0.0.1", port), timeout=OUTCOME_SECONDS) as sock:
                    sock.sendall(frames.encode_frame([(b"CON", [(b"VER", b"1")])]))
                    got = b""
                    while frames.frame_size(got) is None or frames.frame_size(got) > len(got):
                        data = sock.recv(4096)
                        self.assertTrue(data)
                        got += data
                    self.assertEqual(frames.decode_frame(got), [(b"CON", [(b"STAT", b"0")])])
            finally:
                process.terminate()
                self.assertEqual(process.wait(OUTCOME_SECONDS), 0)
                process.stdout.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
