#!/usr/bin/python3
"""Checks of the security module's own rules: what the gateway refuses, the
key-blob layout and the command line."""
import json
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gwsecurity as sec  # noqa: E402

KEY = bytes(range(20))

# How long a test waits for a child's answer: only a hang reaches it,
# however slow the machine.
OUTCOME_SECONDS = 240


class PaddingTest(unittest.TestCase):
    def test_round_trip_adds_one_to_a_whole_block(self):
        for strong, key in ((False, KEY), (True, bytes(range(32)))):
            for n in (0, 1, 15, 16, 17):
                data = bytes(n)
                cipher = sec.aes_encrypt(key, data, strong)
                self.assertEqual(len(cipher), n // 16 * 16 + 16)
                self.assertEqual(sec.aes_decrypt(key, cipher, strong), data)
        for n in (0, 7, 8, 9):
            cipher = sec.des_encrypt(KEY, bytes(n))
            self.assertEqual(len(cipher), n // 8 * 8 + 8)
            self.assertEqual(sec.des_decrypt(KEY, cipher), bytes(n))

    def test_bad_pads_are_refused(self):
        for last_block in (bytes(15) + b"\x00", bytes(15) + b"\x11", bytes(13) + b"\x03\x02\x03"):
            cipher = sec.aes_encrypt(KEY, b"A" * 16 + last_block, False, padded=False)
            with self.assertRaises(sec.SecurityError):
                sec.aes_decrypt(KEY, cipher, False)
        for cipher in (b"", bytes(15), bytes(17)):
            with self.assertRaises(sec.SecurityError):
                sec.aes_decrypt(KEY, cipher, False)

    def test_short_session_keys_are_refused(self):
        with self.assertRaises(sec.SecurityError):
            sec.aes_encrypt(bytes(15), b"x", False)
        with self.assertRaises(sec.SecurityError):
            sec.aes_encrypt(KEY, b"x", True)
        with self.assertRaises(sec.SecurityError):
            sec.des_encrypt(bytes(7), b"x")


class KeyAgreementTest(unittest.TestCase):
    def test_both_sides_agree_and_transform(self):
        for strong, public_len, secret_len, key_len in ((False, 43, 21, 20), (True, 65, 32, 32)):
            a_priv, a_pub = sec.ecdh_keypair(strong)
            b_priv, b_pub = sec.ecdh_keypair(strong)
            self.assertEqual(len(a_pub), public_len)
            secret = sec.ecdh_derive(strong, a_priv, b_pub)
            self.assertEqual(secret, sec.ecdh_derive(strong, b_priv, a_pub))
            self.assertEqual(len(secret), secret_len)
            self.assertEqual(len(sec.transform_secret(secret, b"t", strong)), key_len)

    def test_strong_transform_interleaves_both_digests(self):
        import hashlib
        key = sec.transform_secret(b"S", b"T", True)
        self.assertEqual(key[0::2], hashlib.sha1(b"ST").digest()[:16])
        self.assertEqual(key[1::2], hashlib.sha1(b"TS").digest()[:16])

    def test_other_encodings_are_refused(self):
        priv, pub = sec.ecdh_keypair(False)
        for bad in (pub[:-1], b"\x02" + pub[1:22], b"\x00"):
            with self.assertRaises(sec.SecurityError):
                sec.ecdh_derive(False, priv, bad)


class BlobTest(unittest.TestCase):
    def test_fields_must_fit(self):
        blob = sec.write_fields(b"\x03", bytes(64))
        self.assertEqual(blob[:5], bytes.fromhex("0001030040"))
        self.assertEqual(sec.read_fields(blob, 2), [b"\x03", bytes(64)])
        with self.assertRaises(sec.SecurityError):
            sec.read_fields(blob[:-1], 2)


class MessageLayerTest(unittest.TestCase):
    def test_nonce_carries_across_words_and_wraps(self):
        cases = (("00000000ffffffff", 1, "0000000100000000"),
                 ("ffffffffffffffff", 1, "0000000000000000"),
                 ("ffffffffffffffff", 2, "0000000000000001"),
                 ("0000000000000005", -1, "0000000000000004"),
                 ("0123456789abcdef", 0, "0123456789abcdef"))
        for base, n, expected in cases:
            self.assertEqual(sec.nonce(bytes.fromhex(base), n).hex(), expected)

    def test_nonce_number_is_the_distance_below_two_to_the_32(self):
        base = bytes.fromhex("00000000fffffff0")
        self.assertEqual(sec.nonce_number(base, base), 0)
        self.assertEqual(sec.nonce_number(sec.nonce(base, 0x7FFFFFFF), base), 0x7FFFFFFF)
        above = ((int.from_bytes(base, "big") + (1 << 32)) % (1 << 64)).to_bytes(8, "big")
        below = ((int.from_bytes(base, "big") - 1)).to_bytes(8, "big")
        for bad in (above, below):
            with self.assertRaises(sec.SecurityError):
                sec.nonce_number(bad, base)

    def test_cargo_round_trip_and_short_cargo(self):
        key, base = bytes(range(32)), bytes(8)
        for strong in (False, True):
            cipher = sec.mg_encrypt(key, strong, base, 7, b"cargo")
            self.assertEqual(sec.mg_decrypt(key, strong, base, cipher), (7, b"cargo"))
            with self.assertRaises(sec.SecurityError):
                sec.mg_decrypt(key, strong, base, sec.aes_encrypt(key, bytes(7), strong))

    def test_setup_keys_agree_with_the_device_side(self):
        for strong in (False, True):
            priv, pub = sec.ecdh_keypair(strong)
            answer = sec.mg_setup(strong, pub, b"phrase", b"blob")
            secret = sec.ecdh_derive(strong, priv, answer["public"])
            key = sec.transform_secret(secret, b"phrase", strong)
            self.assertEqual(answer["key"], key)
            self.assertEqual(sec.aes_decrypt(key, answer["rsa"], strong), b"blob")
            self.assertEqual(sec.aes_decrypt(key, answer["snce"], strong), answer["server_nonce"])

    def test_length_prefix(self):
        for length, expected in ((1, "01"), (254, "fe"), (255, "ff00ff"), (256, "ff0100")):
            self.assertEqual(sec.length_prefix(length).hex(), expected)

    def test_wrapped_key_round_trip_and_cut_packets(self):
        key = sec.rsa.generate_private_key(public_exponent=65537, key_size=1024)
        public_blob, _ = sec.rsa_blobs(key)
        packet = sec.pgp_wrap(public_blob, b"tags", bytes(range(16)))
        self.assertEqual(packet[0], 128)
        self.assertEqual(sec.pgp_unwrap(key, packet), (bytes(range(16)), b"tags"))
        for cut in (b"", packet[:1], packet[:100]):
            with self.assertRaises(sec.SecurityError):
                sec.pgp_unwrap(key, cut)

    def test_notification_is_triple_des_under_the_key_source_digest(self):
        import base64
        import hashlib
        text = sec.nfy_encode(b"source", bytes([0xFB] * 10))
        cipher = base64.b64decode(text, altchars=b"+-")
        self.assertEqual(sec.des_decrypt(hashlib.sha1(b"source").digest(), cipher),
                         bytes([0xFB] * 10))


class StreamReadTest(unittest.TestCase):
    def test_chunks_decrypt_inflate_and_join(self):
        import msgblock
        import zlib
        key, nonce = bytes(range(20)), bytes(8)
        blocks, expected = [], b""
        for number, text in ((1, b"first chunk "), (2, b"second chunk")):
            header = msgblock.new_header()
            header.update(sequence=number - 1, security_sequence=number, encryption=1,
                          compression=1)
            blocks.append((msgblock.encode(header),
                           sec.mg_encrypt(key, False, nonce, number, zlib.compress(text))))
            expected += text
        self.assertEqual(sec.mg_read_stream(key, False, nonce, blocks)[0], expected)
        with self.assertRaises(sec.SecurityError):
            sec.mg_read_stream(key, False, nonce, [blocks[1], (blocks[0][0], blocks[1][1])])


class CommandLineTest(unittest.TestCase):
    def run_op(self, op, request):
        return subprocess.run([sys.executable, sec.__file__, op, json.dumps(request)],
                              capture_output=True, text=True, timeout=OUTCOME_SECONDS)

    def test_reply_and_refusal(self):
        ok = self.run_op("transform", {"secret": "00", "input": "01", "strong": False})
        self.assertEqual(ok.returncode, 0)
        self.assertEqual(len(json.loads(ok.stdout)["key"]), 40)
        bad = self.run_op("aes-decrypt", {"key": KEY.hex(), "data": "00"})
        self.assertEqual(bad.returncode, 1)
        self.assertIn("error", json.loads(bad.stdout))


if __name__ == "__main__":
    unittest.main()
