"""The simulator's sync-protocol codec against the byte examples of the
protocol and Python's own UTF-8/UTF-16 codecs."""

import random
import struct
import subprocess
import sys
import unittest

import syncproto as sp

# How long a test waits for a child's answer: only a hang reaches it,
# however slow the machine.
OUTCOME_SECONDS = 240


def enc_string(text, form):
    w = sp.Writer()
    sp.write_string(w, text, form)
    return w.bytes()


def dec_string(data, form):
    r = sp.Reader(data)
    text = sp.read_string(r, form)
    return text, r.pos


def random_text(rng):
    chars = []
    for _ in range(rng.randrange(0, 40)):
        kind = rng.randrange(5)
        if kind == 0:
            cp = rng.randrange(1, 0x80)
        elif kind == 1:
            cp = rng.randrange(0x80, 0x800)
        elif kind == 2:
            cp = rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])
        elif kind == 3:
            cp = rng.randrange(0x10000, 0x110000)
        else:
            cp = rng.choice([0xFFFE, 0xFFFF, 0x10000, 0x10FFFF])
        chars.append(chr(cp))
    return ''.join(chars)


class StringFormsTest(unittest.TestCase):
    def test_byte_examples(self):
        big = b'a' * 0xFFFF
        cases = [
            (0, b'', '0000'), (1, b'', 'ffff0000'), (2, b'', '020000000000'),
            (0, b'\xc3\xa9', '0100c3a9'), (2, b'\xc3\xa9', '04000000e9000000'),
            (2, '\U0001F600'.encode(), '060000003dd800de0000'),
            (0, big, 'ffffffff0000' + big.hex()),
        ]
        for form, text, hexed in cases:
            with self.subTest(form=form, text=text[:8]):
                self.assertEqual(enc_string(text, form).hex(), hexed)
                self.assertEqual(sp.string_size(text, form), len(hexed) // 2)
                self.assertEqual(dec_string(bytes.fromhex(hexed), form), (text, len(hexed) // 2))
        with self.assertRaises(sp.SyncProtoError):
            enc_string(big, 1)
        self.assertEqual(dec_string(bytes.fromhex('0400000041000000'), 2)[0], b'A')
        self.assertEqual(dec_string(bytes.fromhex('080000004100000042000000'), 2)[0], b'A')
        self.assertEqual(dec_string(bytes.fromhex('ffff0100c341'), 1)[0], b'\xc3\x41')

    def test_malformed_input_is_refused(self):
        cases = [(1, 'feff0000'), (1, 'ffffffff'), (2, '0100000041'), (2, '03000000410000'),
                 (2, '0400000000dc0000'), (2, '0400000041003dd8'), (0, '0100c0'),
                 (0, '010080'), (0, '0100c1'), (0, '0100f5'), (0, '0100ff'),
                 (2, 'ffffffff' + '00' * 16), (0, 'ffffffffffff' + '41' * 10)]
        for form, hexed in cases:
            with self.subTest(hexed=hexed), self.assertRaises(sp.SyncProtoError):
                dec_string(bytes.fromhex(hexed), form)
        for form, text in [(0, b'ab\xc0'), (0, b'a\xe2\x82'), (2, b'\xc3\x41')]:
            with self.subTest(text=text), self.assertRaises(sp.SyncProtoError):
                enc_string(text, form)

    def test_truncation_at_every_offset(self):
        text = 'a\u00e9\u20ac\U0001F600z'.encode()
        for form in (0, 1, 2):
            data = enc_string(text, form)
            for cut in range(len(data)):
                with self.subTest(form=form, cut=cut), self.assertRaises(sp.SyncProtoError):
                    dec_string(data[:cut], form)

    def test_random_texts_match_pythons_codecs(self):
        rng = random.Random(51)
        for _ in range(300):
            text = random_text(rng)
            raw = text.encode()
            form2 = enc_string(raw, 2)
            self.assertEqual(form2[:4], struct.pack('<I', len(form2) - 4))
            self.assertEqual(form2[4:], text.encode('utf-16-le') + b'\0\0')
            for form in (0, 1):
                data = enc_string(raw, form)
                skip = 2 if form == 0 else 4
                self.assertEqual(struct.unpack('<H', data[skip - 2:skip])[0], len(text))
                self.assertEqual(data[skip:], raw)
            for form in (0, 1, 2):
                data = enc_string(raw, form)
                self.assertEqual(dec_string(data, form), (raw, len(data)))


class IntegersTest(unittest.TestCase):
    def test_little_endian(self):
        w = sp.Writer()
        w.u8(0xAB)
        w.boolean(True)
        w.u16(0x1234)
        w.i16(-2)
        w.u32(0x89ABCDEF)
        w.u64(0x0807060504030201)
        self.assertEqual(w.bytes().hex(), 'ab013412feffefcdab890102030405060708')
        r = sp.Reader(w.bytes())
        self.assertEqual([r.u8(), r.boolean(), r.u16(), r.i16(), r.u32(), r.u64()],
                         [0xAB, True, 0x1234, -2, 0x89ABCDEF, 0x0807060504030201])
        with self.assertRaises(sp.SyncProtoError):
            r.u8()


class ValuesTest(unittest.TestCase):
    def encoded(self, fn, *args):
        w = sp.Writer()
        fn(w, *args)
        return w.bytes().hex()

    def test_array_examples(self):
        self.assertEqual(self.encoded(sp.write_short_array, []), '00')
        self.assertEqual(self.encoded(sp.write_short_array, [1] * 300),
                         'ff2c01000002' + '0100' * 300)
        self.assertEqual(self.encoded(sp.write_short_array, [1] * 254)[:4], 'fe02')
        self.assertEqual(self.encoded(sp.write_short_array, [1] * 255)[:12], 'ffff00000002')
        self.assertEqual(self.encoded(sp.write_string_array, [b'A']), '01ff0400000041000000')
        self.assertEqual(self.encoded(sp.write_string_array, [b'a', b'b']),
                         '02ff04000000610000000400000062000000')
        self.assertEqual([sp.array_header_size(n) for n in (0, 1, 254, 255)], [1, 2, 2, 6])
        self.assertEqual(sp.read_short_array(sp.Reader(bytes.fromhex('02020100ffff'))), [1, -1])
        for bad in ('01040100', 'ffffffffff02' + '01' * 10, 'ffffffff7f02' + '01' * 10):
            with self.subTest(bad=bad), self.assertRaises(sp.SyncProtoError):
                sp.read_short_array(sp.Reader(bytes.fromhex(bad)))
        r = sp.Reader(bytes.fromhex('0004'))
        self.assertEqual(sp.read_short_array(r), [])
        self.assertEqual(r.pos, 1)

    def test_byte_array_examples(self):
        self.assertEqual(self.encoded(sp.write_byte_array, b''), '00')
        self.assertEqual(self.encoded(sp.write_byte_array, b'abc'), '0301616263')
        self.assertEqual(self.encoded(sp.write_byte_array, b'x' * 300)[:12], 'ff2c01000001')
        self.assertEqual(sp.read_byte_array(sp.Reader(bytes.fromhex('0301616263'))), b'abc')
        for bad in ('0302616263', 'ffffffffff01' + '01' * 10, 'ffffffff7f01' + '01' * 10,
                    '03016162'):
            with self.subTest(bad=bad), self.assertRaises(sp.SyncProtoError):
                sp.read_byte_array(sp.Reader(bytes.fromhex(bad)))

    def test_dump_examples(self):
        cases = [('short_array', [], b'[ ShortArray: elements = null ]'),
                 ('short', -1, b'-1'), ('uchar', 200, b'200'),
                 ('bytes', b'A\n', b"[ ByteArray: c=2 d='A a ']")]
        for kind, value, text in cases:
            with self.subTest(kind=kind):
                self.assertEqual(sp.dump_value(kind, value), text)
        w = sp.Writer()
        sp.write_value(w, 'short', -1)
        self.assertEqual(w.bytes().hex(), 'ffff')

    def test_date_examples(self):
        late_evening = -sp.OLE_EPOCH_MS - 6 * 3600000
        cases = [(0, True, 0, 25569.0), (sp.FILTER_NULL_DATE, True, 0, -99999.0),
                 (late_evening, True, 0, -1.75), (0, True, 3600, 25569.0 + 1 / 24),
                 (0, False, 3600, 25569.0)]
        for ms, flag, offset, ole in cases:
            with self.subTest(ms=ms, flag=flag, offset=offset):
                data = self.encoded(sp.write_date, ms, flag, offset)
                self.assertEqual(data, struct.pack('<d', ole).hex())
                back = sp.read_date(sp.Reader(bytes.fromhex(data)), offset)
                self.assertEqual(back, ms if flag else ms - offset * 1000)
        for v in (float('nan'), float('inf'), -float('inf'), 1e300, -1e300):
            with self.subTest(v=v), self.assertRaises(sp.SyncProtoError):
                sp.read_date(sp.Reader(struct.pack('<d', v)))

    def test_random_dates_round_trip(self):
        rng = random.Random(105)
        for _ in range(2000):
            ms = rng.randrange(-62135596800000, 253402300800000)
            if rng.random() < 0.5:
                ms -= ms % 1000
            data = self.encoded(sp.write_date, ms, True, 3600)
            self.assertEqual(sp.read_date(sp.Reader(bytes.fromhex(data)), 3600), ms)


class TypedValuesTest(unittest.TestCase):
    """Every type code with the type code in front, as values travel."""

    def variant(self, kind, value, form=0, offset=0):
        w = sp.Writer()
        sp.write_variant(w, kind, value, form, offset)
        return w.bytes().hex()

    def test_byte_examples(self):
        cases = [
            ('empty', None, 0, '00000000'),
            ('boolean', True, 0, '0b00ffff'), ('boolean', False, 0, '0b000000'),
            ('double', 2.5, 0, '05000000000000000440'),
            ('date', (0, True), 0, '070000000000' + '40f8d840'),
            ('string', b'', 0, '08000000'), ('string', b'', 1, '0800ffff0000'),
            ('string', b'', 2, '0800020000000000'),
            ('uchar', 200, 0, '1100c8'),
            ('int_array', [], 0, '032000'),
            ('int_array', [1, 2, 3], 0, '0320' '0304010000000200000003000000'),
            ('bool_array', [True, False], 0, '0b20' '0202ffff0000'),
            ('bool_array', [True] * 300, 0, '0b20' 'ff2c01000002' + 'ffff' * 300),
            ('double_array', [-1.25], 0, '0520' '0108' + struct.pack('<d', -1.25).hex()),
            ('date_array', [(0, True)], 0, '0720' '0108' '0000000040f8d840'),
            ('string_array', [b'a', b'b'], 0, '0820' '02ff04000000610000000400000062000000'),
            ('bytes', b'A\n', 0, '1120' '0201410a'),
        ]
        for kind, value, form, hexed in cases:
            with self.subTest(kind=kind, value=str(value)[:20]):
                self.assertEqual(self.variant(kind, value, form), hexed)
                r = sp.Reader(bytes.fromhex(hexed))
                self.assertEqual(sp.read_variant(r, form), (kind, value))
                self.assertEqual(r.pos, len(hexed) // 2)

    def test_nonzero_boolean_reads_true(self):
        self.assertEqual(sp.read_variant(sp.Reader(bytes.fromhex('0b000100'))), ('boolean', True))
        self.assertEqual(sp.read_bool_array(sp.Reader(bytes.fromhex('0202010000800000'))),
                         [True, True])

    def test_unknown_codes_and_bad_arrays_are_refused(self):
        for bad in ('0400', '0c00', '0120', '0000', '0b00ff',
                    '0320' '0102' '0100', '0b20' '0104' '01000000',
                    '0320' 'ffffffffff04' + '01' * 10, '0720' 'ff00000080' '08' + '01' * 10,
                    '0520' '01080000'):
            with self.subTest(bad=bad), self.assertRaises(sp.SyncProtoError):
                sp.read_variant(sp.Reader(bytes.fromhex(bad)))

    def test_random_values_round_trip_with_truncation(self):
        rng = random.Random(201)
        makers = {
            'empty': lambda: None,
            'short': lambda: rng.randrange(-0x8000, 0x8000),
            'int': lambda: rng.randrange(-2 ** 31, 2 ** 31),
            'uchar': lambda: rng.randrange(256),
            'double': lambda: rng.uniform(-1e9, 1e9),
            'boolean': lambda: rng.random() < 0.5,
            'date': lambda: (rng.randrange(-10 ** 13, 10 ** 13), True),
            'string': lambda: random_text(rng).encode(),
            'short_array': lambda: [rng.randrange(-0x8000, 0x8000) for _ in range(rng.randrange(300))],
            'int_array': lambda: [rng.randrange(-2 ** 31, 2 ** 31) for _ in range(rng.randrange(5))],
            'double_array': lambda: [rng.uniform(-1, 1) for _ in range(rng.randrange(5))],
            'bool_array': lambda: [rng.random() < 0.5 for _ in range(rng.randrange(5))],
            'date_array': lambda: [(rng.randrange(-10 ** 12, 10 ** 12), True) for _ in range(3)],
            'string_array': lambda: [random_text(rng).encode() for _ in range(rng.randrange(4))],
            'bytes': lambda: bytes(rng.randrange(256) for _ in range(rng.randrange(40))),
        }
        for kind, make in makers.items():
            for _ in range(20):
                value = make()
                form = rng.randrange(3)
                data = bytes.fromhex(self.variant(kind, value, form))
                self.assertEqual(sp.read_variant(sp.Reader(data), form), (kind, value))
                for cut in range(len(data)):
                    with self.assertRaises(sp.SyncProtoError):
                        sp.read_variant(sp.Reader(data[:cut]), form)


class RecordsTest(unittest.TestCase):
    """Folder records, counted lists and maps, and the item records."""

    def encoded(self, fn, *args):
        w = sp.Writer()
        fn(w, *args)
        return w.bytes().hex()

    def test_default_folder_info(self):
        f = sp.new_folder_info()
        data = self.encoded(sp.write_folder_info, f)
        self.assertEqual(data, '00' 'ffff0000' 'ffff0000' 'ff000000' 'ffff0000' 'ffff0000' '01'
                         '00000000' '00000000')
        self.assertEqual(sp.read_folder_info(sp.Reader(bytes.fromhex(data))), f)
        self.assertTrue(sp.dump_folder_info(f).endswith(
            b'\nconfig = [ LiteMap: elements = null ],\nfilters = [ LiteArray: elements = null ]'
            b'\n/ FolderInfo ]'))

    def test_config_keys_in_byte_order_with_a_32_bit_count(self):
        f = sp.new_folder_info()
        f['config'] = {b'b': ('int', 2), b'a': ('string', b'x'), b'\xc3\xa9': ('boolean', True),
                       b'ab': ('int', 3)}
        data = bytes.fromhex(self.encoded(sp.write_folder_info, f))
        config = data[22:]
        self.assertEqual(config[:4], b'\x04\x00\x00\x00')
        # Key a in form 1, its string value in form 0.
        self.assertEqual(config[4:14].hex(), 'ffff0100' '61' '0800' '0100' '78')
        self.assertEqual(sp.read_folder_info(sp.Reader(data)), f)
        dump = sp.dump_folder_info(f)
        self.assertLess(dump.index(b"key['a']"), dump.index(b"key['ab']"))
        self.assertLess(dump.index(b"key['b']"), dump.index(b"key['\xc3\xa9']"))

    def test_item_record_examples(self):
        self.assertEqual(self.encoded(sp.write_change, {'op': 2, 'key': ('string', b'17')}),
                         '02' '0800' 'ffff0200' '3137')
        update = {'key': b'3', 'field': 5, 'value': ('int', 1)}
        self.assertEqual(self.encoded(sp.write_change, {'op': 3, 'update': update}),
                         '03' 'ffff010033' '0500' '0300' '01000000')
        rec = {'key': b'9', 'fields': {}, 'hosted': 0}
        self.assertEqual(self.encoded(sp.write_record, rec), 'ffff010039' '0000' '0000')
        rec['fields'] = {7: ('int', 7), -2: ('string', b'a'), 3: ('short', 3)}
        data = self.encoded(sp.write_record, rec)
        self.assertEqual(data, 'ffff010039' '0300' 'feff' '0800' '0100' '61' '0300' '0200' '0300'
                         '0700' '0300' '07000000' '0000')
        self.assertEqual(sp.read_record(sp.Reader(bytes.fromhex(data))), rec)
        for op in (0, 5, 255):
            with self.subTest(op=op), self.assertRaises(sp.SyncProtoError):
                sp.read_change(sp.Reader(bytes([op]) + bytes(20)))

    def test_default_filter_and_negative_counts(self):
        self.assertEqual(self.encoded(sp.write_filter, sp.new_filter()), '0000ff00000000')
        for bad in ('0000ff' 'ffffff7f' '0000', '0000ff' '00000080'):
            with self.subTest(bad=bad), self.assertRaises(sp.SyncProtoError):
                sp.read_filter(sp.Reader(bytes.fromhex(bad)))

    def test_truncation_at_every_offset(self):
        f = sp.new_folder_info()
        f['folder_id'] = b'\x01\x02'
        f['config'] = {b'k': ('date_array', [(0, True)])}
        f['filters'] = [{'remove_server': 0, 'remove_client': 1, 'filter_type': 4,
                         'properties': [('int', -30), ('date', (sp.FILTER_NULL_DATE, True))]}]
        change = {'op': 1, 'record': {'key': b'5', 'fields': {1: ('string', b'subject')},
                                      'hosted': 0}}
        for read, data in ((sp.read_folder_info, self.encoded(sp.write_folder_info, f)),
                           (sp.read_change, self.encoded(sp.write_change, change))):
            data = bytes.fromhex(data)
            for cut in range(len(data)):
                with self.assertRaises(sp.SyncProtoError):
                    read(sp.Reader(data[:cut]))


class CommandsTest(unittest.TestCase):
    """Command framing and the session start response."""

    def encoded(self, fn, *args):
        w = sp.Writer()
        fn(w, *args)
        return w.bytes().hex()

    def test_identifier_table(self):
        ids = dict(sp.COMMAND_IDS)
        self.assertEqual(len(sp.COMMAND_IDS), 14)
        self.assertEqual(ids['ErrorResponse'].hex(), '92588f3d9901d41191280050dabb03ba')
        self.assertEqual(ids['SendChangesResponse'].hex(), 'fc0e164272ddd311911b0050dabb03ba')
        self.assertEqual(ids['SendRecordsResponse'].hex(), 'ec0e164272ddd311911b0050dabb03ba')
        self.assertEqual(ids['NeedMoreInfoResponse'].hex(), 'b25353c5fd7cd411914b0050dabb03ba')
        self.assertEqual(ids['ReceiveChangesRequest'][:2].hex(), 'ff10')
        self.assertEqual(sp.guid_text(ids['ErrorResponse']), 'Guid: 92588f3d991d4119128')
        self.assertEqual(sp.guid_text(bytes.fromhex('010203') + bytes(13)), 'Guid: 123')
        self.assertEqual(self.encoded(sp.write_guid, ids['StartSessionRequest2']), 'ff01')
        r = sp.Reader(bytes.fromhex('ff0a' + 'ff' * 20))
        with self.assertRaises(sp.SyncProtoError):
            sp.read_command(r)
        self.assertEqual(r.pos, 2)
        for cut in ('ff', '92588f3d9901d411'):
            with self.subTest(cut=cut), self.assertRaises(sp.SyncProtoError):
                sp.read_guid(sp.Reader(bytes.fromhex(cut)))

    def test_start_session_response(self):
        c = sp.new_start_session_response2()
        base = '00' '0000000040f8d840' '00000000' '00000000' '00000000'
        self.assertEqual(self.encoded(sp.write_start_session_response2, c), base)
        c['messages'] = [b'a', b'b']
        self.assertEqual(self.encoded(sp.write_start_session_response2, c),
                         base[:-8] + '01000000' '02000000' '04000000' '61000000' '04000000' '62000000')
        self.assertEqual(c['reserved'], 1)
        back = sp.read_start_session_response2(sp.Reader(bytes.fromhex(base[:-8] + '01000000' '00000000')))
        self.assertEqual((back['reserved'], back['messages']), (1, []))
        c = sp.new_start_session_response2()
        c['properties'] = {b'b': ('int', 1), b'a': ('int', 2), b'ab': ('int', 3)}
        data = self.encoded(sp.write_start_session_response2, c)
        self.assertEqual(data[18:], '03000000' 'ffff0100' '61' '0300' '02000000' 'ffff0200' '6162' '0300'
                         '03000000' 'ffff0100' '62' '0300' '01000000' '00000000' '00000000')
        self.assertTrue(sp.dump_start_session_response2(sp.new_start_session_response2()).endswith(
            b'\nmessages = [ LiteArray: elements = null ]\n/ StartSessionResponse2 ]'))


class TransferCommandsTest(unittest.TestCase):
    """Change transfer, server push, error and resync commands."""

    def encoded(self, name, body):
        w = sp.Writer()
        sp.write_command(w, name, body)
        return w.bytes().hex()

    def read_back(self, data):
        r = sp.Reader(bytes.fromhex(data))
        name, body = sp.read_command(r)
        self.assertEqual(r.pos, len(data) // 2)
        return name, body

    def test_change_transfer_examples(self):
        c = sp.new_send_changes_request2()
        c['session_id'], c['folder_id'] = b'S\x01', b'\x07'
        ids = '02015301' '010107'
        self.assertEqual(self.encoded('SendChangesRequest2', c),
                         'ff04' + ids + '00000000' '01' '01' '00000000' '00000000' '00' '00000000')
        for count, header in ((254, 'fe02'), (255, 'ffff00000002'), (300, 'ff2c01000002')):
            with self.subTest(count=count):
                c['fields'] = list(range(-(count // 2), count - count // 2))
                data = self.encoded('SendChangesRequest2', c)
                self.assertEqual(data[len(ids) + 32:len(ids) + 32 + len(header)], header)
                self.assertEqual(self.read_back(data), ('SendChangesRequest2', c))
        self.assertEqual(self.encoded('ReceiveChangesRequest', sp.new_receive_changes_request()),
                         'ff10' '00' '00' '00000000')
        for flag, again in (('00', 0), ('01', 1), ('80', 0x80)):
            name, body = self.read_back('ff07' '00000000' + flag + 'ffff0200' '3132' '07000000')
            self.assertEqual((name, body['sync_again'], body['next_anchor'], body['reserved']),
                             ('SendAddedKeysResponse', again, b'12', 7))
        self.assertEqual(self.encoded('SendChangesResponse', sp.new_send_changes_response()),
                         'fc0e164272ddd311911b0050dabb03ba' '00000000' '00000000')
        self.assertIn(b'\nmessages = [ LiteArray: elements = null ],',
                      sp.dump_send_changes_response(sp.new_send_changes_response()))
        bad = 'ff04' + ids + '00000000' '0101' '00000000' '00000000' '02' '04' '0100000002000000' '00000000'
        with self.assertRaisesRegex(sp.SyncProtoError, 'Invalid Variant'):
            self.read_back(bad)

    def test_push_examples(self):
        empty = '00' '0000000040f8d840' 'ffff0000' 'ffff0000' 'ffff0000'
        push = sp.new_push_server_changes_request()
        self.assertEqual(self.encoded('PushServerChangesRequest', push), 'ff09' + empty + '0000' '00000000')
        name, body = self.read_back('ff09' + empty + '0100' '00000000')
        self.assertEqual((body['flag_b'], body['flag_a']), (1, 0))
        dump = sp.dump_push_server_changes_request(body)
        self.assertIn(b'\nreserved = 0\nlastSyncAnchor = ,', dump)
        self.assertNotIn(b'flag', dump)
        push.update(last_anchor=b'L', next_anchor=b'N', folder_id=b'3')
        self.assertEqual(self.encoded('PushServerChangesRequest', push),
                         'ff09' '00' '0000000040f8d840' 'ffff01004c' 'ffff01004e' 'ffff010033' '0000' '00000000')
        response = sp.new_push_server_changes_response()
        response['folder_id'] = b'7'
        self.assertEqual(self.encoded('PushServerChangesResponse', response),
                         'ff08' '00' 'ffff010037' '00000000' '00000000' '00000000')
        response['updated_keys'] = {b'9': ('string', b'v')}
        response['added_keys'] = [b'k1']
        data = self.encoded('PushServerChangesResponse', response)
        self.assertTrue(data.endswith('01000000' 'ffff010039' '0800' 'ffff010076'))
        self.assertEqual(self.read_back(data), ('PushServerChangesResponse', response))

    def test_error_and_resync(self):
        name, body = self.read_back('92588f3d9901d41191280050dabb03ba' 'ffff' '00000000' '00000000' '00000000')
        self.assertEqual(body, sp.new_error_response())
        # Empty texts as they are written: a length of 2 and the terminator.
        default = '92588f3d9901d41191280050dabb03ba' 'ffff' '020000000000' '020000000000' '00000000'
        self.assertEqual(self.read_back(default), ('ErrorResponse', sp.new_error_response()))
        self.assertEqual(self.encoded('ErrorResponse', sp.new_error_response()), default)
        self.assertIn(b'\nerrorCode = -1,', sp.dump_error_response(body))
        r = sp.Reader(bytes.fromhex('b25353c5fd7cd411914b0050dabb03ba' 'ff10'))
        self.assertEqual(sp.read_command(r), ('NeedMoreInfoResponse', {}))
        self.assertEqual(r.pos, 16)
        self.assertEqual(sp.dump_need_more_info_response({}), b'[ NeedMoreInfoResponse /]')

    def test_truncation_and_bad_changes(self):
        change = {'op': 3, 'update': {'key': b'3', 'field': 5, 'value': ('int', 1)}}
        c = sp.new_send_changes_request2()
        c.update(changes=[change], config={b'a': ('int', 1)}, fields=[1, 2])
        push = sp.new_push_server_changes_request()
        push['changes'] = [change]
        response = sp.new_push_server_changes_response()
        response.update(changes=[change], added_keys=[b'k'], updated_keys={b'k': ('int', 2)})
        error = sp.new_error_response()
        error['display_message'] = b'x'
        keys = sp.new_send_added_keys_response()
        keys['messages'] = [b'm']
        for name, body in (('SendChangesRequest2', c), ('PushServerChangesRequest', push),
                           ('PushServerChangesResponse', response), ('ErrorResponse', error),
                           ('SendAddedKeysResponse', keys)):
            data = bytes.fromhex(self.encoded(name, body))
            for cut in range(len(data)):
                with self.subTest(name=name, cut=cut), self.assertRaises(sp.SyncProtoError):
                    sp.read_command(sp.Reader(data[:cut]))
        for op in ('00', '05'):
            with self.subTest(op=op), self.assertRaisesRegex(sp.SyncProtoError, 'unknown change'):
                self.read_back('ff08' '00' 'ffff0000' '01000000' + op + '00' * 8)
        with self.assertRaises(sp.SyncProtoError):
            self.read_back('fc0e164272ddd311911b0050dabb03ba' 'ffffff7f' '00000000')

class ClientCommandsTest(unittest.TestCase):
    """Session start request, record batches, server change batches and
    added keys, against the byte examples of the protocol."""

    def encoded(self, kind, body):
        w = sp.Writer()
        sp.RECORD_KINDS[kind][1](w, body)
        return w.bytes().hex()

    def round_trip(self, kind, body):
        data = bytes.fromhex(self.encoded(kind, body))
        r = sp.Reader(data)
        self.assertEqual(sp.RECORD_KINDS[kind][0](r), body)
        self.assertEqual(r.pos, len(data))
        for cut in range(len(data)):
            with self.assertRaises(sp.SyncProtoError):
                sp.RECORD_KINDS[kind][0](sp.Reader(data[:cut]))

    def test_defaults(self):
        cases = [
            ('start_session_request2', sp.new_start_session_request2(),
             '00' '00' '00000000' 'ffff0000' 'ffff0000' '00000000' '00000000'),
            ('send_records_request2', sp.new_send_records_request2(),
             '00' '00' '00' '00000000' '00' '00' '00000000' '00000000' '00' '00000000'),
            ('send_records_response', sp.new_send_records_response(), '00' * 8),
            ('receive_changes_response', sp.new_receive_changes_response(), '00' * 49),
            ('send_added_keys_request', sp.new_send_added_keys_request(),
             '00' '00' '00000000' '00000000' '01' '00000000'),
        ]
        for kind, body, hex_ in cases:
            with self.subTest(kind=kind):
                self.assertEqual(self.encoded(kind, body), hex_)
                self.round_trip(kind, body)
        self.assertIn(b'\nlocationInfos = [ LiteArray: elements = null ],',
                      sp.dump_start_session_request2(sp.new_start_session_request2()))
        self.assertIn(b'\nchanges = [ LiteArray: elements = null ],',
                      sp.dump_receive_changes_response(sp.new_receive_changes_response()))

    def test_member_examples(self):
        c = sp.new_start_session_request2()
        c['product_version'] = b'09.00.00.00'
        self.assertEqual(self.encoded('start_session_request2', c)[12:42],
                         'ffff0b00' + b'09.00.00.00'.hex())
        c = sp.new_send_records_request2()
        c['fields'] = [1, 2, 3]
        self.assertEqual(self.encoded('send_records_request2', c)[34:-8], '0302010002000300')
        c['fields'] = list(range(255))
        self.assertEqual(self.encoded('send_records_request2', c)[34:46], 'ffff00000002')
        self.round_trip('send_records_request2', c)
        c = sp.new_send_records_response()
        c['messages'] = [b'ok']
        self.assertEqual(self.encoded('send_records_response', c),
                         '01000000' '06000000' '6f006b000000' '00000000')
        c = sp.new_send_added_keys_request()
        c['added_keys'] = [b'k1']
        self.assertEqual(self.encoded('send_added_keys_request', c)[4:24],
                         '01000000' 'ffff0200' '6b31')
        c['updated_keys'] = {b'b': ('string', b'2'), b'a': ('string', b'1')}
        data = self.encoded('send_added_keys_request', c)
        self.assertEqual(data[24:], '02000000' 'ffff0100' '61' '0800' 'ffff0100' '31'
                         'ffff0100' '62' '0800' 'ffff0100' '32' '01' '00000000')
        self.round_trip('send_added_keys_request', c)

    def test_bad_field_size_and_long_keys(self):
        bad = bytes.fromhex('00' '00' '00' '00000000' '00' '00' '00000000' '00000000'
                            '01' '04' '01000000' '00000000')
        with self.assertRaisesRegex(sp.SyncProtoError, 'Invalid Variant'):
            sp.read_send_records_request2(sp.Reader(bad))
        c = sp.new_send_added_keys_request()
        c['added_keys'] = [b'x' * 65535]
        with self.assertRaises(sp.SyncProtoError):
            self.encoded('send_added_keys_request', c)

    def test_framed_commands(self):
        for name in ('StartSessionRequest2', 'SendRecordsRequest2', 'SendRecordsResponse',
                     'ReceiveChangesResponse', 'SendAddedKeysRequest'):
            with self.subTest(name=name):
                body = getattr(sp, 'new_' + sp.COMMAND_KINDS[name])()
                w = sp.Writer()
                sp.write_command(w, name, body)
                r = sp.Reader(w.bytes())
                self.assertEqual(sp.read_command(r), (name, body))
                self.assertEqual(r.pos, len(w.bytes()))
                self.assertTrue(sp.dump_command(name, body).startswith(b'[ ' + name.encode() + b':\n'))

class CommandLineTest(unittest.TestCase):
    def test_batch_answers_each_line(self):
        requests = '\n'.join([
            '{"op":"encode","kind":"string","form":1,"text_hex":""}',
            '{"op":"decode","kind":"string","form":2,"hex":"0400000041000000"}',
            '{"op":"decode","kind":"u16","hex":"01"}',
        ]) + '\n'
        out = subprocess.run([sys.executable, sp.__file__, 'batch'], input=requests,
                             capture_output=True, text=True, check=True, timeout=OUTCOME_SECONDS).stdout
        lines = out.splitlines()
        self.assertEqual(lines[:2], ['ok ffff0000', 'ok 8 41'])
        self.assertTrue(lines[2].startswith('error '))


if __name__ == '__main__':
    unittest.main()
