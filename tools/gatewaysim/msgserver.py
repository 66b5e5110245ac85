"""The gateway's message layer over a pipe connection.

Once the connection is authenticated, the device's MSG packets are read
here: their header (under the pipe key while security is on) and cargo
(under the message-layer key, deflated per chunk). Each stream message is
acknowledged at once in a system message; a whole stream (BEGIN_STREAM to
END_STREAM) goes to the handler of its service id, whose answer goes back
as a reply stream in the same session, which the reply then ends. System
messages and what the device acknowledges are only logged.

A scenario turns it on with

    "message_layer": {"handlers": {"1026": "echo"}, "chunk": 32768,
                      "hold_acks": 0}

"handlers" maps service ids to the names of HANDLERS (a service without
one is answered with a NOSERVICE status); "hold_acks" is how many stream
messages get no ACK (the device then sends them again).
"""

import zlib

import frames
import gwsecurity
import msgblock
import msglayer

DEFAULT_CHUNK = 32768
FLAG = msglayer.FLAGS
SUBSEQ = FLAG["BEGIN_SUBSEQ"] | FLAG["END_SUBSEQ"]


def echo(request):
    return request


# Service handlers: the received stream's bytes in, the reply's bytes out
# (None for no reply stream). The sync server, provisioning and profiles
# plug in here.
HANDLERS = {
    "echo": echo,
}


class MessageError(Exception):
    pass


class MessageLayer:
    """The message layer of one connection: keyed by the connection's
    SecureSession (None or no pipe key: security off)."""

    def __init__(self, spec, secure_session, log):
        unknown = [v for v in spec.get("handlers", {}).values() if v not in HANDLERS]
        if unknown:
            raise ValueError("no message handler named %s" % ", ".join(map(repr, unknown)))
        self.handlers = {int(k): HANDLERS[v] for k, v in spec.get("handlers", {}).items()}
        self.chunk = int(spec.get("chunk", DEFAULT_CHUNK))
        self.hold_acks = int(spec.get("hold_acks", 0))
        self.secure = secure_session
        self.log = log
        self.streams = {}      # (gid, service, session) -> [(header bytes, cargo)]
        self.seen = set()      # (gid, service, session, sequence) acknowledged
        self.sent_numbers = 0  # the gateway's message-layer numbers

    # Keys

    def _pipe_key(self):
        if self.secure is None or self.secure.pipe_key is None:
            return None
        return self.secure.pipe_key

    def _strong(self):
        return bool(self.secure and self.secure.strong)

    # Receiving

    def receive(self, items):
        """The frames to send back for one device MSG packet's items."""
        fields = dict((name.decode("latin-1"), value) for name, value in items)
        header_bytes = fields.get("HDR")
        if not isinstance(header_bytes, (bytes, bytearray)) or not header_bytes:
            raise MessageError("message packet without header bytes")
        cargo = bytes(fields.get("DAT") or b"")
        key = self._pipe_key()
        if key is not None:
            header_bytes = gwsecurity.aes_decrypt(key, bytes(header_bytes), self._strong())
        header = msgblock.decode(bytes(header_bytes))
        self.log({"gid": header["gid"], "service_id": header["service_id"],
                  "session_id": header["session_id"], "sequence": header["sequence"],
                  "flags": header["sequence_flags"], "system": header["type"] == 1,
                  "statuses": [msglayer.STATUS_NAMES.get(s["type"], s["type"]) for s in header["statuses"]],
                  "cargo_bytes": len(cargo)})
        if header["type"] == 1:
            return []
        out = []
        stream_key = (header["gid"], header["service_id"], header["session_id"])
        seen_key = stream_key + (header["sequence"],)
        if self.hold_acks > 0:
            self.hold_acks -= 1
        else:
            out.append(self._system([{"type": "ACK", "gid": header["gid"], "service_id": header["service_id"],
                                      "session_id": header["session_id"], "sequence": header["sequence"]}],
                                    header["gid"]))
        if seen_key in self.seen:
            return out  # a resend: acknowledged again, handled once
        self.seen.add(seen_key)
        flags = header["sequence_flags"]
        if flags & FLAG["BEGIN_STREAM"]:
            self.streams[stream_key] = []
        blocks = self.streams.get(stream_key)
        if blocks is None:
            raise MessageError("stream message without its stream's start")
        blocks.append((bytes(header_bytes), cargo))
        if flags & FLAG["END_STREAM"]:
            del self.streams[stream_key]
            out += self._answer(header, blocks)
        return out

    def _answer(self, header, blocks):
        if self._pipe_key() is not None:
            data, _, _ = gwsecurity.mg_read_stream(self.secure.message_key, self._strong(),
                                                   self.secure.client_nonce, blocks)
        else:
            data = b""
            for header_bytes, cargo in blocks:
                if msgblock.decode(header_bytes)["compression"] == gwsecurity.COMPRESSION_DEFLATE and cargo:
                    cargo = zlib.decompress(cargo)
                data += cargo
        self.log({"stream": header["service_id"], "bytes": len(data)})
        handler = self.handlers.get(header["service_id"])
        if handler is None:
            return [self._system([{"type": "NOSERVICE", "gid": header["gid"], "service_id": header["service_id"],
                                   "session_id": header["session_id"]}], header["gid"])]
        reply = handler(data)
        if reply is None:
            return []
        return self._reply(header, reply)

    # Sending

    def _frame(self, header, cargo):
        header_bytes = msgblock.encode(header)
        key = self._pipe_key()
        if key is not None:
            header_bytes = gwsecurity.aes_encrypt(key, header_bytes, self._strong())
        # A value has at least one byte: a message without cargo has no DAT.
        items = [(b"HDR", header_bytes)] + ([(b"DAT", cargo)] if cargo else [])
        return frames.encode_frame([(b"MSG", items)])

    def _system(self, statuses, gid):
        return self._frame(msglayer.header_of({"system": True, "gid": gid, "statuses": statuses}), b"")

    def _reply(self, request, data):
        pieces = [data[i:i + self.chunk] for i in range(0, len(data), self.chunk)] or [b""]
        out = []
        for n, piece in enumerate(pieces):
            flags = SUBSEQ
            if n == 0:
                flags |= FLAG["BEGIN_STREAM"]
            if n == len(pieces) - 1:
                flags |= FLAG["END_STREAM"] | FLAG["END_SESSION"]
            cargo = zlib.compress(piece) if piece else b""
            encrypted = self._pipe_key() is not None
            number = self.sent_numbers
            self.sent_numbers += 1
            if encrypted and cargo:
                cargo = gwsecurity.mg_encrypt(self.secure.message_key, self._strong(),
                                              self.secure.server_nonce, number, cargo)
            header = msglayer.header_of({
                "gid": request["gid"], "service_id": request["service_id"],
                "session_id": request["session_id"], "sequence": n, "sequence_flags": flags,
                "compression": 1, "encryption": 1 if encrypted else 0, "security_sequence": number,
            })
            out.append(self._frame(header, cargo))
        return out
