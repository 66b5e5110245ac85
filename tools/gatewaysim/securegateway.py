"""Answers of a gateway that runs the real key exchanges of a connect.

A scenario answer with "secure": {...} instead of "send" is built here from
the device's frame it answers, with the keys of the connection:

    {"when": "CON",  "secure": {"kind": "CON", "status": "0", "key_file": PEM,
                                "omit_key": false, "mgv": "9.0",
                                "credentials": "1,USR.PWD"}}
    {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0",
                                "key_file": PEM, "passphrase": TEXT,
                                "credential": TEXT, "password": TEXT}}

CON: the device's DAT is a wrapped-key packet under the gateway's RSA key
(key_file) holding CPK (standard) or CPK256 (strong); the answer carries the
gateway's pipe public key as SPK or SPK256, or none with "omit_key".
AUTH: the device's DAT is that packet again under the pipe key, holding the
message-layer public key and the credentials; with "password", a first
credential whose password part (packets.sent_password: where the connect
answer's definition puts it) differs is refused as a gateway refuses it:
inner status 6 (the primary credential failed), no credential issued. The
answer carries both nonces and the inner block under the message-layer key,
then the gateway's message-layer public key in the pipe data, last. A
partial reconnect (no public key) keeps the message-layer key: its inner
block is under that key as ever, with no nonces, and the pipe data repeats
the gateway's message-layer public key.
"""

import frames
import gwsecurity
import packets


class NoKeys(ValueError):
    """A partial reconnect for which this gateway holds no message-layer key:
    none was agreed since it started. It closes the connection unanswered,
    and the device's next sign-on must be a full one."""


class SecureSession:
    """The keys one connection agreed; the message-layer key outlives its
    connection, for the partial reconnects that keep it."""

    message_key = None
    message_public = None
    # The message layer's nonce bases of the full connect: the device's
    # messages count from the client's, the gateway's from the server's.
    client_nonce = None
    server_nonce = None

    def __init__(self):
        self.strong = False
        self.pipe_key = None
        # The last AUTH answered was a partial reconnect (no public key).
        self.partial = False


def _items(block):
    return [(name.decode("latin-1"), value)
            for name, value in frames.decode_items(block, containers=frozenset())]


def _device_items(frame, kind):
    decoded = frames.decode_frame(bytes(frame), containers=frozenset())
    if not decoded or decoded[0][0].decode("latin-1") != kind:
        raise ValueError("not a %s packet" % kind)
    return _items(decoded[0][1])


def _field(items, *names):
    for name, value in items:
        if name in names:
            return name, value
    raise ValueError("no %s" % "/".join(names))


class Answer:
    """A keyed answer: its frame's bytes, and the plain packet description
    of what it says (kind, status and, for AUTH, the inner status sent), by
    which the connection's protocol state moves."""

    def __init__(self, frame, packet):
        self.frame = frame
        self.packet = packet


def answer(session, spec, frame, definition=None):
    """The Answer to the device's frame. definition: the credential
    definition text this connection's connect answer carried, if any."""
    key = gwsecurity.load_private_key(spec["key_file"])
    kind = spec["kind"]
    if kind == "CON":
        _, sealed = _field(_device_items(frame, "CON"), "DAT")
        _, clear = gwsecurity.pgp_unwrap(key, sealed)
        name, peer = _field(_items(clear), "CPK", "CPK256")
        session.strong = name == "CPK256"
        public, session.pipe_key = gwsecurity.pipe_setup(session.strong, peer)
        items = [(b"STAT", str(spec.get("status", "0")).encode())]
        # The gateway's versions, ping settings and credential definition
        # travel in the clear beside the key, as in a plain connect answer.
        plain = {name: value for name, value in spec.items() if name not in ("status", "spk", "spk256")}
        items += packets.build_answer(dict(plain, kind="CON"))[0][1]
        if not spec.get("omit_key"):
            items.append((b"SPK256" if session.strong else b"SPK", public))
        return Answer(frames.encode_frame([(b"CON", items)]),
                      {"kind": "CON", "status": str(spec.get("status", "0"))})
    if kind == "AUTH":
        if session.pipe_key is None:
            raise ValueError("AUTH before a keyed CON")
        _, sealed = _field(_device_items(frame, "AUTH"), "DAT")
        inner = gwsecurity.aes_decrypt(session.pipe_key, sealed, session.strong)
        _, clear = gwsecurity.pgp_unwrap(key, inner)
        peers = [value for name, value in _items(clear) if name in ("CPK", "CPK256")]
        session.partial = not peers
        refused = packets.refuses_password(spec.get("password"), definition, _items(clear))
        inner_status = packets.REFUSED_STATUS if refused else str(spec.get("type", "0"))
        block_items = [(b"STAT", inner_status.encode())]
        if refused:
            block_items.append((b"DESC", packets.REFUSED_TEXT.encode()))
        elif spec.get("credential") is not None:
            # The credential the gateway issues for the next sign-ons.
            block_items.append((b"CRED", str(spec["credential"]).encode("latin-1")))
        block = frames.encode_items(block_items)
        items = [(b"STAT", str(spec.get("status", "0")).encode())]
        if peers:
            setup = gwsecurity.mg_setup(session.strong, peers[0], spec["passphrase"].encode("latin-1"))
            SecureSession.message_key = setup["key"]
            SecureSession.message_public = setup["public"]
            SecureSession.client_nonce = setup["client_nonce"]
            SecureSession.server_nonce = setup["server_nonce"]
            items += [(b"CNCE", setup["cnce"]), (b"SNCE", setup["snce"])]
        elif SecureSession.message_key is None:
            raise NoKeys("no keys for a partial reconnect")
        # A partial reconnect keeps the message-layer key, its nonces and
        # counter: no new nonces; the pipe data, which must not be empty,
        # repeats the gateway's public key, from which the device derives
        # the key it already holds.
        data = frames.encode_items([(b"SPK256" if session.strong else b"SPK", SecureSession.message_public)])
        items += [(b"AUTH", gwsecurity.aes_encrypt(SecureSession.message_key, block, session.strong)),
                  (b"DAT", gwsecurity.aes_encrypt(session.pipe_key, data, session.strong))]
        return Answer(frames.encode_frame([(b"AUTH", items)]),
                      {"kind": "AUTH", "status": str(spec.get("status", "0")), "type": inner_status})
    raise ValueError("no secure answer of kind %r" % kind)
