#!/usr/bin/python3
"""The gateway's message layer, as the device meets it.

Builds what the gateway sends (gateway messages with statuses, server
statuses and system messages, NFY notifications), reads what the device
sends, and writes the device's one-line message dump for a header, so that
tests can hold the device's log against it. Headers travel in the block form
of msgblock.py; notifications are enciphered with gwsecurity.py.

Command line: `gatewaysim.py msglayer` reads a JSON list of requests on
standard input and writes one line per request:

  {"op": "message", header fields..., "flags": [names], "statuses": [...],
   "cargo": text or {"hex": ...}, "total": n}
      -> "HEADER-HEX CARGO-HEX TOTAL" (CARGO-HEX "-" without cargo)
     Header fields are msgblock's ("gid", "service_id", "session_id",
     "sequence", "sequence_flags", "cargo_offset", "type", "reason",
     "server_status", "server_status_string", "compression", "encryption",
     "security_sequence"); "system": true sets the system type. A status
     names its type ("ACK", ... or a number) and its "gid", "service_id",
     "session_id", "sequence", "offset". "total" is the whole cargo's size
     (default: the cargo's length).
  {"op": "dump", "text": ..., the same fields, "received": true}
      -> the dump line as a JSON string (of a received header unless
         "received" is false)
  {"op": "nfy", "command": text, "layout": "both" | "start" | "end" |
   "reversed" | "adjacent" | "none", "key_source": {"hex": ...} or absent,
   "nul": true (a NUL and more bytes after the end marker)}
      -> hex of the NFY packet's bytes (enciphered when a key source is given)
  {"op": "read", "header": hex}
      -> the device's header as JSON, statuses with type names
  {"op": "fuzz", "seed": n, "count": n}
      -> count lines as "message": headers the device must survive
"""

import json
import random
import sys

import gwsecurity
import msgblock

STATUS_TYPES = {
    "ACK": 1, "EXPIRED": 2, "CLEARSESSION": 3, "CLEARGLOBALSESSION": 4,
    "CLEARDEVICE": 5, "RESETDEVICE": 6, "SERVERDATALOSS": 7, "NOSERVICE": 8,
    "STREAMACK": 9, "SESSIONEXPIRED": 10, "RANGEACK": 11, "KEEPALIVE": 12,
}
STATUS_NAMES = {value: name for name, value in STATUS_TYPES.items()}

FLAGS = {
    "BEGIN_SESSION": 0x01, "END_SESSION": 0x02, "BEGIN_STREAM": 0x04,
    "END_STREAM": 0x08, "BEGIN_SUBSEQ": 0x10, "END_SUBSEQ": 0x20,
    "BEGIN_GLOBALSESSION": 0x40, "END_GLOBALSESSION": 0x80,
}

SERVICE_NAMES = {
    0: "Authentication", 1: "Security", 515: "Loopback", 1026: "Wireless Email",
    1544: "FileSync", 1801: "Profile", 1802: "Log", 1803: "Timezone",
    1804: "Language", 1818: "DeviceData", 5141: "OnDeviceSetup",
    6165: "OnDeviceSetup-Restricted", 0xFFFF: "none",
}
REASON_NAMES = {0: "NFY", 1: "SMS", 2: "CLIENTPUSH", 3: "MANUAL", 4: "TIMED",
                5: "DIRECTPUSH", -1: "NONE"}

NFY_START = b"SYNCLOGC:)"
NFY_END = b"(:CGOLCNYS"

HEADER_FIELDS = ("gid", "service_id", "session_id", "sequence", "sequence_flags",
                 "cargo_offset", "type", "reason", "server_status",
                 "server_status_string", "compression", "encryption",
                 "security_sequence")


def data_of(spec):
    if spec is None:
        return b""
    if isinstance(spec, dict):
        return bytes.fromhex(spec["hex"])
    return spec.encode("latin-1")


def status_of(spec):
    s = dict(msgblock.STATUS_DEFAULTS)
    for key in ("gid", "service_id", "session_id", "sequence", "offset"):
        if key in spec:
            s[key] = spec[key]
    kind = spec.get("type", 0)
    s["type"] = STATUS_TYPES[kind] if isinstance(kind, str) else int(kind)
    return s


def header_of(request):
    header = msgblock.new_header()
    for key in HEADER_FIELDS:
        if key in request:
            header[key] = request[key]
    for name in request.get("flags", []):
        header["sequence_flags"] |= FLAGS[name]
    if request.get("system"):
        header["type"] = 1
    header["statuses"] = [status_of(s) for s in request.get("statuses", [])]
    return header


def message(request):
    header = header_of(request)
    cargo = data_of(request.get("cargo"))
    total = request.get("total", len(cargo))
    cargo_hex = cargo.hex().upper() if cargo else "-"
    return "%s %s %d" % (msgblock.encode(header).hex().upper(), cargo_hex, total)


def hex8(value):
    return "0x%08X" % (value & 0xFFFFFFFF)


def service_name(service_id):
    return SERVICE_NAMES.get(service_id, hex8(service_id))


def escaped(text):
    out = []
    for c in text.encode("latin-1") if isinstance(text, str) else text:
        out.append("\\x%02X" % c if c < 0x20 or c > 0x7E or c == 0x5C else chr(c))
    return "".join(out)


def dump(request):
    """The device's dump of a header it received: the text, ":", the fields
    in the order and forms of the dump format."""
    h = header_of(request)
    cargo = data_of(request.get("cargo"))
    cargo_size = request.get("total", len(cargo))
    current = len(cargo)
    system = h["type"] == 1
    gid = h["gid"]
    out = [request.get("text", ""), ":"]
    if system:
        out.append("System Message:")
        if gid is not None:
            out.append("Service[%s] GlobalSession[%s]" % (service_name(h["service_id"]), escaped(gid)))
    else:
        out.append(service_name(h["service_id"]))
        if gid is not None:
            out.append(" GlobalSession[%s]" % escaped(gid))
    has_session = h["session_id"] != msgblock.NO_SESSION
    if has_session:
        out.append(" Session[%s]" % hex8(h["session_id"]))
    if h["sequence"] != -1:
        out.append(" Sequence[%s]" % hex8(h["sequence"]))
    if gid is not None or has_session:
        flags = h["sequence_flags"]
        out.append(" Sequence Flags[%s=" % hex8(flags))
        if flags == 0:
            out.append("NONE ")
        else:
            names = []
            if gid is not None:
                names += ["BEGIN_GLOBALSESSION", "END_GLOBALSESSION"]
            if has_session:
                names += ["BEGIN_SESSION", "END_SESSION"]
            if not system:
                names += ["BEGIN_STREAM", "END_STREAM", "BEGIN_SUBSEQ", "END_SUBSEQ"]
            for name in names:
                if flags & FLAGS[name]:
                    out.append(name + " ")
        out.append("]")
    if not system:
        # The block carries the encryption whenever it differs from what
        # element 32 implies, so the device reads the header's own value.
        encryption = h["encryption"]
        out.append(" Security Sequence[%s] Cargo Size[%s]" % (hex8(h["security_sequence"]), hex8(cargo_size)))
        if current != cargo_size:
            out.append(" Current Cargo Size[%s]" % hex8(current))
        if h["cargo_offset"]:
            out.append(" Cargo Offset[%s]" % hex8(h["cargo_offset"]))
        # The device's reader skips element 56: a received header keeps the
        # default reason.
        reason = -1 if request.get("received", True) else h["reason"]
        out.append(" Reason[%s]" % REASON_NAMES.get(reason, str(reason)))
        if h["compression"] != 1:
            out.append(" Compression[%d]" % h["compression"])
        if encryption != 1:
            out.append(" Encryption[%d]" % encryption)
    if h["server_status"]:
        out.append(" Server Status[%d]" % h["server_status"])
    if h["server_status_string"] is not None:
        out.append(" Server Status String[%s]" % escaped(h["server_status_string"]))
    for s in h["statuses"]:
        # The block leaves out what a status shares with its header.
        sgid = s["gid"] if s["gid"] is not None else gid
        out.append("\n Status[")
        out.append(STATUS_NAMES[s["type"]] + "," if s["type"] in STATUS_NAMES else hex8(s["type"]) + ",")
        out.append(service_name(s["service_id"]))
        if sgid is not None:
            out.append(" GlobalSession[%s]" % escaped(sgid))
        if s["session_id"] != msgblock.NO_SESSION:
            out.append(" Session[%s]" % hex8(s["session_id"]))
        if s["sequence"] != -1:
            out.append(" Sequence[%s]" % hex8(s["sequence"]))
        out.append("]")
    return json.dumps("".join(out))


def nfy(request):
    command = data_of(request.get("command", ""))
    layout = request.get("layout", "both")
    if layout == "both":
        text = b"push " + NFY_START + command + NFY_END + b" tail"
    elif layout == "start":
        text = NFY_START + command
    elif layout == "end":
        text = command + NFY_END
    elif layout == "reversed":
        text = NFY_END + command + NFY_START
    elif layout == "adjacent":
        text = NFY_START + NFY_END
    else:
        text = command
    if request.get("nul"):
        text += b"\x00" + NFY_START + b"hidden" + NFY_END
    if "key_source" in request:
        return gwsecurity.nfy_encode(data_of(request["key_source"]), text).encode("ascii").hex().upper()
    return text.hex().upper()


def read(request):
    header = msgblock.decode(bytes.fromhex(request["header"]))
    for s in header["statuses"]:
        s["type"] = STATUS_NAMES.get(s["type"], s["type"])
    return json.dumps(header, sort_keys=True)


def fuzz(request):
    """Headers a gateway should not send but the device must survive."""
    rng = random.Random(request.get("seed", 1))
    lines = []
    for i in range(request.get("count", 20)):
        kind = i % 5
        gid = str(0x80000000 + rng.randrange(0x7FFFFFFF))
        if kind == 0:     # a status type nobody knows
            spec = {"gid": gid, "system": True,
                    "statuses": [{"type": rng.choice([0, 13, 99, 0x7FFFFFFF]), "gid": gid}]}
        elif kind == 1:   # statuses without a GID
            spec = {"system": True,
                    "statuses": [{"type": rng.choice(list(STATUS_TYPES)), "service_id": 1026,
                                  "session_id": 2, "sequence": 0} for _ in range(3)]}
        elif kind == 2:   # a long status list
            spec = {"gid": gid, "system": True,
                    "statuses": [{"type": rng.choice(["ACK", "KEEPALIVE", "RANGEACK"]), "gid": gid,
                                  "service_id": 1026, "session_id": 2 * n, "sequence": n}
                                 for n in range(300)]}
        elif kind == 3:   # the system type with stream flags
            spec = {"gid": gid, "system": True, "service_id": 1026, "session_id": 2, "sequence": 0,
                    "flags": ["BEGIN_STREAM", "END_STREAM", "BEGIN_SUBSEQ", "END_SUBSEQ"],
                    "cargo": "x" * rng.randrange(1, 40)}
        else:             # a status whose GID is text no gateway makes
            spec = {"system": True,
                    "statuses": [{"type": "CLEARGLOBALSESSION", "gid": "\x01\x1b[2J" + gid}]}
        lines.append(message(spec))
    return "\n".join(lines)


OPERATIONS = {"message": message, "dump": dump, "nfy": nfy, "read": read, "fuzz": fuzz}


def add_arguments(parser):
    parser.description = "the gateway's message layer (JSON requests on standard input)"


def run(args, stdin, stdout):
    requests = json.load(stdin)
    status = 0
    for request in requests:
        try:
            stdout.write(OPERATIONS[request["op"]](request) + "\n")
        except (KeyError, ValueError, msgblock.BlockError) as error:
            stdout.write(json.dumps({"error": str(error)}) + "\n")
            status = 1
    stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(run(None, sys.stdin, sys.stdout))
