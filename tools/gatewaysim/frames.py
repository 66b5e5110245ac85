"""Frame codec of the gateway side of the IP pipe.

A frame is the magic "<:)>", a length field and items; an item is a name and
a value, each behind a length field. A length below 65535 takes two bytes,
anything else FF FF and four bytes (big-endian, read as signed).

The gateway must take whatever a device may send, so this reader is more
lenient than the device's own: it accepts value length 0 (a device writes
absent values that way) and the indexed names CRED1 and PART1, PART2 ...

Items are held as lists of (name, value) pairs, where name is bytes and
value is bytes, or a list of pairs for a container whose items were read.
"""

import random
import struct

MAGIC = b"<:)>"

# Number to name; number 4 has no name.
TAGS = {
    1: "CON", 2: "AUTH", 3: "MSG", 5: "STAT", 6: "EID", 7: "DID", 8: "IP",
    9: "PNG", 10: "DTYP", 11: "CPK", 12: "SPK", 13: "RSA", 14: "HDR",
    15: "DAT", 16: "CNCE", 17: "SNCE", 18: "USR", 19: "PWD", 20: "NAME",
    21: "SID", 22: "ERR", 23: "DESC", 24: "STRM", 25: "CHNK", 26: "RTRY",
    27: "NEW", 28: "SVR", 29: "NFY", 30: "RCN", 31: "SGV", 32: "MGV",
    33: "USR2", 34: "PWD2", 35: "CMP", 36: "CRED", 37: "CRED2", 38: "CRED3",
    39: "CRED4", 40: "CRED5", 41: "CRED6", 42: "CRED7", 43: "CRED8",
    44: "CRED9", 45: "CRED10", 46: "PART", 47: "DEF", 48: "TST", 49: "LOOP",
    50: "LOG", 51: "CMD", 52: "PNGDEC", 53: "PNGINC", 54: "PNGMIN",
    55: "PNGMAX", 56: "CPK256", 57: "SPK256",
}
NUMBERS = {name: number for number, name in TAGS.items()}

CRED = 36
PART = 46

# Tags whose values hold items of their own (when they are not enciphered).
CONTAINERS = frozenset(
    ["CON", "AUTH", "MSG", "TST", "DEF", "RCN"]
    + ["CRED"] + ["CRED%d" % i for i in range(1, 11)])

# What the gateway reads at most in one frame.
MAX_FRAME = 64 * 1024 * 1024


class FrameError(Exception):
    """Malformed bytes; offset is where the fault lies."""

    def __init__(self, message, offset=0):
        super().__init__("%s at offset %d" % (message, offset))
        self.offset = offset


def tag_name(number, index=0):
    """The wire name of a tag; CRED and PART carry a non-zero index."""
    name = TAGS[number]
    if index and number in (CRED, PART):
        name += str(index)
    return name


def tag_number(name):
    """(number, index) of a wire name, or None for an unknown one.

    CRED2 .. CRED10 are table entries of their own; CRED1, CRED11 and up,
    and PART1 and up are read as indexed names."""
    if isinstance(name, bytes):
        try:
            name = name.decode("ascii")
        except UnicodeDecodeError:
            return None
    if name in NUMBERS:
        return NUMBERS[name], 0
    for base, number in (("CRED", CRED), ("PART", PART)):
        digits = name[len(base):]
        if name.startswith(base) and digits.isdigit() and digits[0] != "0":
            return number, int(digits)
    return None


def encode_length(length):
    if 0 <= length < 0xFFFF:
        return struct.pack(">H", length)
    return b"\xff\xff" + struct.pack(">I", length & 0xFFFFFFFF)


def _bytes(value):
    if isinstance(value, str):
        return value.encode("utf-8")
    return bytes(value)


def encode_items(items):
    """The bytes of a list of (name, value) pairs; a list value is a
    container whose items are encoded in turn."""
    out = bytearray()
    for name, value in items:
        name = _bytes(name)
        if isinstance(value, list):
            value = encode_items(value)
        elif value is None:
            value = b""
        else:
            value = _bytes(value)
        out += encode_length(len(name)) + name + encode_length(len(value)) + value
    return bytes(out)


def encode_frame(items):
    body = encode_items(items)
    return MAGIC + encode_length(len(body)) + body


def read_length(data, offset, end):
    """(length, offset after the field); the field must end by end."""
    if offset + 2 > end:
        raise FrameError("length field cut short", offset)
    (short,) = struct.unpack_from(">H", data, offset)
    if short != 0xFFFF:
        return short, offset + 2
    if offset + 6 > end:
        raise FrameError("long length field cut short", offset)
    (long_,) = struct.unpack_from(">i", data, offset + 2)
    return long_, offset + 6


def decode_items(data, containers=CONTAINERS, depth=0):
    """The items of a container value or frame body. Values of container
    names are read as items when they parse whole, else kept as bytes."""
    items = []
    offset, end = 0, len(data)
    while offset < end:
        start = offset
        length, offset = read_length(data, offset, end)
        if length < 1 or length > end - offset:
            raise FrameError("bad name length %d" % length, start)
        name = bytes(data[offset:offset + length])
        offset += length
        value_start = offset
        length, offset = read_length(data, offset, end)
        if length < 0 or length > end - offset:
            raise FrameError("bad value length %d" % length, value_start)
        value = bytes(data[offset:offset + length])
        offset += length
        items.append((name, _descend(name, value, containers, depth)))
    return items


def _descend(name, value, containers, depth):
    if name.decode("latin-1") not in containers or not value or depth >= 16:
        return value
    try:
        return decode_items(value, containers, depth + 1)
    except FrameError:
        return value


def frame_size(data, offset=0):
    """Bytes of the frame starting at offset: None while its header is
    incomplete, else the whole frame's size (which may exceed the data)."""
    if len(data) - offset < 4:
        if not MAGIC.startswith(bytes(data[offset:offset + 4])):
            raise FrameError("wrong magic", offset)
        return None
    if bytes(data[offset:offset + 4]) != MAGIC:
        raise FrameError("wrong magic", offset)
    try:
        length, body = read_length(data, offset + 4, len(data))
    except FrameError:
        return None
    if length <= 0:
        raise FrameError("frame length %d" % length, offset + 4)
    if length > MAX_FRAME:
        raise FrameError("frame length %d too large" % length, offset + 4)
    return body - offset + length


def decode_frame(data, containers=CONTAINERS):
    """The items of one whole frame, which must fill data exactly."""
    size = frame_size(data)
    if size is None or size > len(data):
        raise FrameError("frame cut short", len(data))
    if size < len(data):
        raise FrameError("bytes after the frame", size)
    _, body = read_length(data, 4, len(data))
    return decode_items(data[body:], containers)


# A one-line text form of item trees, shared with the tests of the device's
# codec: NAME=hex for a value, NAME(item,item) for a container, items
# separated by commas.

def render(items):
    parts = []
    for name, value in items:
        name = name.decode("latin-1") if isinstance(name, bytes) else name
        if isinstance(value, list):
            parts.append("%s(%s)" % (name, render(value)))
        else:
            parts.append("%s=%s" % (name, _bytes(value).hex().upper()))
    return ",".join(parts)


def parse_rendering(text):
    items, rest = _parse_rendered(text, 0)
    if rest != len(text):
        raise ValueError("unexpected %r at %d" % (text[rest:rest + 1], rest))
    return items


def _parse_rendered(text, pos):
    items = []
    while pos < len(text) and text[pos] != ")":
        stop = pos
        while stop < len(text) and text[stop] not in "=(":
            stop += 1
        if stop == len(text) or stop == pos:
            raise ValueError("item without value at %d" % pos)
        name = text[pos:stop].encode("latin-1")
        if text[stop] == "=":
            end = stop + 1
            while end < len(text) and text[end] not in ",)":
                end += 1
            items.append((name, bytes.fromhex(text[stop + 1:end])))
            pos = end
        else:
            children, pos = _parse_rendered(text, stop + 1)
            if pos >= len(text) or text[pos] != ")":
                raise ValueError("container without end")
            items.append((name, children))
            pos += 1
        if pos < len(text) and text[pos] == ",":
            pos += 1
    return items, pos


def random_items(rng, depth=0, max_depth=4):
    """A random item tree that both codecs read alike: table names (CRED
    with its index as the device writes it), containers holding at least one
    item, leaves of 1 to 300 bytes, now and then a long one."""
    leaves = [n for n in TAGS.values() if n not in CONTAINERS and n != "PART"]
    containers = ["CON", "AUTH", "MSG", "TST", "DEF", "CRED"]
    items = []
    for _ in range(rng.randint(1, 4)):
        if depth < max_depth and rng.random() < 0.35:
            name = rng.choice(containers)
            if name == "CRED":
                name = tag_name(CRED, rng.randint(2, 10))
            items.append((name.encode(), random_items(rng, depth + 1, max_depth)))
        else:
            name = rng.choice(leaves + ["PART"])
            if name == "PART":
                name = tag_name(PART, rng.randint(0, 12))
            size = rng.randint(1, 300) if rng.random() > 0.05 else rng.randint(65530, 70000)
            value = rng.randbytes(size)
            items.append((name.encode(), value))
    return items


def random_frames(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        items = random_items(rng)
        yield items, encode_frame(items)


# The codec's command line, for tests of the device's codec:
#   frames decode   each line of stdin a frame in hex; each line out its
#                   rendering, or "error: ..." for a malformed frame
#   frames encode   each line of stdin a rendering; each line out the frame
#   frames random   --seed S --count N: lines of rendering, tab, frame hex

def add_arguments(parser):
    parser.add_argument("action", choices=["decode", "encode", "random"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=10)


def run(args, stdin, stdout):
    if args.action == "random":
        for items, frame in random_frames(args.seed, args.count):
            stdout.write("%s\t%s\n" % (render(items), frame.hex().upper()))
        return 0
    for line in stdin:
        line = line.strip()
        if not line:
            continue
        if args.action == "encode":
            stdout.write(encode_frame(parse_rendering(line)).hex().upper() + "\n")
        else:
            try:
                stdout.write(render(decode_frame(bytes.fromhex(line))) + "\n")
            except (FrameError, ValueError) as error:
                stdout.write("error: %s\n" % error)
        stdout.flush()
    return 0
