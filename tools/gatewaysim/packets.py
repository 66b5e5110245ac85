"""Packet layer of the gateway side of the IP pipe.

Reads the packets a device sends (connect, authentication, ping, gateway
message, test) into item trees, and builds the gateway's answers (connect,
authentication, gateway message, ping, notification, reconnect, test).

Until real key exchange stands in for them, enciphered blocks carry
reversible marks that show which step enciphered what:

  P(x)  the one-off RSA envelope of the first packets of a connect
  S(x)  the cipher of the connection's own key exchange, for pipe data
  N(x)  the message layer's cipher without a nonce

The device's security double applies the same marks, so a test sees which
blocks were enciphered and in which order (S(P(x)): P first, then S).
"""

import json

import frames

# The device's settings and the gateway's answers write numbers as unsigned
# decimal digits.


class PacketError(Exception):
    pass


def mark(letter, data):
    return letter.encode("ascii") + b"(" + bytes(data) + b")"


def unmark(letter, data):
    """The inside of a mark, or PacketError when the block lacks it."""
    prefix = letter.encode("ascii") + b"("
    if not (data.startswith(prefix) and data.endswith(b")")):
        raise PacketError("block not marked %s(...): %s" % (letter, bytes(data[:16]).hex().upper()))
    return bytes(data[len(prefix):-1])


# Reading what the device sends.

def _flat(data):
    """Items of a block, without descending (the packet rules descend)."""
    try:
        return [(name.decode("latin-1"), value)
                for name, value in frames.decode_items(data, containers=frozenset())]
    except frames.FrameError as error:
        raise PacketError("block does not read as items: %s" % error)


def _credentials(value):
    """DEF: CRED1, CRED2 ... each holding PART1, PART2 ..."""
    items = []
    for name, cred in _flat(value):
        if not name.startswith("CRED"):
            raise PacketError("%s inside DEF" % name)
        items.append((name, _flat(cred)))
    return items


def _auth_block(value):
    """The inner block: NAME, DEF, SID, NEW."""
    items = []
    for name, inner in _flat(value):
        items.append((name, _credentials(inner) if name == "DEF" else inner))
    return items


def _auth_items(value, secure):
    items = []
    for name, inner in _flat(value):
        if name == "AUTH":
            inner = _auth_block(inner)
        elif name == "DAT" and secure:
            inner = ("S", [("P", _auth_items(unmark("P", unmark("S", inner)), False))])
        items.append((name, inner))
    return items


def _connect_items(value, secure):
    items = []
    for name, inner in _flat(value):
        if name == "DAT" and secure:
            inner = ("P", _flat(unmark("P", inner)))
        items.append((name, inner))
    return items


def _message_items(value, secure):
    items = []
    for name, inner in _flat(value):
        if name == "HDR" and secure:
            inner = ("S", unmark("S", inner))
        items.append((name, inner))
    return items


def _test_block(value, secure):
    if secure:
        return ("S", _flat(unmark("S", value)))
    return _flat(value)


def decode_packet(frame, secure):
    """The item tree of one frame the device sent. A value is bytes, a list
    of (name, value) for a container, or (letter, inside) for a marked
    block whose inside is bytes or a list of items."""
    top = [(name.decode("latin-1"), value)
           for name, value in frames.decode_frame(bytes(frame), containers=frozenset())]
    if not top:
        raise PacketError("empty frame")
    kind = top[0][0]
    if kind == "CON" and len(top) == 1:
        return [("CON", _connect_items(top[0][1], secure))]
    if kind == "AUTH" and len(top) == 1:
        return [("AUTH", _auth_items(top[0][1], secure))]
    if kind == "MSG" and len(top) == 1:
        return [("MSG", _message_items(top[0][1], secure))]
    if kind == "TST" and len(top) == 1:
        return [("TST", _test_block(top[0][1], secure))]
    if kind == "PNG" and len(top) == 1:
        return top
    raise PacketError("not a device packet: %s" % ",".join(name for name, _ in top))


# Credentials: which part of the device's first credential is its
# password, from the definition the gateway's connect answer carried.

# The inner status of an authentication answer whose primary credential
# failed, and the description that comes with it.
REFUSED_STATUS = "6"
REFUSED_TEXT = "The user name or password is not correct"
PASSWORD_ELEMENT = "PWD"
# The credential a device builds when the gateway defined none (and in a
# restricted sign-on, which ignores the gateway's definition).
DEFAULT_CREDENTIAL = ["USR", "PWD"]


def credential_definition(text):
    """The element names of each credential of a definition text:
    "2,USR.PWD,IMEI" gives [["USR", "PWD"], ["IMEI"]]; a text that requires
    none, or whose count does not read, gives []."""
    fields = [field for field in (text or "").split(",") if field]
    if not fields or not fields[0].strip().isdigit() or int(fields[0]) == 0:
        return []
    return [field.strip().split(".") for field in fields[1:]]


def connect_definition(frame):
    """The credential definition text a connect answer's bytes carry ("" for
    none), or None when the bytes are no connect answer."""
    try:
        top = frames.decode_frame(bytes(frame), containers=frozenset())
    except frames.FrameError:
        return None
    if len(top) != 1 or top[0][0] != b"CON":
        return None
    try:
        items = _flat(top[0][1])
    except PacketError:
        return None
    for name, value in items:
        if name == "AUTH":
            return bytes(value).decode("utf-8", "replace")
    return ""


def device_auth_items(frame):
    """The items inside a device's plain AUTH packet (names as text, values
    as bytes, not descended), or None when the frame is none."""
    try:
        top = frames.decode_frame(bytes(frame), containers=frozenset())
        if len(top) != 1 or top[0][0] != b"AUTH":
            return None
        return _flat(top[0][1])
    except (frames.FrameError, PacketError):
        return None


def _first(items, name):
    for item_name, value in items:
        if item_name == name:
            return value
    return None


def sent_password(definition, auth_items):
    """The password the device's first credential carries, or None when it
    carries none (an issued credential instead, or a definition without a
    password). A part travels as PART<p>, p its position in the credential's
    definition; a device that sent another number of parts than the
    gateway's definition has built its own."""
    try:
        block = _first(auth_items, "AUTH")
        credentials = _first(_flat(block), "DEF") if block is not None else None
        first = _first(_flat(credentials), "CRED1") if credentials is not None else None
        parts = dict(item for item in _flat(first) if item[0].startswith("PART")) if first is not None else {}
    except PacketError:
        return None
    defined = credential_definition(definition)
    elements = defined[0] if defined else DEFAULT_CREDENTIAL
    if len(elements) != len(parts):
        elements = DEFAULT_CREDENTIAL
    if PASSWORD_ELEMENT not in elements:
        return None
    return parts.get("PART%d" % (elements.index(PASSWORD_ELEMENT) + 1))


def refuses_password(password, definition, auth_items):
    """Whether a gateway that knows the account's password refuses the
    device's sign-on: a password part that differs from it. A sign-on that
    carries none (an issued credential) is not refused."""
    if password is None:
        return False
    sent = sent_password(definition, auth_items)
    return sent is not None and sent != str(password).encode("utf-8")


# A readable one-line form: NAME=text for printable values (<HEX> for any
# other bytes), NAME(items) for containers, NAME=P(...) for marked blocks.

_PLAIN = set(range(0x20, 0x7F)) - set(b",()=<>\\")


def render_value(value):
    if isinstance(value, tuple):
        letter, inside = value
        return "%s(%s)" % (letter, render_value(inside))
    if isinstance(value, list):
        return render_items(value)
    if all(b in _PLAIN for b in value):
        return value.decode("ascii")
    return "<%s>" % bytes(value).hex().upper()


def render_items(items):
    parts = []
    for name, value in items:
        if isinstance(value, list):
            parts.append("%s(%s)" % (name, render_items(value)))
        else:
            parts.append("%s=%s" % (name, render_value(value)))
    return ",".join(parts)


# Building the gateway's answers. An answer is a dict with "kind" and its
# fields; values are texts or {"hex": ...}; "secure": true marks what the
# security object enciphers.

def _value(spec):
    if isinstance(spec, dict):
        return bytes.fromhex(spec["hex"])
    if isinstance(spec, bool):
        raise PacketError("not a value: %r" % spec)
    return str(spec).encode("utf-8")


def _optional(items, answer, field, name):
    if answer.get(field) is not None:
        items.append((name, _value(answer[field])))


def _connect_answer(answer):
    items = []
    for field, name in (("status", "STAT"), ("ping", "PNG"), ("ping_increment", "PNGINC"),
                        ("ping_decrement", "PNGDEC"), ("ping_maximum", "PNGMAX"),
                        ("ping_minimum", "PNGMIN"), ("server", "SVR"), ("sgv", "SGV"),
                        ("mgv", "MGV"), ("credentials", "AUTH"), ("spk", "SPK"),
                        ("spk256", "SPK256")):
        _optional(items, answer, field, name)
    return [("CON", items)]


def _auth_answer(answer):
    """Security off: AUTH[STAT, AUTH[inner], SPK]. On: the inner block, the
    RSA key and the nonces under N(...), and SPK in the pipe data S(...),
    which comes last: the device installs the kept values at its end."""
    secure = answer.get("secure", False)
    inner = []
    _optional(inner, answer, "type", "STAT")
    _optional(inner, answer, "error", "ERR")
    _optional(inner, answer, "description", "DESC")
    for name, value in answer.get("credentials", {}).items():
        inner.append((name, _value(value)))
    items = []
    _optional(items, answer, "status", "STAT")
    if not secure:
        if inner:
            items.append(("AUTH", inner))
        _optional(items, answer, "spk", "SPK")
        _optional(items, answer, "spk256", "SPK256")
        return [("AUTH", items)]
    for field, name in (("rsa", "RSA"), ("cnce", "CNCE"), ("snce", "SNCE")):
        if answer.get(field) is not None:
            items.append((name, mark("N", _value(answer[field]))))
    items.append(("AUTH", mark("N", frames.encode_items(inner))))
    data = []
    _optional(data, answer, "spk", "SPK")
    _optional(data, answer, "spk256", "SPK256")
    items.append(("DAT", mark("S", frames.encode_items(data))))
    return [("AUTH", items)]


def _message_answer(answer):
    header = _value(answer.get("header", ""))
    if answer.get("secure"):
        header = mark("S", header)
    return [("MSG", [("HDR", header), ("DAT", _value(answer.get("data", "")))])]


def _test_answer(answer):
    items = []
    _optional(items, answer, "ping", "PNG")
    _optional(items, answer, "command", "CMD")
    _optional(items, answer, "loop", "LOOP")
    block = frames.encode_items(items)
    if answer.get("secure"):
        block = mark("S", block)
    return [("TST", block)]


def build_answer(answer):
    """The items of one answer frame."""
    kind = answer.get("kind")
    if kind == "CON":
        return _connect_answer(answer)
    if kind == "AUTH":
        return _auth_answer(answer)
    if kind == "MSG":
        return _message_answer(answer)
    if kind == "PNG":
        return [("PNG", _value(answer.get("interval", 0)))]
    if kind == "NFY":
        return [("NFY", _value(answer.get("text", "")))]
    if kind == "RCN":
        # A reconnect carries no meaning in its value, but a value of at
        # least one byte.
        return [("RCN", b"1")]
    if kind == "TST":
        return _test_answer(answer)
    raise PacketError("unknown answer kind %r" % kind)


def answer_frame(answer):
    return frames.encode_frame(build_answer(answer))


# Command line:
#   packets decode [--secure]   each line of stdin a device frame in hex;
#                               each line out its rendering or "error: ..."
#   packets answer              each line of stdin an answer as JSON; each
#                               line out the frame in hex

def add_arguments(parser):
    parser.add_argument("action", choices=["decode", "answer"])
    parser.add_argument("--secure", action="store_true",
                        help="the device runs with security on: undo its marks")


def run(args, stdin, stdout):
    for line in stdin:
        line = line.strip()
        if not line:
            continue
        try:
            if args.action == "decode":
                stdout.write(render_items(decode_packet(bytes.fromhex(line), args.secure)) + "\n")
            else:
                stdout.write(answer_frame(json.loads(line)).hex().upper() + "\n")
        except (PacketError, frames.FrameError, ValueError, KeyError) as error:
            stdout.write("error: %s\n" % error)
        stdout.flush()
    return 0
