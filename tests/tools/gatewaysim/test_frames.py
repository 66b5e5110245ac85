"""The gateway simulator's frame codec against the frame format's own
examples, and its leniency where the device may send what it refuses itself."""

import os
import random
import subprocess
import sys
import unittest

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import frames  # noqa: E402


class LengthFieldTest(unittest.TestCase):
    CASES = [
        (0, "0000"), (3, "0003"), (65534, "FFFE"), (65535, "FFFF0000FFFF"),
        (70000, "FFFF00011170"), (0x7FFFFFFF, "FFFF7FFFFFFF"),
    ]

    def test_both_forms_written_and_read(self):
        for length, hex_ in self.CASES:
            with self.subTest(length=length):
                field = frames.encode_length(length)
                self.assertEqual(field.hex().upper(), hex_)
                self.assertEqual(frames.read_length(field, 0, len(field)), (length, len(field)))

    def test_long_form_is_signed(self):
        self.assertEqual(frames.read_length(bytes.fromhex("FFFF80000000"), 0, 6)[0], -0x80000000)

    def test_value_of_each_size_keeps_its_length_field(self):
        for size, field in ((65534, "FFFE"), (65535, "FFFF0000FFFF"), (70000, "FFFF00011170")):
            with self.subTest(size=size):
                body = frames.encode_items([(b"DAT", b"x" * size)])
                self.assertEqual(body[5:5 + len(field) // 2].hex().upper(), field)
                self.assertEqual(frames.decode_items(body), [(b"DAT", b"x" * size)])


class FrameTest(unittest.TestCase):
    PNG_600 = "3C3A293E000A0003504E470003363030"

    def test_ping_frame(self):
        self.assertEqual(frames.encode_frame([("PNG", "600")]).hex().upper(), self.PNG_600)
        self.assertEqual(frames.decode_frame(bytes.fromhex(self.PNG_600)), [(b"PNG", b"600")])

    def test_outer_tag_holds_the_packet(self):
        frame = frames.encode_frame([("CON", [("DID", "dev"), ("PNG", "30")])])
        self.assertEqual(frames.decode_frame(frame), [(b"CON", [(b"DID", b"dev"), (b"PNG", b"30")])])

    def test_device_names_and_empty_values_accepted(self):
        items = [(b"CON", [(b"DEF", [(b"CRED1", [(b"PART1", b"USR"), (b"PART2", b"")])]), (b"EID", b"")])]
        self.assertEqual(frames.decode_frame(frames.encode_frame(items)), items)

    def test_enciphered_container_stays_bytes(self):
        frame = frames.encode_frame([("AUTH", b"\x00\x05abc")])
        self.assertEqual(frames.decode_frame(frame), [(b"AUTH", b"\x00\x05abc")])

    def test_malformed_frames(self):
        good = bytes.fromhex(self.PNG_600)
        cases = {
            "wrong magic": b"<:(>" + good[4:],
            "zero length": bytes.fromhex("3C3A293E0000"),
            "negative length": bytes.fromhex("3C3A293EFFFF80000000"),
            "name length 0": bytes.fromhex("3C3A293E000400000000"),
            "value past the frame": bytes.fromhex("3C3A293E000A0003504E470009363030"),
            "trailing bytes": good + b"\x00",
        }
        for label, data in cases.items():
            with self.subTest(label):
                with self.assertRaises(frames.FrameError):
                    frames.decode_frame(data)
        for cut in range(len(good)):
            with self.subTest(cut=cut):
                with self.assertRaises(frames.FrameError):
                    frames.decode_frame(good[:cut])

    def test_frame_size_waits_for_the_header(self):
        good = bytes.fromhex(self.PNG_600)
        self.assertIsNone(frames.frame_size(good[:5]))
        self.assertEqual(frames.frame_size(good[:7]), len(good))
        with self.assertRaises(frames.FrameError):
            frames.frame_size(b"GET ")


class TagTableTest(unittest.TestCase):
    def test_names(self):
        self.assertEqual(frames.tag_name(36, 3), "CRED3")
        self.assertEqual(frames.tag_name(46, 0), "PART")
        self.assertEqual(frames.tag_name(5, 7), "STAT")
        self.assertNotIn(4, frames.TAGS)
        self.assertEqual(len(frames.TAGS), 56)

    def test_numbers(self):
        self.assertEqual(frames.tag_number("CRED10"), (45, 0))
        self.assertEqual(frames.tag_number("CRED1"), (36, 1))
        self.assertEqual(frames.tag_number("PART12"), (46, 12))
        self.assertIsNone(frames.tag_number("png"))
        self.assertIsNone(frames.tag_number("CRED01"))


class RenderingTest(unittest.TestCase):
    def test_random_trees_round_trip(self):
        rng = random.Random(7)
        for _ in range(50):
            items = frames.random_items(rng)
            text = frames.render(items)
            self.assertEqual(frames.parse_rendering(text), items)
            self.assertEqual(frames.decode_frame(frames.encode_frame(items)), items)

    def test_command_line(self):
        run = subprocess.run(
            ["/usr/bin/python3", os.path.join(TOOL, "gatewaysim.py"), "frames", "decode"],
            input=FrameTest.PNG_600 + "\n3C3A293E0000\n", capture_output=True, text=True, check=True)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "PNG=363030")
        self.assertTrue(lines[1].startswith("error: "))


if __name__ == "__main__":
    unittest.main()
