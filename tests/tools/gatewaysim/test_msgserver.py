"""The simulator's message layer over a connection: acknowledgements, the
reply stream and what it refuses, with device messages built by the block
codec and zlib."""

import os
import tempfile
import unittest
import zlib

from cryptography.hazmat.primitives import serialization

import gwsecurity

import frames
import msgblock
import msglayer
import msgserver
import securegateway

GID = "3000000001"


def device_message(sequence, flags, data=b"", system=False, acks=()):
    """A device message of session 1; acks: the gateway's sequence numbers
    in it that the message acknowledges."""
    header = msglayer.header_of({"gid": GID, "service_id": 1026, "session_id": 1, "sequence": sequence,
                                 "flags": flags, "compression": 1, "system": system,
                                 "statuses": [{"type": "ACK", "gid": GID, "service_id": 1026, "session_id": 1,
                                               "sequence": n} for n in acks]})
    items = [(b"HDR", msgblock.encode(header))]
    if data:
        items.append((b"DAT", zlib.compress(data)))
    return items


def read(frame):
    """(header, cargo) of a MSG frame the simulator sends."""
    (name, items), = frames.decode_frame(frame)
    assert name == b"MSG"
    fields = dict(items)
    return msgblock.decode(fields[b"HDR"]), fields.get(b"DAT", b"")


class MessageLayerTest(unittest.TestCase):
    def layer(self, **spec):
        self.entries = []
        return msgserver.MessageLayer(dict({"handlers": {"1026": "echo"}}, **spec),
                                      securegateway.SecureSession(), self.entries.append)

    def test_stream_is_acknowledged_and_echoed_in_chunks(self):
        layer = self.layer(chunk=4)
        out = layer.receive(device_message(0, ["BEGIN_GLOBALSESSION", "BEGIN_SESSION", "BEGIN_STREAM"], b"hello "))
        self.assertEqual(len(out), 1)
        ack, _ = read(out[0])
        self.assertEqual(ack["type"], 1)
        self.assertEqual([(s["type"], s["sequence"], s["session_id"]) for s in ack["statuses"]], [(1, 0, 1)])
        out = layer.receive(device_message(1, ["END_STREAM"], b"world"))
        replies = [read(frame) for frame in out[1:]]
        self.assertEqual(len(replies), 3)
        self.assertEqual(b"".join(zlib.decompress(cargo) for _, cargo in replies), b"hello world")
        self.assertEqual([h["sequence"] for h, _ in replies], [0, 1, 2])
        self.assertTrue(replies[0][0]["sequence_flags"] & msglayer.FLAGS["BEGIN_STREAM"])
        self.assertEqual(replies[-1][0]["sequence_flags"] & 0x0A, 0x0A, "END_STREAM and END_SESSION")
        self.assertEqual(replies[0][0]["encryption"], 0)

    def test_resend_is_acknowledged_again_and_handled_once(self):
        layer = self.layer()
        first = device_message(0, ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], b"x")
        self.assertEqual(len(layer.receive(first)), 2)
        self.assertEqual(len(layer.receive(first)), 1)

    def test_an_ended_session_id_opens_anew_once_its_replies_are_taken(self):
        # The device numbers its sessions 1 to 999 and begins again: the
        # first message of a session under an id whose session has ended
        # is a new session's, once the device has acknowledged the ended
        # one's reply; before, it is that session's first message again.
        layer = self.layer()
        first = device_message(0, ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], b"one")
        out = layer.receive(first)
        reply, _ = read(out[1])
        self.assertTrue(reply["sequence_flags"] & msglayer.FLAGS["END_SESSION"])
        self.assertEqual(len(layer.receive(first)), 1, "its reply not acknowledged: sent again, handled once")
        again = device_message(0, ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], b"two", acks=[0])
        out = layer.receive(again)
        self.assertEqual(len(out), 2)
        self.assertEqual(zlib.decompress(read(out[1])[1]), b"two")
        resent = device_message(0, ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], b"two")
        self.assertEqual(len(layer.receive(resent)), 1, "the new session's first message sent again: handled once")

    def test_held_ack_and_missing_handler(self):
        layer = self.layer(hold_acks=1, handlers={})
        out = layer.receive(device_message(0, ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], b"x"))
        self.assertEqual(len(out), 1)
        header, _ = read(out[0])
        self.assertEqual(header["statuses"][0]["type"], msglayer.STATUS_TYPES["NOSERVICE"])

    def test_system_messages_are_only_logged(self):
        layer = self.layer()
        self.assertEqual(layer.receive(device_message(-1, [], system=True)), [])
        self.assertTrue(self.entries[0]["system"])

    def test_bad_input_is_refused(self):
        layer = self.layer()
        with self.assertRaises(msgserver.MessageError):
            layer.receive([(b"DAT", b"x")])
        with self.assertRaises(msgserver.MessageError):
            layer.receive(b"MSG as a value")
        with self.assertRaises(msgserver.MessageError):
            layer.receive(device_message(3, ["END_STREAM"], b"x"))
        with self.assertRaises(msgblock.BlockError):
            layer.receive([(b"HDR", b"\xff\x00garbage")])
        with self.assertRaises(ValueError):
            self.layer(handlers={"1026": "nothing"})

    def test_streams_are_bounded_and_must_inflate_whole(self):
        layer = self.layer()
        self.addCleanup(setattr, msgserver, "MAX_STREAM_BYTES", msgserver.MAX_STREAM_BYTES)
        msgserver.MAX_STREAM_BYTES = 1000
        opening = ["BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"]
        cases = [("bomb", zlib.compress(b"\0" * 2000)), ("truncated", zlib.compress(b"x" * 100)[:-6])]
        for number, (name, cargo) in enumerate(cases):
            with self.subTest(cargo=name):
                items = device_message(number, opening, b"x")
                items[1] = (b"DAT", cargo)
                with self.assertRaises(msgserver.MessageError):
                    layer.receive(items)


class KeyedConnectTest(unittest.TestCase):
    """The keyed connect answer carries the scenario's plain connect fields
    (the gateway's version a restricted sign-on needs, the credential
    definition) beside the pipe key."""

    def test_plain_fields_travel_beside_the_key(self):
        key = gwsecurity.rsa.generate_private_key(public_exponent=65537, key_size=1024)
        with tempfile.NamedTemporaryFile("wb", suffix=".pem", delete=False) as pem:
            pem.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
        self.addCleanup(os.unlink, pem.name)
        public_blob, _ = gwsecurity.rsa_blobs(key)
        _, device_public = gwsecurity.ecdh_keypair(False)
        sealed = gwsecurity.pgp_wrap(public_blob, frames.encode_items([(b"CPK", device_public)]))
        device_con = frames.encode_frame([(b"CON", [(b"DAT", sealed)])])
        for extra, expected in (({}, []),
                                ({"mgv": "9.1", "sgv": "4", "credentials": "1,PWD"},
                                 [(b"SGV", b"4"), (b"MGV", b"9.1"), (b"AUTH", b"1,PWD")])):
            spec = dict({"kind": "CON", "status": "0", "key_file": pem.name}, **extra)
            reply = securegateway.answer(securegateway.SecureSession(), spec, device_con)
            (name, items), = frames.decode_frame(reply.frame, containers=frozenset())
            self.assertEqual(name, b"CON")
            items = frames.decode_items(items, containers=frozenset())
            self.assertEqual(items[0], (b"STAT", b"0"))
            self.assertEqual(items[1:-1], expected)
            self.assertEqual(items[-1][0], b"SPK")


if __name__ == "__main__":
    unittest.main()
