"""A misbehaving gateway for tests: turns a `serve` scenario into one that
drips, stalls, answers garbage or frames with a bad length, never ends a
reply stream, or never answers one sync command.

    gatewaysim.py serve --scenario FILE --hostile MODE[:VALUE]

SIGUSR1 to the server ends the mode for the connections made after it.

| mode | what the gateway does |
|---|---|
| `drip[:S]` | every pipe answer one byte per write, S seconds apart (default 10) |
| `stall[:N]` | the connect answer cut after N bytes (default half), then silence |
| `garbage[:SEED]` | every frame the device sends is answered with random bytes that never start with the magic |
| `signed_garbage[:SEED]` | the connect and authentication packets are answered as the scenario says, the authentication answer followed at once by garbage; every later frame, a message too, is answered with garbage |
| `bad_length[:KIND]` | every frame is answered with a frame whose length is wrong: `zero` (a frame length of 0), `negative` (the 6-byte form with the sign bit set), `overrun` (an item longer than its frame), `short` (a frame length past the bytes that follow, then silence) |
| `endless[:K]` | the K-th sync command of the run (default 3) is answered with a stream that never ends |
| `silent[:K]` | the K-th sync command of the run (default 3) is taken and never answered; the connection stays up |
| `tlsstall` | with `--tls-dir`: every connection is taken and the TLS handshake never answered; the connection stays up, silent |

The frames are built here from the pipe's framing rules alone: the magic
"<:)>", a length field of 2 bytes (0 to 65534) or FF FF and 4 bytes
(a signed 32-bit number), counting the bytes after it, then items, each a
name and a value, each with such a length field.
"""

import copy
import random
import socket
import struct
import time

MAGIC = b"<:)>"
MODES = ("drip", "stall", "garbage", "signed_garbage", "bad_length", "endless", "silent", "tlsstall")
BAD_LENGTHS = ("zero", "negative", "overrun", "short")


class HostileError(ValueError):
    pass


def length_field(value):
    """The length field: 2 bytes below 65535, else FF FF and 4 bytes."""
    if 0 <= value <= 0xFFFE:
        return struct.pack(">H", value)
    return b"\xff\xff" + struct.pack(">i" if value < 0 else ">I", value)


def item(name, value):
    return length_field(len(name)) + name + length_field(len(value)) + value


def frame(body):
    return MAGIC + length_field(len(body)) + body


def garbage(seed, size=64):
    """Random bytes that are no frame: they never start with the magic."""
    data = bytearray(random.Random(seed).randbytes(size))
    if data[:1] == MAGIC[:1]:
        data[0] ^= 0xFF
    return bytes(data)


def bad_length(kind):
    """A frame whose length cannot be right."""
    status = item(b"CON", item(b"STAT", b"0"))
    if kind == "zero":
        return MAGIC + length_field(0) + status
    if kind == "negative":
        return MAGIC + b"\xff\xff" + struct.pack(">i", -2) + status
    if kind == "overrun":
        # The value's length runs past the end of the frame.
        body = length_field(3) + b"CON" + length_field(5000) + b"STAT"
        return frame(body)
    if kind == "short":
        # A frame announced far longer than what follows.
        return MAGIC + length_field(60000) + status
    raise HostileError("unknown bad length %r (one of %s)" % (kind, ", ".join(BAD_LENGTHS)))


def parse_mode(text):
    """MODE or MODE:VALUE."""
    mode, _, value = text.partition(":")
    if mode not in MODES:
        raise HostileError("unknown hostile mode %r (one of %s)" % (mode, ", ".join(MODES)))
    return mode, value or None


def _sync_at(scenario, number, answer):
    layer = scenario.setdefault("message_layer", {})
    sync = layer.get("sync")
    if sync is None:
        raise HostileError("%s needs a scenario with a sync service" % answer)
    sync.setdefault("at", {})[str(number)] = answer


def apply(scenario, text):
    """The scenario with the hostile mode applied (a new dictionary)."""
    mode, value = parse_mode(text)
    out = copy.deepcopy(scenario)
    if mode == "drip":
        pause = float(value) if value else 10.0
        for answer in out.get("answers", []):
            answer.update({"split": "bytes", "pause": pause})
    elif mode == "stall":
        cut = int(value) if value else "half"
        answers = out.get("answers", [])
        connect = [a for a in answers if a.get("when") == "CON"] or answers[:1]
        if not connect:
            raise HostileError("stall needs a scenario that answers the connect packet")
        connect[0].update({"truncate": cut, "then": "silence"})
    elif mode == "garbage":
        seed = int(value) if value else 84
        out["answers"] = [{"when": "*", "send": [{"raw": garbage(seed).hex()}]}]
    elif mode == "signed_garbage":
        seed = int(value) if value else 84
        sign_on = [a for a in out.get("answers", []) if a.get("when") in ("CON", "AUTH")]
        if len(sign_on) < 2:
            raise HostileError("signed_garbage needs a scenario that answers the connect and authentication packets")
        noise = {"raw": garbage(seed).hex()}
        for answer in sign_on:
            if answer["when"] == "AUTH":
                answer["send"] = answer.get("send", []) + [noise]
        out["answers"] = sign_on + [{"when": "*", "send": [noise]}]
        # Messages are answered like any other frame.
        out.pop("message_layer", None)
    elif mode == "bad_length":
        kind = value or "zero"
        answer = {"when": "*", "send": [{"raw": bad_length(kind).hex()}]}
        if kind == "short":
            answer["then"] = "silence"
        out["answers"] = [answer]
    elif mode in ("endless", "silent"):
        _sync_at(out, int(value) if value else 3, mode)
    elif mode == "tlsstall":
        out["tls_handshake"] = "stall"
    return out


def stalls_tls(scenario):
    """Whether the TLS handshake of every connection is left unanswered."""
    return scenario.get("tls_handshake") == "stall"


def hold_silent(sock, deadline):
    """Keeps the connection open without a byte until the peer closes it or
    the deadline passes; what the peer sends is read and dropped."""
    sock.settimeout(1)
    try:
        while time.monotonic() < deadline:
            try:
                if not sock.recv(4096):
                    break
            except socket.timeout:
                continue
    except OSError:
        pass
    finally:
        sock.close()
