#!/usr/bin/python3
"""Message-block codec of the gateway simulator.

A message block is the header of one gateway message: a binary XML token
stream without the document header, under the message-block document type.
The root is element 16; every value is an element holding one OPAQUE token
with decimal text (integers) or raw bytes (strings).

The decoder reads both header forms the device may send: separate elements,
and the compact element 54 ("1,2,GID,service high,service low,session,
sequence,flags,security sequence[,compression]"). The encoder writes the
separate form, as the gateway does towards the device.

Headers are plain dicts; HEADER_DEFAULTS and STATUS_DEFAULTS give their keys.

Command line, JSON on standard input and output (keys sorted):
  msgblock.py decode   input: a hex string or a list of them;
                       output: a header (or a list; a failed block gives
                       {"error": text} in the list)
  msgblock.py encode   input: a header or a list of them; output: hex text(s)
A single block that fails exits with status 1 and {"error": text}.
"""

import json
import sys

# Tokens of the binary form.
SWITCH_PAGE = 0x00
END = 0x01
STR_I = 0x03
OPAQUE = 0xC3
CONTENT = 0x40
ATTRIBUTES = 0x80
TAG_MASK = 0x3F

# Elements of the message block.
COMPRESSION = 7
DROPPED_8 = 8
SERVICE_HIGH = 10
SERVICE_LOW = 11
SESSION_ID = 12
SEQUENCE = 13
DROPPED_14 = 14
SEQUENCE_FLAGS = 15
BLOCK = 16
TYPE = 20
STATUS = 21
SECOND_ID_HIGH = 24
SECOND_ID_LOW = 25
SECURITY_SEQUENCE = 32
FORM = 33
SERVER_STATUS = 37
SERVER_STATUS_STRING = 38
STATUS_TYPE = 50
GID = 51
ENCRYPTION = 52
CARGO_OFFSET = 53
COMPACT = 54
REASON = 56

NO_SERVICE = 0xFFFF
NO_SESSION = 0xFFFFFFFF
MAX_DEPTH = 64

HEADER_DEFAULTS = {
    "sequence_flags": 0,
    "sequence": -1,
    "cargo_offset": 0,
    "gid": None,
    "session_id": NO_SESSION,
    "service_id": NO_SERVICE,
    "security_sequence": -1,
    "compression": 0,
    "encryption": 0,
    "type": 0,
    "reason": -1,
    "server_status": 0,
    "server_status_string": None,
    "statuses": [],
}

STATUS_DEFAULTS = {
    "type": 0,
    "service_id": NO_SERVICE,
    "session_id": NO_SESSION,
    "gid": None,
    "sequence": -1,
    "offset": 0,
}


class BlockError(ValueError):
    pass


def new_header():
    header = dict(HEADER_DEFAULTS)
    header["statuses"] = []
    return header


# ---------------------------------------------------------------- tokens

class Element:
    def __init__(self, tag):
        self.tag = tag
        self.content = None     # bytes of the OPAQUE token, if any
        self.children = []


def read_mb_uint32(data, pos):
    value = 0
    for count in range(5):
        if pos >= len(data):
            raise BlockError("truncated multi-byte integer")
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            if value > 0xFFFFFFFF:
                raise BlockError("multi-byte integer beyond 32 bits")
            return value, pos
    raise BlockError("multi-byte integer longer than five bytes")


def parse_tree(data):
    """The root element of the block, with its children in order."""
    pos = 0
    stack = []
    root = None
    while pos < len(data):
        token = data[pos]
        pos += 1
        if token == SWITCH_PAGE:
            if pos >= len(data):
                raise BlockError("truncated page switch")
            pos += 1
            continue
        if token == END:
            if not stack:
                raise BlockError("end without element")
            stack.pop()
            if not stack:
                return root
            continue
        if token == STR_I:
            end = data.find(b"\0", pos)
            if end < 0:
                raise BlockError("unterminated inline string")
            pos = end + 1
            continue
        if token == OPAQUE:
            length, pos = read_mb_uint32(data, pos)
            if length > len(data) - pos:
                raise BlockError("opaque data beyond the block")
            if not stack:
                raise BlockError("data outside the root")
            stack[-1].content = bytes(data[pos:pos + length])
            pos += length
            continue
        if token & ATTRIBUTES:
            raise BlockError("attributes are not part of the block")
        element = Element(token & TAG_MASK)
        if not stack:
            if element.tag != BLOCK:
                raise BlockError("root is element %d, not %d" % (element.tag, BLOCK))
            root = element
        else:
            stack[-1].children.append(element)
        if token & CONTENT:
            if len(stack) >= MAX_DEPTH:
                raise BlockError("elements nested too deep")
            stack.append(element)
        elif not stack:
            return root
    if root is None:
        raise BlockError("no root element")
    raise BlockError("block ends inside an element")


# ---------------------------------------------------------------- values

def parse_int(content, unsigned=False):
    """Decimal text with an optional '-'; no bytes read as 0. Unsigned
    fields take either the unsigned or the signed 32-bit text."""
    text = (content or b"").split(b"\0", 1)[0]
    if not text:
        return 0
    digits = text[1:] if text[:1] == b"-" else text
    if not digits or not digits.isdigit():
        raise BlockError("not an integer: %r" % text)
    value = int(text)
    if value < -(1 << 31) or value > ((1 << 32) - 1 if unsigned else (1 << 31) - 1):
        raise BlockError("integer out of range: %r" % text)
    return value & 0xFFFFFFFF if unsigned else value


def parse_text(content):
    return (content or b"").decode("latin-1")


def set_service_byte(service_id, value, high):
    byte = value & 0xFF
    return ((service_id & 0x00FF) | (byte << 8)) if high else ((service_id & 0xFF00) | byte)


def apply_compact(header, content):
    fields = parse_text(content).split(",")
    if len(fields) not in (9, 10) or fields[0] != "1" or fields[1] != "2":
        raise BlockError("not a compact header: %r" % content)
    ints = [parse_int(f.encode("latin-1")) for f in fields[3:]]
    header["gid"] = fields[2]
    header["service_id"] = ((ints[0] & 0xFF) << 8) | (ints[1] & 0xFF)
    header["session_id"] = parse_int(fields[5].encode("latin-1"), unsigned=True)
    header["sequence"] = ints[3]
    header["sequence_flags"] = parse_int(fields[7].encode("latin-1"), unsigned=True)
    header["security_sequence"] = ints[5]
    # A security sequence means the cargo is encrypted, as with element 32.
    if ints[5] != -1:
        header["encryption"] = 1
    if len(ints) == 7:
        header["compression"] = ints[6]


def decode_status(element, header):
    # What a status leaves out, it shares with its header.
    status = dict(STATUS_DEFAULTS)
    status["service_id"] = header["service_id"]
    status["session_id"] = header["session_id"]
    status["gid"] = header["gid"]
    for child in element.children:
        tag, content = child.tag, child.content
        if tag == STATUS_TYPE:
            status["type"] = parse_int(content)
        elif tag == SERVICE_HIGH or tag == SERVICE_LOW:
            status["service_id"] = set_service_byte(status["service_id"], parse_int(content),
                                                    tag == SERVICE_HIGH)
        elif tag == SESSION_ID:
            status["session_id"] = parse_int(content, unsigned=True)
        elif tag == SEQUENCE:
            status["sequence"] = parse_int(content)
        elif tag == CARGO_OFFSET:
            status["offset"] = parse_int(content)
        elif tag == GID:
            status["gid"] = parse_text(content)
    return status


def decode(data):
    """The header of a message block (bytes)."""
    root = parse_tree(bytes(data))
    header = new_header()
    header["form"] = "separate"
    for child in root.children:
        tag, content = child.tag, child.content
        if tag == COMPACT:
            apply_compact(header, content)
            header["form"] = "compact"
        elif tag == COMPRESSION:
            header["compression"] = parse_int(content)
        elif tag == SERVICE_HIGH or tag == SERVICE_LOW:
            header["service_id"] = set_service_byte(header["service_id"], parse_int(content),
                                                    tag == SERVICE_HIGH)
        elif tag == SESSION_ID:
            header["session_id"] = parse_int(content, unsigned=True)
        elif tag == SEQUENCE:
            header["sequence"] = parse_int(content)
        elif tag == SEQUENCE_FLAGS:
            header["sequence_flags"] = parse_int(content, unsigned=True)
        elif tag == TYPE:
            header["type"] = parse_int(content)
        elif tag == SECURITY_SEQUENCE:
            header["security_sequence"] = parse_int(content)
            header["encryption"] = 1
        elif tag == ENCRYPTION:
            header["encryption"] = parse_int(content)
        elif tag == CARGO_OFFSET:
            header["cargo_offset"] = parse_int(content, unsigned=True)
        elif tag == SERVER_STATUS:
            header["server_status"] = parse_int(content)
        elif tag == SERVER_STATUS_STRING:
            header["server_status_string"] = parse_text(content)
        elif tag == GID:
            header["gid"] = parse_text(content)
        elif tag == REASON:
            header["reason"] = parse_int(content)
        elif tag == STATUS:
            status = decode_status(child, header)
            if status not in header["statuses"]:
                header["statuses"].append(status)
        # 8, 14, 24, 25 and 33 carry nothing the gateway keeps.
    return header


# ---------------------------------------------------------------- encoding

def mb_uint32(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def element(tag, content):
    if isinstance(content, int):
        content = str(content).encode("ascii")
    elif isinstance(content, str):
        content = content.encode("latin-1")
    return bytes([tag | CONTENT, OPAQUE]) + mb_uint32(len(content)) + content + bytes([END])


def encode(header):
    """The separate form of a header (dict with HEADER_DEFAULTS' keys)."""
    h = dict(HEADER_DEFAULTS)
    h.update(header)
    out = bytearray([BLOCK | CONTENT])
    out += element(FORM, "2")
    if h["security_sequence"] != -1:
        out += element(SECURITY_SEQUENCE, h["security_sequence"])
    if h["service_id"] != NO_SERVICE:
        out += element(SERVICE_HIGH, (h["service_id"] >> 8) & 0xFF)
        out += element(SERVICE_LOW, h["service_id"] & 0xFF)
    if h["session_id"] != NO_SESSION:
        out += element(SESSION_ID, h["session_id"])
    if h["sequence"] != -1:
        out += element(SEQUENCE, h["sequence"])
    if h["sequence"] != -1 or h["sequence_flags"] != 0:
        out += element(SEQUENCE_FLAGS, h["sequence_flags"])
    if h["gid"] is not None:
        out += element(GID, h["gid"])
    if h["compression"] != 0:
        out += element(COMPRESSION, h["compression"])
    # Element 32 alone already reads as encrypted.
    implied = 1 if h["security_sequence"] != -1 else 0
    if h["encryption"] != implied:
        out += element(ENCRYPTION, h["encryption"])
    if h["reason"] != -1:
        out += element(REASON, h["reason"])
    if h["cargo_offset"] != 0:
        out += element(CARGO_OFFSET, h["cargo_offset"])
    if h["server_status"] != 0:
        out += element(SERVER_STATUS, h["server_status"])
    if h["server_status_string"] is not None:
        out += element(SERVER_STATUS_STRING, h["server_status_string"])
    for status in h["statuses"]:
        s = dict(STATUS_DEFAULTS)
        s.update(status)
        out += bytes([STATUS | CONTENT])
        out += element(STATUS_TYPE, s["type"])
        if s["session_id"] != h["session_id"]:
            out += element(SESSION_ID, s["session_id"])
        if s["service_id"] != h["service_id"]:
            out += element(SERVICE_HIGH, (s["service_id"] >> 8) & 0xFF)
            out += element(SERVICE_LOW, s["service_id"] & 0xFF)
        out += element(SEQUENCE, s["sequence"])
        if s["offset"] != 0:
            out += element(CARGO_OFFSET, s["offset"])
        if s["gid"] != h["gid"]:
            if s["gid"] is None:
                raise BlockError("a status without GID cannot follow a header with one")
            out += element(GID, s["gid"])
        out += bytes([END])
    if h["type"] != 0:
        out += element(TYPE, h["type"])
    out += bytes([END])
    return bytes(out)


# ---------------------------------------------------------------- command line

def _decode_hex(text):
    try:
        return decode(bytes.fromhex(text))
    except ValueError as error:
        return {"error": str(error)}


def _encode(header):
    try:
        return encode(header).hex()
    except (ValueError, KeyError, TypeError) as error:
        return {"error": str(error)}


def main(argv):
    if len(argv) != 2 or argv[1] not in ("decode", "encode"):
        sys.stderr.write("usage: msgblock.py decode|encode < JSON\n")
        return 2
    request = json.load(sys.stdin)
    work = _decode_hex if argv[1] == "decode" else _encode
    if isinstance(request, list):
        answer = [work(item) for item in request]
        status = 0
    else:
        answer = work(request)
        status = 1 if isinstance(answer, dict) and "error" in answer else 0
    # Sorted keys: equal headers print as equal texts.
    json.dump(answer, sys.stdout, sort_keys=True)
    sys.stdout.write("\n")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
