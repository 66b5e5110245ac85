"""The gateway's protocol states of one pipe connection.

A connection starts "connected" (the device is to send CON); a connect
answer with status 0 moves it to "verified" (the device is to send AUTH);
an authentication answer with status 0 and inner status 0 moves it to
"authenticated", where gateway messages, pings and tests flow. Any other
connect or authentication answer (a refused credential, or one without an
inner status) leaves the state as it is.

Scenario answers may name the state they serve with "state" (one name or a
list); answers without it serve every state. Frames may be given as a
packet description ({"packet": {...}}, the forms of `packets answer`), so a
scenario speaks in statuses rather than bytes.
"""

import packets

STATES = ("connected", "verified", "authenticated")


def packet_frame(spec):
    """The bytes of {"packet": {...}}, else None."""
    if isinstance(spec, dict) and "packet" in spec:
        return packets.answer_frame(spec["packet"])
    return None


def _status(value):
    try:
        return int(value)
    except (TypeError, ValueError):
        return None


class ProtocolState:
    def __init__(self):
        self.name = "connected"

    def serves(self, answer):
        wanted = answer.get("state")
        if wanted is None:
            return True
        if isinstance(wanted, str):
            wanted = [wanted]
        return self.name in wanted

    def sent(self, spec):
        """Follows what the gateway sends: the answers that move the state."""
        if not (isinstance(spec, dict) and "packet" in spec):
            return
        packet = spec["packet"]
        kind = packet.get("kind")
        if kind == "CON" and self.name == "connected" and _status(packet.get("status")) == 0:
            self.name = "verified"
        elif (kind == "AUTH" and self.name == "verified" and _status(packet.get("status")) == 0
              and _status(packet.get("type")) == 0):
            # An answer without an inner status reads as inner status 1 on
            # the device: not signed on.
            self.name = "authenticated"


def _loop_bytes(items):
    """The LOOP value of a device's test frame, else None."""
    for name, value in items:
        if name == b"TST" and isinstance(value, list):
            for inner, bytes_ in value:
                if inner == b"LOOP" and isinstance(bytes_, (bytes, bytearray)):
                    return bytes(bytes_)
    return None


def echo_frame(entry, items):
    """The frame answering a device's loop packet as {"echo": true} asks:
    the loop bytes back, or the "alter" text in their place, with the
    entry's "command" when given. None when the frame holds no loop bytes
    (the entry does not serve it)."""
    loop = _loop_bytes(items)
    if loop is None:
        return None
    answer = {"kind": "TST", "loop": {"hex": (entry.get("alter", "").encode("latin-1") or loop).hex()}}
    if entry.get("command") is not None:
        answer["command"] = str(entry["command"])
    return packets.answer_frame(answer)
