"""Server profiles: the gateway's side of the profile exchange.

The device asks for a profile with a request that lists the profile parts it
holds; the gateway answers with a profile document whose Data elements carry
settings documents in lower-case hexadecimal.

    request  bytes 01 01 08 00, the record count (16 bits, big-endian), then
             per record its length byte and either the category (16 bits)
             or the category and its CRC (16 + 32 bits), all big-endian

Profiles are built from JSON (see README.md, `profiles`).
"""

import json
import struct
from xml.sax.saxutils import escape, quoteattr

REQUEST_HEADER = (0x01, 0x01, 0x08, 0x00)


class ProfileError(Exception):
    pass


def decode_request(data):
    """The request's records: [{"category": n}, {"category": n, "crc": c}]."""
    if len(data) < 6:
        raise ProfileError("request of %d bytes has no header" % len(data))
    header = struct.unpack_from(">4B", data, 0)
    if header != REQUEST_HEADER:
        raise ProfileError("header %s" % bytes(header).hex())
    (count,) = struct.unpack_from(">H", data, 4)
    offset, records = 6, []
    for index in range(count):
        if offset >= len(data):
            raise ProfileError("record %d missing" % index)
        length = data[offset]
        if length == 6 and offset + 7 <= len(data):
            _, category, crc = struct.unpack_from(">BHI", data, offset)
            records.append({"category": category, "crc": crc})
        elif length == 2 and offset + 3 <= len(data):
            _, category = struct.unpack_from(">BH", data, offset)
            records.append({"category": category})
        else:
            raise ProfileError("record %d: length %d at offset %d" % (index, length, offset))
        offset += 1 + length
    if offset != len(data):
        raise ProfileError("%d bytes after the records" % (len(data) - offset))
    return records


def element(name, attributes, text, children, indent, depth):
    """One element as XML text; children are already written."""
    pad = "  " * depth if indent else ""
    line_end = "\n" if indent else ""
    attrs = "".join(" %s=%s" % (key, quoteattr(str(value))) for key, value in attributes)
    if not children and text is None:
        return "%s<%s%s/>%s" % (pad, name, attrs, line_end)
    if not children:
        body = escape(str(text))
        if indent:
            # The text on lines of its own, as a pretty printer may leave it.
            body = "\n%s  %s\n%s" % (pad, body, pad)
        return "%s<%s%s>%s</%s>%s" % (pad, name, attrs, body, name, line_end)
    return "%s<%s%s>%s%s%s</%s>%s" % (pad, name, attrs, line_end, "".join(children), pad, name, line_end)


def attribute_pairs(spec):
    """Attributes in document order: an object or a list of [name, value]."""
    if spec is None:
        return []
    if isinstance(spec, dict):
        return list(spec.items())
    return [tuple(pair) for pair in spec]


def settings_document(category, indent):
    """The settings document of a category: "document" as it stands, or
    "settings" as a list of [name, attributes, text] under the root."""
    if "document" in category:
        return category["document"]
    children = [element(name, attribute_pairs(attrs), text, [], indent, 1)
                for name, attrs, text in category.get("settings", [])]
    return element("Quickmarch", [], None, children or [""], indent, 0)


def hex_text(document, line_length, indent, depth):
    digits = document.encode("utf-8").hex()
    if not line_length:
        return digits
    pad = "  " * depth if indent else ""
    lines = [digits[i:i + line_length] for i in range(0, len(digits), line_length)]
    return "\n" + "".join("%s%s\n" % (pad, line) for line in lines) + ("  " * (depth - 1) if indent else "")


def build_profile(spec):
    """The reply text of a profile description (README.md, `profiles`)."""
    indent = bool(spec.get("indent"))
    line_length = int(spec.get("hex_line", 0))
    line_end = "\n" if indent else ""
    parts = []
    for category in spec.get("categories", []):
        data_text = category.get("hex")
        if data_text is None:
            data_text = hex_text(settings_document(category, indent), line_length, indent, 3)
        data_attrs = [("CRC", category["crc"])] if "crc" in category else []
        pad = "  " if indent else ""
        data = "%s%s<Data%s>%s</Data>%s" % (pad, pad, "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in data_attrs),
                                            data_text, line_end)
        parts.append("%s<AppSetting ID=%s>%s%s%s</AppSetting>%s" % (
            pad, quoteattr(str(category["id"])), line_end, data, pad, line_end))
    if "passcode" in spec:
        parts.append(element("CONNECTIONPOLICY", [("PASSCODE", spec["passcode"])], None, [], indent, 1))
    if "webserver" in spec:
        parts.append(element("WebServer", [], spec["webserver"], [], indent, 1))
    for extra in spec.get("extra", []):
        parts.append(extra + line_end)
    text = element("Profile", [], None, parts or [""], indent, 0)
    if spec.get("declaration", True):
        text = '<?xml version="1.0" encoding="UTF-8"?>' + line_end + text
    return (text + spec.get("trailer", "")).encode("utf-8")


def add_arguments(parser):
    parser.add_argument("action", choices=["request", "reply"])


def run(args, stdin, stdout):
    """request: device requests in hex, one a line, to JSON lines of their
    records; reply: profile descriptions as JSON, one a line, to the reply
    bytes in hex."""
    for line in stdin:
        line = line.strip()
        if not line:
            continue
        try:
            if args.action == "request":
                stdout.write(json.dumps(decode_request(bytes.fromhex(line))) + "\n")
            else:
                stdout.write(build_profile(json.loads(line)).hex().upper() + "\n")
        except (ProfileError, ValueError, KeyError, TypeError) as error:
            stdout.write("error: %s\n" % error)
        stdout.flush()
    return 0
