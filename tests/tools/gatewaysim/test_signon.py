"""Sign-on against a gateway that knows the account's password: which part
of the device's credential it checks, what it answers, and that a refused
device stays where it was, keyed or plain. One connection is driven in
process over a socket pair, so what the gateway sends is there to read as
soon as the call that sent it returns."""

import os
import socket
import tempfile
import unittest

from cryptography.hazmat.primitives import serialization

import frames
import gatewaysim
import gwsecurity
import msgblock
import msglayer
import packets
import test_syncserver as ts

PASSPHRASE = b"pass phrase"
RIGHT = "right-password"
WRONG = "not-the-password"
GID = "3000000001"


def flat(block):
    return dict(frames.decode_items(block, containers=frozenset()))


def encoded(items):
    return frames.encode_items([(name.encode(), value.encode() if isinstance(value, str) else value)
                                for name, value in items])


def sign_on_block(parts):
    """The authentication block of a device whose first credential holds
    these (name, text) parts."""
    return encoded([("NAME", "dev1"), ("DEF", encoded([("CRED1", encoded(parts))]))])


class KeyedDevice:
    """The device's side of a keyed sign-on: the connect's pipe key, then
    the message-layer key that deciphers the authentication answer."""

    def __init__(self, public_blob):
        self.blob = public_blob

    def connect(self):
        self.pipe_private, public = gwsecurity.ecdh_keypair(False)
        sealed = gwsecurity.pgp_wrap(self.blob, frames.encode_items([(b"CPK", public)]))
        return frames.encode_frame([(b"CON", [(b"DAT", sealed)])])

    def connected(self, answer):
        (_, items), = frames.decode_frame(answer, containers=frozenset())
        self.pipe_key = gwsecurity.ecdh_derive(False, self.pipe_private, flat(items)[b"SPK"])

    def authenticate(self, parts):
        self.message_private, public = gwsecurity.ecdh_keypair(False)
        clear = frames.encode_items([(b"CPK", public), (b"DTYP", b"3584"), (b"AUTH", sign_on_block(parts))])
        sealed = gwsecurity.aes_encrypt(self.pipe_key, gwsecurity.pgp_wrap(self.blob, clear), False)
        return frames.encode_frame([(b"AUTH", [(b"DAT", sealed)])])

    def inner(self, answer):
        """The inner block of the authentication answer, as a dict."""
        (_, items), = frames.decode_frame(answer, containers=frozenset())
        items = flat(items)
        gateway = flat(gwsecurity.aes_decrypt(self.pipe_key, items[b"DAT"], False))[b"SPK"]
        key = gwsecurity.transform_secret(gwsecurity.ecdh_derive(False, self.message_private, gateway),
                                          PASSPHRASE, False)
        return flat(gwsecurity.aes_decrypt(key, items[b"AUTH"], False))


class PlainDevice:
    """The device's side of a sign-on with security off."""

    def connect(self):
        return frames.encode_frame([(b"CON", [(b"DID", b"dev1")])])

    def connected(self, answer):
        pass

    def authenticate(self, parts):
        return frames.encode_frame([(b"AUTH", [(b"DTYP", b"3584"), (b"AUTH", sign_on_block(parts))])])

    def inner(self, answer):
        (_, items), = frames.decode_frame(answer, containers=frozenset())
        return flat(flat(items)[b"AUTH"])


def device_message(pipe_key=None):
    """A stream message of the device; its header under the pipe key when
    the sign-on was keyed."""
    header = msgblock.encode(msglayer.header_of({
        "gid": GID, "service_id": 1026, "session_id": 1, "sequence": 0,
        "flags": ["BEGIN_GLOBALSESSION", "BEGIN_SESSION", "BEGIN_STREAM", "END_STREAM"], "compression": 1}))
    if pipe_key is not None:
        header = gwsecurity.aes_encrypt(pipe_key, header, False)
    return frames.encode_frame([(b"MSG", [(b"HDR", header)])])


class DefinitionTest(unittest.TestCase):
    def test_definition_texts(self):
        cases = [("2,USR.PWD,IMEI", [["USR", "PWD"], ["IMEI"]]),
                 ("1,,USR.IMEI.PWD,", [["USR", "IMEI", "PWD"]]),
                 ("1, PWD ", [["PWD"]]),
                 ("0,USR.PWD", []), ("", []), (None, []), ("x,USR", [])]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(packets.credential_definition(text), expected)


class SignOnTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        key = gwsecurity.rsa.generate_private_key(public_exponent=65537, key_size=1024)
        cls.key_file = os.path.join(cls.dir.name, "gateway.pem")
        with open(cls.key_file, "wb") as pem:
            pem.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
        cls.blob, _ = gwsecurity.rsa_blobs(key)
        cls.mailbox = os.path.join(cls.dir.name, "mailbox.json")
        ts.small_box().save(cls.mailbox)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def scenario(self, keyed, definition):
        con = {"kind": "CON", "status": "0"}
        if definition is not None:
            con["credentials"] = definition
        if keyed:
            answers = [{"when": "CON", "secure": dict(con, key_file=self.key_file)},
                       {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0",
                                                   "key_file": self.key_file,
                                                   "passphrase": PASSPHRASE.decode(), "credential": "issued"}}]
        else:
            answers = [{"when": "CON", "send": [{"packet": con}]},
                       {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0",
                                                             "credentials": {"CRED": "issued"}}}]}]
        # A keyed answer takes the password with its keys; a plain one beside
        # what it sends.
        (answers[1]["secure"] if keyed else answers[1])["password"] = RIGHT
        # The layer has work of its own once the device is signed on: a
        # push as soon as the connection is up.
        layer = {"handlers": {"1026": "echo"},
                 "sync": {"mailbox": self.mailbox, "service": 2050,
                          "pushes": [{"idle": 0, "edit": {"add": [{"folder": 1, "subject": "Pushed"}]},
                                      "push": {"folder": 1}}]}}
        return {"answers": answers, "message_layer": layer}

    def connection(self, scenario):
        server = gatewaysim.Server(scenario, None, 60)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        theirs.setblocking(False)
        connection = gatewaysim.Connection(server, ours, scenario)
        self.assertIsNone(connection.broken)
        return connection, theirs

    def exchange(self, connection, peer, frame):
        """The frames the gateway sent in answer to one device frame."""
        connection.buffer += frame
        connection.take_frames()
        data = b""
        while True:
            try:
                chunk = peer.recv(65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            data += chunk
        sent = []
        while data:
            size = frames.frame_size(data)
            sent.append(data[:size])
            data = data[size:]
        return sent

    def sign_on(self, keyed, definition, parts):
        """(connection, device's peer socket, inner block of the answer,
        the device's next message)."""
        connection, peer = self.connection(self.scenario(keyed, definition))
        device = KeyedDevice(self.blob) if keyed else PlainDevice()
        answer, = self.exchange(connection, peer, device.connect())
        device.connected(answer)
        self.assertEqual(connection.state.name, "verified")
        answer, = self.exchange(connection, peer, device.authenticate(parts))
        return connection, peer, device.inner(answer), device_message(getattr(device, "pipe_key", None))

    # The password is the part at its place in the definition the gateway
    # sent; with none, the device sends user name and password.
    CASES = [
        (None, [("PART1", "ana"), ("PART2", WRONG)], True),
        (None, [("PART1", "ana"), ("PART2", RIGHT)], False),
        ("1,USR.PWD", [("PART1", RIGHT), ("PART2", WRONG)], True),
        ("1,PWD", [("PART1", WRONG)], True),
        ("1,PWD", [("PART1", RIGHT)], False),
        ("1,USR.IMEI.PWD", [("PART1", "ana"), ("PART2", RIGHT), ("PART3", WRONG)], True),
        ("1,USR.IMEI.PWD", [("PART1", "ana"), ("PART2", WRONG), ("PART3", RIGHT)], False),
        # A restricted sign-on ignores the definition: user name and password.
        ("1,USR.IMEI.PWD", [("PART1", "ana"), ("PART2", RIGHT)], False),
        ("1,USR.IMEI.PWD", [("PART1", "ana"), ("PART2", WRONG)], True),
        # An issued credential carries no password to check.
        (None, [("CRED", "issued")], False),
    ]

    def test_the_password_is_checked_where_the_definition_puts_it(self):
        for keyed in (True, False):
            for definition, parts, refused in self.CASES:
                with self.subTest(keyed=keyed, definition=definition, parts=parts):
                    connection, _, inner, _ = self.sign_on(keyed, definition, parts)
                    self.assertEqual(inner[b"STAT"], b"6" if refused else b"0")
                    self.assertEqual(b"CRED" in inner, not refused, "a refused sign-on is issued no credential")
                    self.assertEqual(b"DESC" in inner, refused)
                    self.assertEqual(connection.state.name, "verified" if refused else "authenticated")

    def test_a_refused_device_is_not_signed_on(self):
        for keyed in (True, False):
            with self.subTest(keyed=keyed):
                connection, peer, inner, message = self.sign_on(keyed, None, [("PART1", "ana"), ("PART2", WRONG)])
                self.assertEqual(inner[b"STAT"], b"6")
                self.assertEqual(connection.state.name, "verified")
                self.assertFalse(connection.layer_taken)
                self.assertIsNone(connection.messages.owner)
                # A message before the sign-on is not the layer's: nobody
                # acknowledges it.
                self.assertEqual(self.exchange(connection, peer, message), [])
                # The layer's own work (its start, the push) waits for a
                # signed-on device.
                connection.tick()
                with self.assertRaises(BlockingIOError):
                    peer.recv(1)

    def test_an_answer_without_an_inner_status_does_not_sign_on(self):
        # The device reads a missing inner status as 1.
        scenario = self.scenario(False, None)
        del scenario["answers"][1]["send"][0]["packet"]["type"]
        connection, peer = self.connection(scenario)
        device = PlainDevice()
        self.exchange(connection, peer, device.connect())
        answer, = self.exchange(connection, peer, device.authenticate([("PART1", "ana"), ("PART2", RIGHT)]))
        self.assertNotIn(b"STAT", device.inner(answer))
        self.assertEqual(connection.state.name, "verified")
        self.assertFalse(connection.layer_taken)

    def test_the_right_password_signs_on_and_the_layer_works(self):
        for keyed in (True, False):
            with self.subTest(keyed=keyed):
                connection, peer, inner, message = self.sign_on(keyed, None, [("PART1", "ana"), ("PART2", RIGHT)])
                self.assertEqual(inner[b"STAT"], b"0")
                self.assertTrue(connection.layer_taken)
                self.assertIs(connection.messages.owner, connection)
                # The layer acknowledges the device's message first.
                sent = self.exchange(connection, peer, message)
                self.assertTrue(sent)
                (name, _), = frames.decode_frame(sent[0])
                self.assertEqual(name, b"MSG")


if __name__ == "__main__":
    unittest.main()
