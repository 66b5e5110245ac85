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


class CommandLineTest(unittest.TestCase):
    def run_op(self, op, request):
        return subprocess.run([sys.executable, sec.__file__, op, json.dumps(request)],
                              capture_output=True, text=True, timeout=60)

    def test_reply_and_refusal(self):
        ok = self.run_op("transform", {"secret": "00", "input": "01", "strong": False})
        self.assertEqual(ok.returncode, 0)
        self.assertEqual(len(json.loads(ok.stdout)["key"]), 40)
        bad = self.run_op("aes-decrypt", {"key": KEY.hex(), "data": "00"})
        self.assertEqual(bad.returncode, 1)
        self.assertIn("error", json.loads(bad.stdout))


if __name__ == "__main__":
    unittest.main()
