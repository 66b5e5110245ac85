"""The gateway's protocol states of one pipe connection.

A connection starts "connected" (the device is to send CON); a connect
answer with status 0 moves it to "verified" (the device is to send AUTH);
an authentication answer with status 0 and inner status 0 moves it to
"authenticated", where gateway messages, pings and tests flow. Any other
connect or authentication answer leaves the state as it is.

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
              and _status(packet.get("type", 0)) == 0):
            self.name = "authenticated"
