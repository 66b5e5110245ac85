#!/usr/bin/python3
"""Sync-protocol codec of the gateway simulator.

Encodes and decodes what travels inside gateway cargo: little-endian
integers, the three wire forms of a text, and (grown by each protocol step)
the typed values and commands. Texts are handled as UTF-8 byte strings,
because the counted and marked forms carry whatever bytes they were given.

Malformed or short input raises SyncProtoError.

Command line (for the daemon's tests): ``syncproto.py batch`` reads one JSON
request per line from stdin and prints one answer line per request:
``ok <hex>`` for an encode, ``ok <bytes consumed> <value>`` for a decode, and
``error <reason>`` when the codec refused. ``syncproto.py run '<json>'``
answers a single request. A request names its ``kind``: the integers (u8,
bool, u16, i16, u32, i32, u64) and the values short, uchar, int, double and
boolean (16 bits) with ``value``; ``empty``; ``string`` with ``form`` and
``text_hex``; ``short_array``, ``int_array``, ``double_array`` and
``bool_array`` with ``values``; ``string_array`` with ``texts_hex``; ``date``
with ``ms``, ``flag`` and ``server_offset``; ``date_array`` with ``dates``
(milliseconds or [ms, flag] pairs); ``bytes`` (byte array) with
``data_hex``. ``variant`` with ``value_kind`` and that kind's fields writes
the type code first (``form`` is then a string value's selector). A decode
gives ``hex`` instead of the value and answers arrays comma-separated, texts
in hex, a variant as its type code in hex and its value; ``reencode`` reads
a ``variant`` (the default), ``filter``, ``folder_info``, ``record``,
``update``, ``change``, ``location_info``, ``application_info``, a command
body by its snake-case class name (``start_session_response2``,
``start_session_request2``, ``send_changes_request2``,
``push_server_changes_request`` and so on), a
counted list of one of the first five
(``change_list`` and so on), or a framed ``command``, from ``hex`` and answers ``ok <consumed> <hex written back>
<dump text in hex>``.
"""

import datetime
import json
import math
import struct
import sys
import uuid


class SyncProtoError(Exception):
    """Malformed, refused or short protocol data."""


# ---------------------------------------------------------------------------
# Byte streams


class Writer:
    def __init__(self):
        self.data = bytearray()

    def raw(self, data):
        self.data += data

    def u8(self, value):
        self.data += struct.pack('<B', value & 0xFF)

    def boolean(self, value):
        self.u8(1 if value else 0)

    def u16(self, value):
        self.data += struct.pack('<H', value & 0xFFFF)

    def i16(self, value):
        self.data += struct.pack('<h', value)

    def u32(self, value):
        self.data += struct.pack('<I', value & 0xFFFFFFFF)

    def i32(self, value):
        self.data += struct.pack('<i', value)

    def u64(self, value):
        self.data += struct.pack('<Q', value & 0xFFFFFFFFFFFFFFFF)

    def bytes(self):
        return bytes(self.data)


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def raw(self, n):
        if n < 0 or n > self.remaining():
            raise SyncProtoError('short read')
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.raw(1)[0]

    def boolean(self):
        return self.u8() != 0

    def u16(self):
        return struct.unpack('<H', self.raw(2))[0]

    def i16(self):
        return struct.unpack('<h', self.raw(2))[0]

    def u32(self):
        return struct.unpack('<I', self.raw(4))[0]

    def i32(self):
        return struct.unpack('<i', self.raw(4))[0]

    def u64(self):
        return struct.unpack('<Q', self.raw(8))[0]


# ---------------------------------------------------------------------------
# UTF-8 as the wire forms see it


def lead_length(lead):
    """Bytes in the sequence a lead byte starts; 0 when it cannot lead."""
    if lead < 0x80:
        return 1
    if 0xC2 <= lead <= 0xDF:
        return 2
    if 0xE0 <= lead <= 0xEF:
        return 3
    if 0xF0 <= lead <= 0xF4:
        return 4
    return 0


def char_count(text):
    """Number of lead bytes; continuation bytes are not examined."""
    count = 0
    i = 0
    while i < len(text):
        n = lead_length(text[i])
        if n == 0 or n > len(text) - i:
            raise SyncProtoError('bad UTF-8 lead byte')
        i += n
        count += 1
    return count


def code_points(text):
    """Decodes UTF-8 strictly in its continuation bytes; overlong forms,
    encoded surrogates and values above U+10FFFF pass."""
    i = 0
    out = []
    while i < len(text):
        n = lead_length(text[i])
        if n == 0 or n > len(text) - i:
            raise SyncProtoError('bad UTF-8')
        cp = text[i] & (0x7F, 0x1F, 0x0F, 0x07)[n - 1]
        for b in text[i + 1:i + n]:
            if not 0x80 <= b <= 0xBF:
                raise SyncProtoError('bad continuation byte')
            cp = (cp << 6) | (b & 0x3F)
        out.append(cp)
        i += n
    return out


def utf8_of(cp):
    if cp < 0x80:
        return bytes([cp])
    if cp < 0x800:
        return bytes([0xC0 | cp >> 6, 0x80 | cp & 0x3F])
    if cp < 0x10000:
        return bytes([0xE0 | cp >> 12, 0x80 | cp >> 6 & 0x3F, 0x80 | cp & 0x3F])
    return bytes([0xF0 | cp >> 18, 0x80 | cp >> 12 & 0x3F, 0x80 | cp >> 6 & 0x3F,
                  0x80 | cp & 0x3F])


# ---------------------------------------------------------------------------
# The three string forms


def write_char_count(w, count):
    if count <= 0xFFFE:
        w.u16(count)
    else:
        w.u16(0xFFFF)
        w.u32(count)


def read_char_count(r):
    count = r.u16()
    return r.u32() if count == 0xFFFF else count


def utf16_units(text):
    units = bytearray()
    for cp in code_points(text):
        if cp > 0xFFFF:
            units += struct.pack('<HH', 0xD800 | ((cp - 0x10000) >> 10) & 0xFFFF,
                                 0xDC00 | (cp & 0x3FF))
        else:
            units += struct.pack('<H', cp)
    return bytes(units) + b'\0\0'


def write_string(w, text, form):
    """Form 0 counted, 1 marked, anything else UTF-16LE."""
    text = bytes(text)
    if form == 0:
        write_char_count(w, char_count(text))
        w.raw(text)
    elif form == 1:
        count = char_count(text)
        if count > 0xFFFE:
            raise SyncProtoError('too long for the marked form')
        w.u16(0xFFFF)
        w.u16(count)
        w.raw(text)
    else:
        units = utf16_units(text)
        w.u32(len(units))
        w.raw(units)


def string_size(text, form):
    w = Writer()
    write_string(w, text, form)
    return len(w.data)


def _read_chars(r, count):
    out = bytearray()
    for _ in range(count):
        lead = r.u8()
        n = lead_length(lead)
        if n == 0:
            raise SyncProtoError('bad UTF-8 lead byte')
        out.append(lead)
        out += r.raw(n - 1)
    nul = out.find(0)
    return bytes(out if nul < 0 else out[:nul])


def read_string(r, form):
    if form == 0:
        return _read_chars(r, read_char_count(r))
    if form == 1:
        if r.u16() != 0xFFFF:
            raise SyncProtoError('marker missing')
        count = r.u16()
        if count == 0xFFFF:
            raise SyncProtoError('bad count')
        return _read_chars(r, count)
    length = r.u32()
    if length == 0:
        return b''
    if length == 1:
        raise SyncProtoError('bad length')
    data = r.raw(length)
    if length % 2:
        raise SyncProtoError('odd length')
    units = struct.unpack('<%dH' % (length // 2), data)
    out = bytearray()
    i = 0
    while i < len(units):
        unit = units[i]
        i += 1
        if 0xD800 <= unit <= 0xDBFF:
            if i >= len(units) or not 0xDC00 <= units[i] <= 0xDFFF:
                raise SyncProtoError('unpaired surrogate')
            unit = 0x10000 + ((unit & 0x3FF) << 10 | units[i] & 0x3FF)
            i += 1
        elif 0xDC00 <= unit <= 0xDFFF:
            raise SyncProtoError('lone low surrogate')
        out += utf8_of(unit)
    nul = out.find(0)
    return bytes(out if nul < 0 else out[:nul])


# ---------------------------------------------------------------------------
# Typed values: type codes, the array header, scalar and array values, dates

TYPE_SHORT = 0x0002
TYPE_INT = 0x0003
TYPE_DATE = 0x0007
TYPE_STRING = 0x0008
TYPE_UCHAR = 0x0011
TYPE_SHORT_ARRAY = 0x2002
TYPE_STRING_ARRAY = 0x2008
TYPE_BYTE_ARRAY = 0x2011

# Milliseconds from 1899-12-30 00:00 to 1970-01-01 00:00 (25569 days).
OLE_EPOCH_MS = 2209161600000
MS_PER_DAY = 86400000.0
FILTER_NULL_DATE = -10849075200000


def write_array_header(w, count, element_size):
    if count < 255:
        w.u8(count)
    else:
        w.u8(255)
        w.u32(count)
    if count:
        w.u8(element_size & 0xFF)


def read_array_header(r):
    """(count, element size byte or None); counts beyond the signed 32-bit
    range are refused."""
    count = r.u8()
    if count == 255:
        count = r.u32()
    if count > 0x7FFFFFFF:
        raise SyncProtoError('negative array count')
    return count, (r.u8() if count else None)


def array_header_size(count):
    return 1 if count == 0 else (2 if count < 255 else 6)


def write_short_array(w, values):
    write_array_header(w, len(values), 2)
    for v in values:
        w.i16(v)


def read_short_array(r):
    count, size = read_array_header(r)
    if count and size != 2:
        raise SyncProtoError('Error.. Invalid Variant')
    return [r.i16() for _ in range(count)]


def write_string_array(w, texts):
    write_array_header(w, len(texts), 0xFF)
    for t in texts:
        write_string(w, t, 2)


def read_string_array(r):
    count, _ = read_array_header(r)
    return [read_string(r, 2) for _ in range(count)]


def write_byte_array(w, data):
    write_array_header(w, len(data), 1)
    w.raw(bytes(data))


def read_byte_array(r):
    count, size = read_array_header(r)
    if count and size != 1:
        raise SyncProtoError('Error.. Invalid Variant')
    return r.raw(count)


def ole_date(ms, use_server_offset=True, server_offset=0):
    """The double a date travels as."""
    t = ms + OLE_EPOCH_MS
    if use_server_offset:
        t += server_offset * 1000
    x = float(t) / MS_PER_DAY
    # Before 1899-12-30 the day counts back while its fraction runs forward.
    return math.floor(x) - abs(math.floor(x)) + abs(x)


def write_date(w, ms, use_server_offset=True, server_offset=0):
    w.raw(struct.pack('<d', ole_date(ms, use_server_offset, server_offset)))


def read_date(r, server_offset=0):
    """Milliseconds since 1970; the server offset is always taken off."""
    (v,) = struct.unpack('<d', r.raw(8))
    if not math.isfinite(v):
        raise SyncProtoError('date is not a number')
    days = float(math.trunc(v)) + abs(math.fmod(v, 1.0))
    ms = round(days * MS_PER_DAY)
    if abs(ms) >= 2 ** 63:
        raise SyncProtoError('date out of range')
    ms = ms - OLE_EPOCH_MS - server_offset * 1000
    if not -2 ** 63 <= ms < 2 ** 63:
        raise SyncProtoError('date out of range')
    return ms


def write_double(w, value):
    w.raw(struct.pack('<d', value))


def read_double(r):
    return struct.unpack('<d', r.raw(8))[0]


def write_boolean(w, value):
    """A boolean value: 16 bits, all ones for true."""
    w.u16(0xFFFF if value else 0)


def read_boolean(r):
    return r.u16() != 0


def write_int_array(w, values):
    write_array_header(w, len(values), 4)
    for v in values:
        w.i32(v)


def write_double_array(w, values):
    write_array_header(w, len(values), 8)
    for v in values:
        write_double(w, v)


def write_bool_array(w, values):
    write_array_header(w, len(values), 2)
    for v in values:
        write_boolean(w, v)


def _read_fixed_array(r, size, read_one):
    count, got = read_array_header(r)
    if count and got != size:
        raise SyncProtoError('Error.. Invalid Variant')
    return [read_one(r) for _ in range(count)]


def read_int_array(r):
    return _read_fixed_array(r, 4, Reader.i32)


def read_double_array(r):
    return _read_fixed_array(r, 8, read_double)


def read_bool_array(r):
    return _read_fixed_array(r, 2, read_boolean)


def write_date_array(w, dates, server_offset=0):
    """dates: (ms, uses the server offset) pairs."""
    write_array_header(w, len(dates), 8)
    for ms, flag in dates:
        write_date(w, ms, flag, server_offset)


def read_date_array(r, server_offset=0):
    count, _ = read_array_header(r)
    return [read_date(r, server_offset) for _ in range(count)]


# ---------------------------------------------------------------------------
# Typed values with their type code: the kinds of the request lines by code

VARIANT_KINDS = {
    0x0000: 'empty', 0x0002: 'short', 0x0003: 'int', 0x0005: 'double', 0x0007: 'date',
    0x0008: 'string', 0x000B: 'boolean', 0x0011: 'uchar', 0x2002: 'short_array',
    0x2003: 'int_array', 0x2005: 'double_array', 0x2007: 'date_array',
    0x2008: 'string_array', 0x200B: 'bool_array', 0x2011: 'bytes',
}
VARIANT_CODES = {kind: code for code, kind in VARIANT_KINDS.items()}


def _date_pairs(items, flag):
    return [(i, flag) if isinstance(i, int) else (i[0], bool(i[1])) for i in items]


def value_of_request(kind, request):
    """The value a request line describes, as read_value gives it."""
    if kind == 'empty':
        return None
    if kind in ('short', 'int', 'uchar', 'double'):
        return request['value']
    if kind == 'boolean':
        return bool(request['value'])
    if kind == 'string':
        return bytes.fromhex(request['text_hex'])
    if kind in ('short_array', 'int_array', 'double_array'):
        return list(request['values'])
    if kind == 'bool_array':
        return [bool(v) for v in request['values']]
    if kind == 'string_array':
        return [bytes.fromhex(t) for t in request['texts_hex']]
    if kind == 'bytes':
        return bytes.fromhex(request['data_hex'])
    if kind == 'date':
        return (request['ms'], request.get('flag', True))
    if kind == 'date_array':
        return _date_pairs(request['dates'], request.get('flag', True))
    raise SyncProtoError('unknown kind ' + kind)


def write_value(w, kind, value, form=0, server_offset=0):
    if kind == 'empty':
        w.u16(0)
    elif kind == 'short':
        w.i16(value)
    elif kind == 'int':
        w.i32(value)
    elif kind == 'uchar':
        w.u8(value)
    elif kind == 'double':
        write_double(w, value)
    elif kind == 'boolean':
        write_boolean(w, value)
    elif kind == 'date':
        write_date(w, value[0], value[1], server_offset)
    elif kind == 'string':
        write_string(w, value, form)
    elif kind == 'short_array':
        write_short_array(w, value)
    elif kind == 'int_array':
        write_int_array(w, value)
    elif kind == 'double_array':
        write_double_array(w, value)
    elif kind == 'bool_array':
        write_bool_array(w, value)
    elif kind == 'date_array':
        write_date_array(w, value, server_offset)
    elif kind == 'string_array':
        write_string_array(w, value)
    elif kind == 'bytes':
        write_byte_array(w, value)
    else:
        raise SyncProtoError('unknown kind ' + kind)


def read_value(r, kind, form=0, server_offset=0):
    """Dates come back with the server-offset flag set, as a fresh value
    has it."""
    if kind == 'empty':
        r.u16()
        return None
    if kind == 'date':
        return (read_date(r, server_offset), True)
    if kind == 'date_array':
        return [(ms, True) for ms in read_date_array(r, server_offset)]
    if kind == 'string':
        return read_string(r, form)
    readers = {
        'short': Reader.i16, 'int': Reader.i32, 'uchar': Reader.u8, 'double': read_double,
        'boolean': read_boolean, 'short_array': read_short_array,
        'int_array': read_int_array, 'double_array': read_double_array,
        'bool_array': read_bool_array, 'string_array': read_string_array,
        'bytes': read_byte_array,
    }
    if kind not in readers:
        raise SyncProtoError('unknown kind ' + kind)
    return readers[kind](r)


def write_variant(w, kind, value, form=0, server_offset=0):
    """The type code, then the value; form is a string value's selector."""
    w.u16(VARIANT_CODES[kind])
    write_value(w, kind, value, form, server_offset)


def read_variant(r, selector=0, server_offset=0):
    """(kind, value); selector is the form a string value is read in."""
    code = r.u16()
    if code not in VARIANT_KINDS:
        raise SyncProtoError('Variant not found - variant type = %x' % code)
    kind = VARIANT_KINDS[code]
    return kind, read_value(r, kind, selector, server_offset)


def _number_text(v):
    return repr(v) if isinstance(v, float) else str(int(v))


def value_text(kind, value):
    """A value as the answer lines give it."""
    if kind == 'empty':
        return 'empty'
    if kind in ('string', 'bytes'):
        return value.hex()
    if kind == 'date':
        return str(value[0])
    if kind == 'date_array':
        return ','.join(str(ms) for ms, _ in value)
    if kind == 'string_array':
        return ','.join(t.hex() for t in value)
    if isinstance(value, list):
        return ','.join(_number_text(v) for v in value)
    return _number_text(value)


# ---------------------------------------------------------------------------
# Dump texts of values, as the logs print them (bytes: texts are UTF-8)

INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1


def dump_int(v):
    """A number as the dumps print it: doubles lose their fraction, held to
    the int range, NaN is 0."""
    if isinstance(v, float):
        if math.isnan(v):
            return '0'
        if v >= INT_MAX:
            return str(INT_MAX)
        if v <= INT_MIN:
            return str(INT_MIN)
        return str(math.trunc(v))
    return str(int(v))


def dump_date(ms):
    seconds = abs(ms) // 1000 * (1 if ms >= 0 else -1)
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return '%04d-%02d-%02d %02d:%02d:%02d' % (t.year, t.month, t.day, t.hour, t.minute, t.second)


ARRAY_NAMES = {'short_array': 'ShortArray', 'int_array': 'IntArray',
               'double_array': 'DoubleArray', 'bool_array': 'BoolArray'}


def _items_dump(name, texts):
    head = b'[ ' + name.encode() + b': elements = '
    if not texts:
        return head + b'null ]'
    out = head + str(len(texts)).encode() + b','
    for i, t in enumerate(texts):
        out += b'\nitem[' + str(i).encode() + b'] = ' + t
    return out + b'\n/ ' + name.encode() + b' ]'


def dump_value(kind, value):
    if kind == 'empty':
        return b'<empty>'
    if kind in ('short', 'int', 'uchar', 'double', 'boolean'):
        return dump_int(value).encode()
    if kind == 'date':
        return dump_date(value[0]).encode()
    if kind == 'string':
        return bytes(value)
    if kind in ARRAY_NAMES:
        return _items_dump(ARRAY_NAMES[kind], [dump_int(v).encode() for v in value])
    if kind == 'date_array':
        return _items_dump('DateArray', [dump_date(ms).encode() for ms, _ in value])
    if kind == 'string_array':
        return _items_dump('StringArray', [bytes(t) for t in value])
    if kind == 'bytes':
        out = b"[ ByteArray: c=" + str(len(value)).encode() + b" d='"
        for b in value:
            out += (bytes([b]) if chr(b).isascii() and chr(b).isalpha() else ('%x' % b).encode()) + b' '
        return out + b"']"
    raise SyncProtoError('unknown kind ' + kind)


# ---------------------------------------------------------------------------
# Counted lists and maps, folder records, filters and the item records


def write_lite_array(w, items, write_one):
    w.u32(len(items))
    for item in items:
        write_one(w, item)


def read_count(r, width=4):
    """Counts are signed: a 32-bit count with its top bit set is refused."""
    if width == 2:
        return r.u16()
    count = r.u32()
    if count > 0x7FFFFFFF:
        raise SyncProtoError('negative count')
    return count


def read_lite_array(r, read_one):
    return [read_one(r) for _ in range(read_count(r))]


def dump_lite_array(texts):
    return _items_dump('LiteArray', texts)


def write_lite_map(w, entries, width, key_form, value_form):
    """entries: {key: (kind, value)}; keys are byte strings (in key_form) or
    16-bit field numbers; written in ascending key order."""
    if width == 2:
        w.u16(len(entries))
    else:
        w.u32(len(entries))
    for key in sorted(entries):
        if isinstance(key, int):
            w.i16(key)
        else:
            write_string(w, key, key_form)
        kind, value = entries[key]
        write_variant(w, kind, value, value_form)


def read_lite_map(r, width, key_form, value_form, number_keys=False):
    entries = {}
    for _ in range(read_count(r, width)):
        key = r.i16() if number_keys else read_string(r, key_form)
        entries[key] = read_variant(r, value_form)
    return entries


def dump_lite_map(entries):
    head = b'[ LiteMap: elements = '
    if not entries:
        return head + b'null ]'
    out = head + str(len(entries)).encode() + b','
    for key in sorted(entries):
        k = str(key).encode() if isinstance(key, int) else key
        out += b"\nkey['" + k + b"'] = " + dump_value(*entries[key])
    return out + b'\n/ LiteMap ]'


def new_filter():
    return {'remove_server': 0, 'remove_client': 0, 'filter_type': 255, 'properties': []}


def write_filter(w, f):
    w.u8(f['remove_server'])
    w.u8(f['remove_client'])
    w.u8(f['filter_type'])
    # Each property goes out in the string form it was read in (form 0).
    write_lite_array(w, f['properties'], lambda w2, p: write_variant(w2, p[0], p[1], 0))


def read_filter(r):
    return {'remove_server': r.u8(), 'remove_client': r.u8(), 'filter_type': r.u8(),
            'properties': read_lite_array(r, lambda r2: read_variant(r2, 0))}


def dump_filter(f):
    return (b'[ Filter:\nremoveFromServer = ' + str(f['remove_server']).encode() +
            b',\nremoveFromClient = ' + str(f['remove_client']).encode() +
            b',\nfilterType = ' + str(f['filter_type']).encode() +
            b',\nproperties = ' + dump_lite_array([dump_value(*p) for p in f['properties']]) +
            b'\n/ Filter ]')


def new_folder_info():
    return {'folder_id': b'', 'client_folder_id': b'', 'description': b'', 'folder_type': 255,
            'dirty': 0, 'pending': 0, 'locked': 0, 'last_anchor': b'', 'next_anchor': b'',
            'needs_configuration': 1, 'config': {}, 'filters': []}


def write_folder_info(w, f):
    write_byte_array(w, f['folder_id'])
    write_string(w, f['client_folder_id'], 1)
    write_string(w, f['description'], 1)
    for name in ('folder_type', 'dirty', 'pending', 'locked'):
        w.u8(f[name])
    write_string(w, f['last_anchor'], 1)
    write_string(w, f['next_anchor'], 1)
    w.u8(f['needs_configuration'])
    write_lite_map(w, f['config'], 4, 1, 0)
    write_lite_array(w, f['filters'], write_filter)


def read_folder_info(r):
    f = {'folder_id': read_byte_array(r), 'client_folder_id': read_string(r, 1),
         'description': read_string(r, 1)}
    for name in ('folder_type', 'dirty', 'pending', 'locked'):
        f[name] = r.u8()
    f['last_anchor'] = read_string(r, 1)
    f['next_anchor'] = read_string(r, 1)
    f['needs_configuration'] = r.u8()
    f['config'] = read_lite_map(r, 4, 1, 0)
    f['filters'] = read_lite_array(r, read_filter)
    return f


def dump_folder_info(f):
    n = lambda v: str(v).encode()
    return (b'[ FolderInfo: folderType = ' + n(f['folder_type']) + b',' +
            b'\nfolderId = ' + dump_value('bytes', f['folder_id']) + b',' +
            b'\nclientFolderId = ' + f['client_folder_id'] + b',' +
            b'\ndescription = ' + f['description'] + b',' +
            b'\ndirtyFlag = ' + n(f['dirty']) + b',' +
            b'\npendingChanges = ' + n(f['pending']) + b',' +
            b'\nfolderLocked = ' + n(f['locked']) + b',' +
            b'\nlastSyncAnchor = ' + f['last_anchor'] + b',' +
            b'\nnextSyncAnchor = ' + f['next_anchor'] + b',' +
            b'\nneedsConfiguration = ' + n(f['needs_configuration']) + b',' +
            b'\nconfig = ' + dump_lite_map(f['config']) + b',' +
            b'\nfilters = ' + dump_lite_array([dump_filter(x) for x in f['filters']]) +
            b'\n/ FolderInfo ]')


def write_record(w, rec):
    """Fields in ascending signed order, string values in form 0."""
    write_string(w, rec['key'], 1)
    write_lite_map(w, rec['fields'], 2, 1, 0)
    w.i16(rec.get('hosted', 0))


def read_record(r):
    return {'key': read_string(r, 1), 'fields': read_lite_map(r, 2, 1, 0, number_keys=True),
            'hosted': r.i16()}


def dump_record(rec):
    return (b'[ Record:\nkey = ' + rec['key'] + b',\nfields = ' + dump_lite_map(rec['fields']) +
            b',\nhostedCount = ' + str(rec['hosted']).encode() + b'\n/ Record ]')


def write_update(w, u):
    write_string(w, u['key'], 1)
    w.i16(u['field'])
    kind, value = u['value']
    write_variant(w, kind, value, 0)


def read_update(r):
    return {'key': read_string(r, 1), 'field': r.i16(), 'value': read_variant(r, 0)}


def dump_update(u):
    return (b'[ Update:\nkey = ' + u['key'] + b',\nfieldType = ' + str(u['field']).encode() +
            b',\nvalue = ' + dump_value(*u['value']) + b'\n/ Update ]')


CHANGE_WORDS = {1: 'RECORD', 2: 'DELETE', 3: 'UPDATE', 4: 'RECORD'}


def write_change(w, c):
    """c: {'op': 1..4, 'record' | 'key' (kind, value) | 'update'}."""
    op = c['op']
    w.u8(op)
    if op in (1, 4):
        write_record(w, c['record'])
    elif op == 2:
        kind, value = c['key']
        write_variant(w, kind, value, 1)
    elif op == 3:
        write_update(w, c['update'])
    else:
        raise SyncProtoError('unknown change')


def read_change(r):
    op = r.u8()
    if op in (1, 4):
        return {'op': op, 'record': read_record(r)}
    if op == 2:
        return {'op': op, 'key': read_variant(r, 1)}
    if op == 3:
        return {'op': op, 'update': read_update(r)}
    raise SyncProtoError('unknown change')


def dump_change(c):
    op = c['op']
    if op in (1, 4):
        data = dump_record(c['record'])
    elif op == 2:
        data = dump_value(*c['key'])
    else:
        data = dump_update(c['update'])
    return b'[ Change: operationType = ' + str(op).encode() + b',\ndata = ' + data + b'\n/ Change ]'


RECORD_KINDS = {
    'filter': (read_filter, write_filter, dump_filter),
    'folder_info': (read_folder_info, write_folder_info, dump_folder_info),
    'record': (read_record, write_record, dump_record),
    'update': (read_update, write_update, dump_update),
    'change': (read_change, write_change, dump_change),
}
for _name, (_read, _write, _dump) in list(RECORD_KINDS.items()):
    RECORD_KINDS[_name + '_list'] = (
        (lambda rd: lambda r: read_lite_array(r, rd))(_read),
        (lambda wr: lambda w, items: write_lite_array(w, items, wr))(_write),
        (lambda dp: lambda items: dump_lite_array([dp(i) for i in items]))(_dump))


# ---------------------------------------------------------------------------
# Session start: locations, applications, the response; command framing


def new_application_info():
    return {'client_application_id': b'', 'description': b'', 'needs_configuration': 0,
            'folder_infos': []}


def write_application_info(w, a):
    write_string(w, a['client_application_id'], 1)
    write_string(w, a['description'], 1)
    w.u8(a['needs_configuration'])
    write_lite_array(w, a['folder_infos'], write_folder_info)


def read_application_info(r):
    return {'client_application_id': read_string(r, 1), 'description': read_string(r, 1),
            'needs_configuration': r.u8(), 'folder_infos': read_lite_array(r, read_folder_info)}


def dump_application_info(a):
    return (b'[ ApplicationInfo:\nclientApplicationId = ' + a['client_application_id'] +
            b',\ndescription = ' + a['description'] +
            b',\nneedsConfiguration = ' + str(a['needs_configuration']).encode() +
            b',\nfolderInfos = ' + dump_lite_array([dump_folder_info(f) for f in a['folder_infos']]) +
            b'\n/ ApplicationInfo ]')


def new_location_info():
    return {'location_type': 0, 'client_location_id': b'', 'client_description': b'',
            'needs_configuration': 0, 'application_infos': []}


def write_location_info(w, loc):
    w.u8(loc['location_type'])
    write_string(w, loc['client_location_id'], 1)
    write_string(w, loc['client_description'], 1)
    w.u8(loc['needs_configuration'])
    write_lite_array(w, loc['application_infos'], write_application_info)


def read_location_info(r):
    return {'location_type': r.u8(), 'client_location_id': read_string(r, 1),
            'client_description': read_string(r, 1), 'needs_configuration': r.u8(),
            'application_infos': read_lite_array(r, read_application_info)}


def dump_location_info(loc):
    return (b'[ LocationInfo: locationType = ' + str(loc['location_type']).encode() +
            b',\nclientLocationId = ' + loc['client_location_id'] +
            b',\nclientDescription = ' + loc['client_description'] +
            b',\nneedsConfiguration = ' + str(loc['needs_configuration']).encode() +
            b',\napplicationInfos = ' +
            dump_lite_array([dump_application_info(a) for a in loc['application_infos']]) +
            b',\n/ LocationInfo ]')


def new_start_session_response2():
    return {'session_id': b'', 'current_time': 0, 'properties': {}, 'location_infos': [],
            'reserved': 0, 'messages': []}


def write_start_session_response2(w, c, server_offset=0):
    """Messages set bit 0 of reserved; the message block follows whenever
    that bit is set."""
    write_byte_array(w, c['session_id'])
    write_date(w, c['current_time'], True, server_offset)
    write_lite_map(w, c['properties'], 4, 1, 0)
    write_lite_array(w, c['location_infos'], write_location_info)
    if c['messages']:
        c['reserved'] |= 1
    w.i32(c['reserved'])
    if c['reserved'] & 1:
        write_lite_array(w, c['messages'], lambda w2, m: write_string(w2, m, 2))


def read_start_session_response2(r, server_offset=0):
    c = {'session_id': read_byte_array(r), 'current_time': read_date(r, server_offset),
         'properties': read_lite_map(r, 4, 1, 0),
         'location_infos': read_lite_array(r, read_location_info), 'reserved': r.i32()}
    c['messages'] = read_lite_array(r, lambda r2: read_string(r2, 2)) if c['reserved'] & 1 else []
    return c


def dump_start_session_response2(c):
    return (b'[ StartSessionResponse2:\nsessionId = ' + dump_value('bytes', c['session_id']) +
            b',\ncurrentTime = ' + dump_date(c['current_time']).encode() +
            b',\nproperties = ' + dump_lite_map(c['properties']) +
            b',\nlocationInfos = ' + dump_lite_array([dump_location_info(x) for x in c['location_infos']]) +
            b',\nreserved = ' + str(c['reserved']).encode() +
            b',\nmessages = ' + dump_lite_array([bytes(m) for m in c['messages']]) +
            b'\n/ StartSessionResponse2 ]')


RECORD_KINDS.update({
    'location_info': (read_location_info, write_location_info, dump_location_info),
    'application_info': (read_application_info, write_application_info, dump_application_info),
    'start_session_response2': (read_start_session_response2, write_start_session_response2,
                                dump_start_session_response2),
})


# ---------------------------------------------------------------------------
# Change transfer: the client's batches of changes and its request for the
# server's changes; the server's acknowledgement and its close of a round


def _write_messages(w, messages):
    write_lite_array(w, messages, lambda w2, m: write_string(w2, m, 2))


def _read_messages(r):
    return read_lite_array(r, lambda r2: read_string(r2, 2))


def _dump_changes(changes):
    return dump_lite_array([dump_change(c) for c in changes])


def new_send_changes_request2():
    return {'session_id': b'', 'folder_id': b'', 'changes': [], 'last_request': 1,
            'first_request': 1, 'config': {}, 'optimizations': 0, 'fields': [], 'reserved': 0}


def write_send_changes_request2(w, c):
    write_byte_array(w, c['session_id'])
    write_byte_array(w, c['folder_id'])
    write_lite_array(w, c['changes'], write_change)
    w.u8(c['last_request'])
    w.u8(c['first_request'])
    write_lite_map(w, c['config'], 4, 1, 0)
    w.i32(c['optimizations'])
    write_short_array(w, c['fields'])
    w.i32(c['reserved'])


def read_send_changes_request2(r):
    return {'session_id': read_byte_array(r), 'folder_id': read_byte_array(r),
            'changes': read_lite_array(r, read_change), 'last_request': r.u8(),
            'first_request': r.u8(), 'config': read_lite_map(r, 4, 1, 0),
            'optimizations': r.i32(), 'fields': read_short_array(r), 'reserved': r.i32()}


def dump_send_changes_request2(c):
    n = lambda v: str(v).encode()
    return (b'[ SendChangesRequest2:\nsessionId = ' + dump_value('bytes', c['session_id']) +
            b',\nfolderId = ' + dump_value('bytes', c['folder_id']) +
            b',\nchanges = ' + _dump_changes(c['changes']) +
            b',\nlastRequest = ' + n(c['last_request']) +
            b',\nfirstRequest = ' + n(c['first_request']) +
            b',\nconfig = ' + dump_lite_map(c['config']) +
            b',\noptimizations = ' + n(c['optimizations']) +
            b',\nfields = ' + dump_value('short_array', c['fields']) +
            b',\nreserved = ' + n(c['reserved']) + b'\n/ SendChangesRequest2 ]')


def new_send_changes_response():
    return {'messages': [], 'reserved': 0}


def write_send_changes_response(w, c):
    _write_messages(w, c['messages'])
    w.i32(c['reserved'])


def read_send_changes_response(r):
    return {'messages': _read_messages(r), 'reserved': r.i32()}


def dump_send_changes_response(c):
    return (b'[ SendChangesResponse:\nmessages = ' + dump_lite_array([bytes(m) for m in c['messages']]) +
            b',\nreserved = ' + str(c['reserved']).encode() + b'\n/ SendChangesResponse ]')


def new_receive_changes_request():
    return {'session_id': b'', 'folder_id': b'', 'reserved': 0}


def write_receive_changes_request(w, c):
    write_byte_array(w, c['session_id'])
    write_byte_array(w, c['folder_id'])
    w.i32(c['reserved'])


def read_receive_changes_request(r):
    return {'session_id': read_byte_array(r), 'folder_id': read_byte_array(r), 'reserved': r.i32()}


def dump_receive_changes_request(c):
    return (b'[ ReceiveChangesRequest:\nsessionId = ' + dump_value('bytes', c['session_id']) +
            b',\nfolderId = ' + dump_value('bytes', c['folder_id']) +
            b',\nreserved = ' + str(c['reserved']).encode() + b'\n/ ReceiveChangesRequest ]')


def new_send_added_keys_response():
    return {'messages': [], 'sync_again': 0, 'next_anchor': b'', 'reserved': 0}


def write_send_added_keys_response(w, c):
    _write_messages(w, c['messages'])
    w.u8(c['sync_again'])
    write_string(w, c['next_anchor'], 1)
    w.i32(c['reserved'])


def read_send_added_keys_response(r):
    return {'messages': _read_messages(r), 'sync_again': r.u8(), 'next_anchor': read_string(r, 1),
            'reserved': r.i32()}


def dump_send_added_keys_response(c):
    return (b'[ SendAddedKeysResponse:\nmessages = ' + dump_lite_array([bytes(m) for m in c['messages']]) +
            b',\nsyncAgain = ' + str(c['sync_again']).encode() +
            b',\nnextSyncAnchor = ' + c['next_anchor'] +
            b',\nreserved = ' + str(c['reserved']).encode() + b'\n/ SendAddedKeysResponse ]')


# ---------------------------------------------------------------------------
# Server push: the pushed changes of one folder and the client's answer


def new_push_server_changes_request():
    """reserved is held and printed, never on the wire."""
    return {'session_id': b'', 'current_time': 0, 'last_anchor': b'', 'next_anchor': b'',
            'folder_id': b'', 'flag_b': 0, 'flag_a': 0, 'changes': [], 'reserved': 0}


def write_push_server_changes_request(w, c, server_offset=0):
    write_byte_array(w, c['session_id'])
    write_date(w, c['current_time'], True, server_offset)
    write_string(w, c['last_anchor'], 1)
    write_string(w, c['next_anchor'], 1)
    write_string(w, c['folder_id'], 1)
    w.u8(c['flag_b'])
    w.u8(c['flag_a'])
    write_lite_array(w, c['changes'], write_change)


def read_push_server_changes_request(r, server_offset=0):
    c = {'session_id': read_byte_array(r), 'current_time': read_date(r, server_offset),
         'last_anchor': read_string(r, 1), 'next_anchor': read_string(r, 1),
         'folder_id': read_string(r, 1), 'flag_b': r.u8(), 'flag_a': r.u8()}
    c['changes'] = read_lite_array(r, read_change)
    c['reserved'] = 0
    return c


def dump_push_server_changes_request(c):
    """Neither flag is printed; no comma after reserved."""
    return (b'[ PushServerChangesRequest:\nsessionId = ' + dump_value('bytes', c['session_id']) +
            b',\ncurrentTime = ' + dump_date(c['current_time']).encode() +
            b',\nchanges = ' + _dump_changes(c['changes']) +
            b',\nfolderId = ' + c['folder_id'] +
            b',\nreserved = ' + str(c.get('reserved', 0)).encode() +
            b'\nlastSyncAnchor = ' + c['last_anchor'] +
            b',\nnextSyncAnchor = ' + c['next_anchor'] + b',\n/ PushServerChangesRequest ]')


def new_push_server_changes_response():
    return {'session_id': b'', 'folder_id': b'', 'changes': [], 'added_keys': [], 'updated_keys': {}}


def write_push_server_changes_response(w, c):
    write_byte_array(w, c['session_id'])
    write_string(w, c['folder_id'], 1)
    write_lite_array(w, c['changes'], write_change)
    write_lite_array(w, c['added_keys'], lambda w2, k: write_string(w2, k, 1))
    write_lite_map(w, c['updated_keys'], 4, 1, 1)


def read_push_server_changes_response(r):
    return {'session_id': read_byte_array(r), 'folder_id': read_string(r, 1),
            'changes': read_lite_array(r, read_change),
            'added_keys': read_lite_array(r, lambda r2: read_string(r2, 1)),
            'updated_keys': read_lite_map(r, 4, 1, 1)}


def dump_push_server_changes_response(c):
    return (b'[ PushServerChangesResponse:\nsessionId = ' + dump_value('bytes', c['session_id']) +
            b',\nchanges = ' + _dump_changes(c['changes']) +
            b',\nfolderId = ' + c['folder_id'] +
            b',\naddedKeys = ' + dump_lite_array([bytes(k) for k in c['added_keys']]) +
            b',\nupdatedKeys = ' + dump_lite_map(c['updated_keys']) +
            b',\n/ PushServerChangesResponse ]')


# ---------------------------------------------------------------------------
# Error and resync responses


def new_error_response():
    return {'error_code': -1, 'display_message': b'', 'debug_message': b'', 'reserved': 0}


def write_error_response(w, c):
    w.i16(c['error_code'])
    write_string(w, c['display_message'], 2)
    write_string(w, c['debug_message'], 2)
    w.i32(c['reserved'])


def read_error_response(r):
    return {'error_code': r.i16(), 'display_message': read_string(r, 2),
            'debug_message': read_string(r, 2), 'reserved': r.i32()}


def dump_error_response(c):
    return (b'[ ErrorResponse:\nerrorCode = ' + str(c['error_code']).encode() +
            b',\ndisplayMessage = ' + c['display_message'] +
            b',\ndebugMessage = ' + c['debug_message'] +
            b',\nreserved = ' + str(c['reserved']).encode() + b'\n/ ErrorResponse ]')


def new_need_more_info_response():
    return {}


def write_need_more_info_response(w, c):
    """No body."""


def read_need_more_info_response(r):
    return {}


def dump_need_more_info_response(c):
    return b'[ NeedMoreInfoResponse /]'


for _name in ('send_changes_request2', 'send_changes_response', 'receive_changes_request',
              'send_added_keys_response', 'push_server_changes_request',
              'push_server_changes_response', 'error_response', 'need_more_info_response'):
    RECORD_KINDS[_name] = tuple(globals()[_op + '_' + _name] for _op in ('read', 'write', 'dump'))


# ---------------------------------------------------------------------------
# Client commands: session start request, record batches, server change
# batches, added keys


def _dump_members(name, members):
    """'[ name:', each label and text with a comma between, '/ name ]'."""
    body = b','.join(b'\n' + label.encode() + b' = ' + text for label, text in members)
    return b'[ ' + name.encode() + b':' + body + b'\n/ ' + name.encode() + b' ]'


def new_start_session_request2():
    return {'negotiation_session_id': b'', 'response': b'', 'language': 0,
            'product_version': b'', 'user_name': b'', 'location_infos': [], 'reserved': 0}


def write_start_session_request2(w, c):
    write_byte_array(w, c['negotiation_session_id'])
    write_byte_array(w, c['response'])
    w.i32(c['language'])
    write_string(w, c['product_version'], 1)
    write_string(w, c['user_name'], 1)
    write_lite_array(w, c['location_infos'], write_location_info)
    w.i32(c['reserved'])


def read_start_session_request2(r):
    return {'negotiation_session_id': read_byte_array(r), 'response': read_byte_array(r),
            'language': r.i32(), 'product_version': read_string(r, 1),
            'user_name': read_string(r, 1),
            'location_infos': read_lite_array(r, read_location_info), 'reserved': r.i32()}


def dump_start_session_request2(c):
    return _dump_members('StartSessionRequest2', [
        ('negotiationSessionId', dump_value('bytes', c['negotiation_session_id'])),
        ('response', dump_value('bytes', c['response'])),
        ('language', str(c['language']).encode()),
        ('productVersion', c['product_version']),
        ('userName', c['user_name']),
        ('locationInfos', dump_lite_array([dump_location_info(x) for x in c['location_infos']])),
        ('reserved', str(c['reserved']).encode())])


def new_send_records_request2():
    return {'last_request': 0, 'session_id': b'', 'folder_id': b'', 'records': [],
            'first_request': 0, 'full_resync': 0, 'config': {}, 'optimizations': 0,
            'fields': [], 'reserved': 0}


def write_send_records_request2(w, c):
    w.u8(c['last_request'])
    write_byte_array(w, c['session_id'])
    write_byte_array(w, c['folder_id'])
    write_lite_array(w, c['records'], write_record)
    w.u8(c['first_request'])
    w.u8(c['full_resync'])
    write_lite_map(w, c['config'], 4, 1, 0)
    w.i32(c['optimizations'])
    write_short_array(w, c['fields'])
    w.i32(c['reserved'])


def read_send_records_request2(r):
    return {'last_request': r.u8(), 'session_id': read_byte_array(r),
            'folder_id': read_byte_array(r), 'records': read_lite_array(r, read_record),
            'first_request': r.u8(), 'full_resync': r.u8(),
            'config': read_lite_map(r, 4, 1, 0), 'optimizations': r.i32(),
            'fields': read_short_array(r), 'reserved': r.i32()}


def dump_send_records_request2(c):
    n = lambda v: str(v).encode()
    return _dump_members('SendRecordsRequest2', [
        ('lastRequest', n(c['last_request'])),
        ('sessionId', dump_value('bytes', c['session_id'])),
        ('folderId', dump_value('bytes', c['folder_id'])),
        ('records', dump_lite_array([dump_record(x) for x in c['records']])),
        ('firstRequest', n(c['first_request'])),
        ('fullResync', n(c['full_resync'])),
        ('config', dump_lite_map(c['config'])),
        ('optimizations', n(c['optimizations'])),
        ('fields', dump_value('short_array', c['fields'])),
        ('reserved', n(c['reserved']))])


def new_send_records_response():
    return {'messages': [], 'reserved': 0}


def write_send_records_response(w, c):
    write_lite_array(w, c['messages'], lambda w2, m: write_string(w2, m, 2))
    w.i32(c['reserved'])


def read_send_records_response(r):
    return {'messages': read_lite_array(r, lambda r2: read_string(r2, 2)), 'reserved': r.i32()}


def dump_send_records_response(c):
    return _dump_members('SendRecordsResponse', [
        ('messages', dump_lite_array([bytes(m) for m in c['messages']])),
        ('reserved', str(c['reserved']).encode())])


RECEIVE_COUNTERS = ('clientInserts', 'clientUpdates', 'clientDeletes', 'serverInserts',
                    'serverUpdates', 'serverDeletes', 'totalServerInserts',
                    'totalServerUpdates', 'totalServerDeletes', 'reserved')


def new_receive_changes_response():
    c = {'last_response': 0, 'changes': [], 'messages': []}
    c.update({name: 0 for name in RECEIVE_COUNTERS})
    return c


def write_receive_changes_response(w, c):
    w.u8(c['last_response'])
    write_lite_array(w, c['changes'], write_change)
    write_lite_array(w, c['messages'], lambda w2, m: write_string(w2, m, 2))
    for name in RECEIVE_COUNTERS:
        w.i32(c[name])


def read_receive_changes_response(r):
    c = {'last_response': r.u8(), 'changes': read_lite_array(r, read_change),
         'messages': read_lite_array(r, lambda r2: read_string(r2, 2))}
    for name in RECEIVE_COUNTERS:
        c[name] = r.i32()
    return c


def dump_receive_changes_response(c):
    return _dump_members('ReceiveChangesResponse', [
        ('lastResponse', str(c['last_response']).encode()),
        ('changes', dump_lite_array([dump_change(x) for x in c['changes']])),
        ('messages', dump_lite_array([bytes(m) for m in c['messages']]))] +
        [(name, str(c[name]).encode()) for name in RECEIVE_COUNTERS])


def new_send_added_keys_request():
    return {'session_id': b'', 'folder_id': b'', 'added_keys': [], 'updated_keys': {},
            'first_request': 1, 'reserved': 0}


def write_send_added_keys_request(w, c):
    write_byte_array(w, c['session_id'])
    write_byte_array(w, c['folder_id'])
    write_lite_array(w, c['added_keys'], lambda w2, k: write_string(w2, k, 1))
    write_lite_map(w, c['updated_keys'], 4, 1, 1)
    w.u8(c['first_request'])
    w.i32(c['reserved'])


def read_send_added_keys_request(r):
    return {'session_id': read_byte_array(r), 'folder_id': read_byte_array(r),
            'added_keys': read_lite_array(r, lambda r2: read_string(r2, 1)),
            'updated_keys': read_lite_map(r, 4, 1, 1), 'first_request': r.u8(),
            'reserved': r.i32()}


def dump_send_added_keys_request(c):
    return _dump_members('SendAddedKeysRequest', [
        ('sessionId', dump_value('bytes', c['session_id'])),
        ('folderId', dump_value('bytes', c['folder_id'])),
        ('addedKeys', dump_lite_array([bytes(k) for k in c['added_keys']])),
        ('updatedKeys', dump_lite_map(c['updated_keys'])),
        ('firstRequest', str(c['first_request']).encode()),
        ('reserved', str(c['reserved']).encode())])


RECORD_KINDS.update({
    'start_session_request2': (read_start_session_request2, write_start_session_request2,
                               dump_start_session_request2),
    'send_records_request2': (read_send_records_request2, write_send_records_request2,
                              dump_send_records_request2),
    'send_records_response': (read_send_records_response, write_send_records_response,
                              dump_send_records_response),
    'receive_changes_response': (read_receive_changes_response, write_receive_changes_response,
                                 dump_receive_changes_response),
    'send_added_keys_request': (read_send_added_keys_request, write_send_added_keys_request,
                                dump_send_added_keys_request),
})


def short_guid(number):
    return bytes([0xFF, number]) + bytes(14)


# The class identifiers of the commands, in the order of the command table;
# the full forms from their GUID text.
COMMAND_IDS = [
    ('ErrorResponse', uuid.UUID('{3D8F5892-0199-11D4-9128-0050DABB03BA}').bytes_le),
    ('ReceiveChangesRequest', short_guid(0x10)),
    ('ReceiveChangesResponse', short_guid(0x05)),
    ('SendAddedKeysRequest', short_guid(0x06)),
    ('SendAddedKeysResponse', short_guid(0x07)),
    ('SendChangesRequest2', short_guid(0x04)),
    ('SendChangesResponse', uuid.UUID('{42160EFC-DD72-11D3-911B-0050DABB03BA}').bytes_le),
    ('SendRecordsRequest2', short_guid(0x03)),
    ('SendRecordsResponse', uuid.UUID('{42160EEC-DD72-11D3-911B-0050DABB03BA}').bytes_le),
    ('StartSessionRequest2', short_guid(0x01)),
    ('StartSessionResponse2', short_guid(0x02)),
    ('PushServerChangesRequest', short_guid(0x09)),
    ('PushServerChangesResponse', short_guid(0x08)),
    ('NeedMoreInfoResponse', uuid.UUID('{C55353B2-7CFD-11D4-914B-0050DABB03BA}').bytes_le),
]
# The commands whose bodies this codec knows, by class name.
COMMAND_KINDS = {
    'ErrorResponse': 'error_response',
    'ReceiveChangesRequest': 'receive_changes_request',
    'ReceiveChangesResponse': 'receive_changes_response',
    'SendAddedKeysRequest': 'send_added_keys_request',
    'SendAddedKeysResponse': 'send_added_keys_response',
    'SendChangesRequest2': 'send_changes_request2',
    'SendChangesResponse': 'send_changes_response',
    'SendRecordsRequest2': 'send_records_request2',
    'SendRecordsResponse': 'send_records_response',
    'StartSessionRequest2': 'start_session_request2',
    'StartSessionResponse2': 'start_session_response2',
    'PushServerChangesRequest': 'push_server_changes_request',
    'PushServerChangesResponse': 'push_server_changes_response',
    'NeedMoreInfoResponse': 'need_more_info_response',
}


def read_guid(r):
    head = r.raw(2)
    return head + (bytes(14) if head[0] == 0xFF else r.raw(14))


def write_guid(w, guid):
    w.raw(guid[:2] if guid[0] == 0xFF else guid)


def guid_text(guid):
    out = 'Guid: '
    for b in guid:
        if b == 0:
            break
        out += '%x' % b
    return out


def read_command(r):
    """(class name, body) of a framed command."""
    guid = read_guid(r)
    for name, known in COMMAND_IDS:
        if known == guid and name in COMMAND_KINDS:
            return name, RECORD_KINDS[COMMAND_KINDS[name]][0](r)
    raise SyncProtoError('Unhandled command: ' + guid_text(guid))


def write_command(w, name, body):
    write_guid(w, dict(COMMAND_IDS)[name])
    RECORD_KINDS[COMMAND_KINDS[name]][1](w, body)


def dump_command(name, body):
    return RECORD_KINDS[COMMAND_KINDS[name]][2](body)

# ---------------------------------------------------------------------------
# Command line: kinds of value and how their requests and answers look

INTEGERS = {
    'u8': (Writer.u8, Reader.u8),
    'bool': (Writer.boolean, Reader.boolean),
    'u16': (Writer.u16, Reader.u16),
    'i16': (Writer.i16, Reader.i16),
    'u32': (Writer.u32, Reader.u32),
    'i32': (Writer.i32, Reader.i32),
    'u64': (Writer.u64, Reader.u64),
}


def encode(request):
    kind = request['kind']
    w = Writer()
    form = request.get('form', 0)
    offset = request.get('server_offset', 0)
    if kind in INTEGERS:
        INTEGERS[kind][0](w, request['value'])
    elif kind == 'variant':
        inner = request['value_kind']
        if inner not in VARIANT_CODES:
            raise SyncProtoError('unknown kind ' + inner)
        write_variant(w, inner, value_of_request(inner, request), form, offset)
    else:
        write_value(w, kind, value_of_request(kind, request), form, offset)
    return w.bytes()


def decode(request):
    """The value read, as answer text, and the bytes consumed. A variant
    answers its type code in hex before the value."""
    kind = request['kind']
    r = Reader(bytes.fromhex(request['hex']))
    form = request.get('form', 0)
    offset = request.get('server_offset', 0)
    if kind in INTEGERS:
        text = str(int(INTEGERS[kind][1](r)))
    elif kind == 'variant':
        inner, value = read_variant(r, form, offset)
        text = '%04x %s' % (VARIANT_CODES[inner], value_text(inner, value))
    else:
        text = value_text(kind, read_value(r, kind, form, offset))
    return text, r.pos


def reencode(request):
    """A variant or record read and written again in this codec: the bytes
    consumed, the bytes written and the dump text."""
    r = Reader(bytes.fromhex(request['hex']))
    kind = request.get('kind', 'variant')
    w = Writer()
    if kind == 'variant':
        form = request.get('form', 0)
        inner, value = read_variant(r, form)
        write_variant(w, inner, value, form)
        dump = dump_value(inner, value)
    elif kind == 'command':
        name, body = read_command(r)
        write_command(w, name, body)
        dump = dump_command(name, body)
    elif kind in RECORD_KINDS:
        read_one, write_one, dump_one = RECORD_KINDS[kind]
        value = read_one(r)
        write_one(w, value)
        dump = dump_one(value)
    else:
        raise SyncProtoError('unknown kind ' + kind)
    return r.pos, w.bytes(), dump


def answer(line):
    try:
        request = json.loads(line)
        if request['op'] == 'encode':
            return 'ok ' + encode(request).hex()
        if request['op'] == 'reencode':
            used, data, dump = reencode(request)
            return 'ok %d %s %s' % (used, data.hex(), dump.hex())
        text, used = decode(request)
        return 'ok %d %s' % (used, text)
    except (SyncProtoError, KeyError, ValueError, TypeError, struct.error, OverflowError) as error:
        return 'error ' + (str(error) or type(error).__name__).replace('\n', ' ')


def main(argv):
    if len(argv) == 3 and argv[1] == 'run':
        print(answer(argv[2]))
        return 0
    if len(argv) == 2 and argv[1] == 'batch':
        for line in sys.stdin:
            if line.strip():
                print(answer(line))
        return 0
    sys.stderr.write('usage: syncproto.py batch | run JSON\n')
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
