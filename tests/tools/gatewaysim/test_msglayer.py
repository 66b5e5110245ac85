"""The simulator's message layer: what it builds reads back with the block
codec and the notification cipher, written apart from it."""

import base64
import hashlib
import io
import json
import unittest

import gwsecurity
import msglayer
import msgblock


def run(requests):
    out = io.StringIO()
    status = msglayer.run(None, io.StringIO(json.dumps(requests)), out)
    return status, out.getvalue().splitlines()


class MessageTest(unittest.TestCase):
    def test_message_reads_back(self):
        status, lines = run([{"op": "message", "gid": "3000000001", "service_id": 1026,
                              "session_id": 2, "sequence": 4, "flags": ["BEGIN_SESSION", "END_STREAM"],
                              "cargo": "abc", "total": 9,
                              "statuses": [{"type": "CLEARSESSION", "gid": "3000000002",
                                            "service_id": 1544, "session_id": 6}]}])
        self.assertEqual(status, 0)
        header_hex, cargo_hex, total = lines[0].split(" ")
        header = msgblock.decode(bytes.fromhex(header_hex))
        self.assertEqual(header["gid"], "3000000001")
        self.assertEqual(header["sequence_flags"], 0x09)
        self.assertEqual(header["statuses"][0]["type"], 3)
        self.assertEqual(header["statuses"][0]["gid"], "3000000002")
        self.assertEqual(bytes.fromhex(cargo_hex), b"abc")
        self.assertEqual(total, "9")

    def test_system_message_without_cargo(self):
        _, lines = run([{"op": "message", "system": True, "server_status": 9}])
        header_hex, cargo_hex, total = lines[0].split(" ")
        header = msgblock.decode(bytes.fromhex(header_hex))
        self.assertEqual((header["type"], header["server_status"], cargo_hex, total), (1, 9, "-", "0"))

    def test_unknown_operation_is_an_error(self):
        status, lines = run([{"op": "nothing"}])
        self.assertEqual(status, 1)
        self.assertIn("error", json.loads(lines[0]))


class BlockExamplesTest(unittest.TestCase):
    """Header blocks as the device writes them, read by the simulator's
    codec; where the gateway writes the same header it writes the same
    bytes."""

    COMPACT_TEXT = b"1,2,2147483648,4,2,5,3,53,7"
    # The compact element, then the reason -1 the device always writes.
    COMPACT = "50" "76c31b" + COMPACT_TEXT.hex() + "01" "78c3022d3101" "01"
    # A system message ending global session 2147483648 (reason TIMED).
    END_GLOBAL = ("50" "61c3013201" "4fc30331323801" "73c30a" + b"2147483648".hex() + "01"
                  "78c3013401" "54c3013101" "01")
    DEFAULTS = "50" "61c3013201" "78c3022d3101" "01"

    def test_compact_header(self):
        self.assertEqual(len(self.COMPACT_TEXT), 0x1B)
        header = msgblock.decode(bytes.fromhex(self.COMPACT))
        self.assertEqual(header["form"], "compact")
        self.assertEqual({key: header[key] for key in ("gid", "service_id", "session_id", "sequence",
                                                       "sequence_flags", "security_sequence", "compression",
                                                       "reason")},
                         {"gid": "2147483648", "service_id": 1026, "session_id": 5, "sequence": 3,
                          "sequence_flags": 0x35, "security_sequence": 7, "compression": 0, "reason": -1})

    def test_end_of_global_session(self):
        header = msgblock.decode(bytes.fromhex(self.END_GLOBAL))
        expected = dict(msgblock.HEADER_DEFAULTS, sequence_flags=0x80, gid="2147483648", reason=4, type=1,
                        form="separate")
        self.assertEqual(header, expected)
        written = {key: expected[key] for key in ("sequence_flags", "gid", "reason", "type")}
        self.assertEqual(msgblock.encode(written).hex(), self.END_GLOBAL)

    def test_all_defaults(self):
        self.assertEqual(msgblock.decode(bytes.fromhex(self.DEFAULTS)),
                         dict(msgblock.HEADER_DEFAULTS, form="separate"))

    def test_minus_one_is_its_decimal_text(self):
        self.assertEqual(msgblock.element(msgblock.REASON, -1).hex(), "78c3022d3101")
        status = msgblock.encode({"statuses": [{"type": 1, "sequence": -1}]})
        self.assertIn("4dc3022d3101", status.hex())
        self.assertEqual(msgblock.decode(status)["statuses"][0]["sequence"], -1)


class NotificationTest(unittest.TestCase):
    def test_layouts(self):
        cases = {"both": b"push SYNCLOGC:)X(:CGOLCNYS tail", "start": b"SYNCLOGC:)X",
                 "end": b"X(:CGOLCNYS", "reversed": b"(:CGOLCNYSXSYNCLOGC:)",
                 "adjacent": b"SYNCLOGC:)(:CGOLCNYS", "none": b"X"}
        _, lines = run([{"op": "nfy", "command": "X", "layout": name} for name in cases])
        self.assertEqual([bytes.fromhex(line) for line in lines], list(cases.values()))

    def test_enciphered_with_the_key_source(self):
        _, lines = run([{"op": "nfy", "command": "X", "key_source": {"hex": "6b6579"}}])
        cipher = base64.b64decode(bytes.fromhex(lines[0]), altchars=b"+-")
        plain = gwsecurity.des_decrypt(hashlib.sha1(b"key").digest(), cipher)
        self.assertEqual(plain, b"push SYNCLOGC:)X(:CGOLCNYS tail")


class DumpTest(unittest.TestCase):
    def test_received_stream_message(self):
        _, lines = run([{"op": "dump", "text": "T", "gid": "3000000001", "service_id": 1026,
                         "session_id": 2, "sequence": 1, "flags": ["BEGIN_STREAM"], "cargo": "ab",
                         "total": 4, "reason": 3}])
        self.assertEqual(json.loads(lines[0]),
                         "T:Wireless Email GlobalSession[3000000001] Session[0x00000002]"
                         " Sequence[0x00000001] Sequence Flags[0x00000004=BEGIN_STREAM ]"
                         " Security Sequence[0xFFFFFFFF] Cargo Size[0x00000004]"
                         " Current Cargo Size[0x00000002] Reason[NONE] Compression[0] Encryption[0]")

    def test_status_only_system_message(self):
        _, lines = run([{"op": "dump", "text": "T", "system": True,
                         "statuses": [{"type": 13, "gid": "\x01x", "service_id": 4660}]}])
        self.assertEqual(json.loads(lines[0]),
                         "T:System Message:\n Status[0x0000000D,0x00001234 GlobalSession[\\x01x]]")


class FuzzTest(unittest.TestCase):
    def test_every_header_decodes(self):
        _, lines = run([{"op": "fuzz", "seed": 3, "count": 10}])
        self.assertEqual(len(lines), 10)
        for line in lines:
            msgblock.decode(bytes.fromhex(line.split(" ")[0]))


if __name__ == "__main__":
    unittest.main()
