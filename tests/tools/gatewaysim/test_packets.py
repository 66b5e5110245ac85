"""The gateway simulator's packet layer: the device packets it reads, with
the security marks undone, and the answers it builds, read back by the
frame codec."""

import os
import sys
import unittest

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import frames  # noqa: E402
import packets  # noqa: E402


def items(data):
    return frames.encode_items(data)


class DecodeTest(unittest.TestCase):
    def decode(self, tree, secure=False):
        return packets.render_items(packets.decode_packet(frames.encode_frame(tree), secure))

    def test_clear_packets(self):
        cases = [
            ([("CON", [("DID", b"dev"), ("PNG", b"600")])], "CON(DID=dev,PNG=600)"),
            ([("PNG", b"30")], "PNG=30"),
            ([("MSG", [("HDR", b"h"), ("DAT", b"\x00")])], "MSG(HDR=h,DAT=<00>)"),
            ([("TST", [("LOOP", b"\x01")])], "TST(LOOP=<01>)"),
            ([("AUTH", [("RCN", b"\x00"), ("AUTH", [("NAME", b"n"), ("DEF", [("CRED1", [("PART1", b"u")])])])])],
             "AUTH(RCN=<00>,AUTH(NAME=n,DEF(CRED1(PART1=u))))"),
        ]
        for tree, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(self.decode(tree), expected)

    def test_marks_undone_in_order(self):
        inner = items([("DID", b"d"), ("CPK", b"k")])
        self.assertEqual(self.decode([("CON", [("EID", b"e"), ("DAT", packets.mark("P", inner))])], True),
                         "CON(EID=e,DAT=P(DID=d,CPK=k))")
        sealed = packets.mark("S", packets.mark("P", items([("CPK", b"k"), ("AUTH", items([("NAME", b"n")]))])))
        self.assertEqual(self.decode([("AUTH", [("DAT", sealed)])], True), "AUTH(DAT=S(P(CPK=k,AUTH(NAME=n))))")
        self.assertEqual(self.decode([("TST", packets.mark("S", items([("LOG", b"l")])))], True), "TST=S(LOG=l)")

    def test_missing_or_swapped_marks_are_errors(self):
        sealed_wrong_order = packets.mark("P", packets.mark("S", items([("CPK", b"k")])))
        for tree in ([("AUTH", [("DAT", sealed_wrong_order)])],
                     [("CON", [("DAT", items([("DID", b"d")]))])],
                     [("MSG", [("HDR", b"h")])],
                     [("STAT", b"0")],
                     [("PNG", b"1"), ("PNG", b"2")]):
            with self.subTest(tree=tree):
                with self.assertRaises(packets.PacketError):
                    packets.decode_packet(frames.encode_frame(tree), True)

    def test_texts_that_look_like_marks_render_as_bytes(self):
        self.assertEqual(self.decode([("PNG", b"P(x)")]), "PNG=<50287829>")


class AnswerTest(unittest.TestCase):
    def read(self, answer):
        return frames.render(frames.decode_frame(packets.answer_frame(answer), containers=frozenset()))

    def test_connect_answer(self):
        frame = packets.answer_frame({"kind": "CON", "status": 0, "ping": 600, "credentials": "1,USR"})
        self.assertEqual(frames.decode_frame(frame),
                         [(b"CON", [(b"STAT", b"0"), (b"PNG", b"600"), (b"AUTH", b"1,USR")])])

    def test_secure_authentication_answer_marks_and_order(self):
        frame = packets.answer_frame({"kind": "AUTH", "secure": True, "status": 0, "type": 2,
                                      "rsa": "R", "cnce": "C", "snce": "S", "spk": "K"})
        (name, body), = frames.decode_frame(frame, containers=frozenset())
        top = frames.decode_items(body, containers=frozenset())
        self.assertEqual([n for n, _ in top], [b"STAT", b"RSA", b"CNCE", b"SNCE", b"AUTH", b"DAT"])
        values = dict(top)
        self.assertEqual(values[b"RSA"], b"N(R)")
        self.assertEqual(frames.decode_items(packets.unmark("N", values[b"AUTH"])), [(b"STAT", b"2")])
        self.assertEqual(frames.decode_items(packets.unmark("S", values[b"DAT"])), [(b"SPK", b"K")])

    def test_other_answers(self):
        self.assertEqual(self.read({"kind": "PNG", "interval": 900}), "PNG=393030")
        self.assertEqual(self.read({"kind": "NFY", "text": "n"}), "NFY=6E")
        self.assertEqual(self.read({"kind": "RCN"}), "RCN=31")
        self.assertEqual(self.read({"kind": "MSG", "secure": True, "header": "h", "data": {"hex": "00"}}),
                         "MSG=%s" % items([("HDR", b"S(h)"), ("DAT", b"\x00")]).hex().upper())

    def test_unknown_kind_is_an_error(self):
        with self.assertRaises(packets.PacketError):
            packets.answer_frame({"kind": "XYZ"})


if __name__ == "__main__":
    unittest.main()
