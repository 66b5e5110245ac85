#!/usr/bin/python3
"""The folder adapter's independent peer: builds mail databases and reads
the sync batches the adapter makes, with Python's sqlite3 and the gateway
simulator's codec.

    mailbox_peer.py seed DB HOME JSON   fills the database and the files
    mailbox_peer.py list HEXFILE        one line per change or record field
    mailbox_peer.py build BATCH HEXFILE a ReceiveChangesResponse of the batch
    mailbox_peer.py check DB HOME BATCH FOLDER IDS
                                        compares the stored items with the batch

seed takes {"folders": [[id, name, type]], "items": [{"id", "folder",
"mail": {column: value}, "fields": {tag: content}, "body": text,
"attachments": [{"id", "num", "hdrs": {hdrtype: value}, "data": text}]}],
"edits": [[etype, folder, item, arg1, synchronizing]]}. Bodies and
attachment files go under HOME/body and HOME/attachments.

list reads a framed command in hex and prints, per change, "DELETE key",
"UPDATE key field kind value" or "RECORD key" followed by "  field kind
value" per field; texts as JSON strings, bytes in hex, arrays with commas.
"""

import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', '..', 'tools', 'gatewaysim'))
import syncproto  # noqa: E402


def seed(db, home, spec):
    con = sqlite3.connect(db)
    with con:
        for folder_id, name, ftype in spec.get('folders', []):
            con.execute('insert into FOLDERS (ID, NAME, PARENT, FTYPE) values (?,?,0,?)',
                        (folder_id, name, ftype))
        for item in spec.get('items', []):
            con.execute('insert into SITEMS (ID, FOLDER) values (?,?)', (item['id'], item['folder']))
            if 'mail' in item:
                columns = dict(item['mail'])
                columns['ID'] = item['id']
                columns['FOLDER'] = item['folder']
                names = sorted(columns)
                con.execute('insert into MAILFIELDS (%s) values (%s)' %
                            (','.join(names), ','.join('?' * len(names))),
                            [columns[n] for n in names])
            for tag, content in item.get('fields', {}).items():
                con.execute('insert into SFIELDS (SITEM, SFTYPE, NUM, CONTENT) values (?,?,1,?)',
                            (item['id'], int(tag), content))
            if item.get('body') is not None:
                with open(os.path.join(home, 'body', str(item['id'])), 'wb') as f:
                    f.write(item['body'].encode())
            for att in item.get('attachments', []):
                con.execute('insert into ATTACHMENTS (ID, NUM, OWNER) values (?,?,?)',
                            (att['id'], att['num'], item['id']))
                for hdrtype, value in att.get('hdrs', {}).items():
                    con.execute('insert into ATTACHMENTHDRS (HDRTYPE, ATTACHMENT, VALUE) values (?,?,?)',
                                (int(hdrtype), att['id'], value))
                if att.get('data') is not None:
                    with open(os.path.join(home, 'attachments', str(att['id'])), 'wb') as f:
                        f.write(att['data'].encode())
        for etype, folder, item, arg1, synchronizing in spec.get('edits', []):
            con.execute('insert into EDITLOG (ETYPE, FOLDER, SITEM, ARG1, SYNCHRONIZING) '
                        'values (?,?,?,?,?)', (etype, folder, item, arg1, synchronizing))
    con.close()


def value_text(kind, value):
    if kind == 'string':
        return json.dumps(value.decode('utf-8', 'replace'))
    if kind == 'bytes':
        return value.hex()
    if kind == 'bool_array':
        return ','.join('1' if v else '0' for v in value)
    if kind == 'date':
        return str(value[0])
    return syncproto.value_text(kind, value)


def record_lines(rec):
    lines = ['RECORD ' + rec['key'].decode()]
    for field, (kind, value) in sorted(rec['fields'].items()):
        lines.append('  %d %s %s' % (field, kind, value_text(kind, value)))
    return lines


def listing(name, body):
    lines = []
    if name == 'SendRecordsRequest2':
        for rec in body['records']:
            lines += record_lines(rec)
        return lines
    for change in body['changes']:
        op = change['op']
        if op in (1, 4):
            lines += record_lines(change['record'])
        elif op == 2:
            kind, value = change['key']
            lines.append('DELETE ' + (value.decode() if kind == 'string' else value_text(kind, value)))
        else:
            u = change['update']
            kind, value = u['value']
            lines.append('UPDATE %s %d %s %s' % (u['key'].decode(), u['field'], kind, value_text(kind, value)))
    return lines


def batch_value(spec):
    """(kind, value) of a JSON value: ["string", text], ["int", n],
    ["bytes", text], ["pattern", length], ["bool_array", [0, 1]]."""
    kind, value = spec
    if kind == 'string':
        return 'string', value.encode()
    if kind == 'bytes':
        return 'bytes', value.encode()
    if kind == 'pattern':
        return 'bytes', pattern(value)
    if kind == 'bool_array':
        return 'bool_array', [bool(v) for v in value]
    return kind, value


def pattern(length):
    return bytes((i * 7 + 3) % 256 for i in range(length))


def build(batch):
    """Changes: {"op": 1 or 4, "fields": {tag: value}}, {"op": 2, "key":
    value}, {"op": 3, "key": text, "field": tag, "value": value}."""
    changes = []
    for n, c in enumerate(batch['changes']):
        op = c['op']
        if op in (1, 4):
            fields = {int(tag): batch_value(v) for tag, v in c['fields'].items()}
            # A server key names one message.
            key = ('srv%d' % n).encode()
            changes.append({'op': op, 'record': {'key': key, 'fields': fields, 'hosted': 0}})
        elif op == 2:
            changes.append({'op': 2, 'key': batch_value(c['key'])})
        else:
            changes.append({'op': 3, 'update': {'key': c['key'].encode(), 'field': c['field'],
                                                 'value': batch_value(c['value'])}})
    body = syncproto.new_receive_changes_response()
    body['changes'] = changes
    body['last_response'] = 1
    w = syncproto.Writer()
    syncproto.write_command(w, 'ReceiveChangesResponse', body)
    return w.bytes()


def store_text(kind, value):
    if kind == 'string':
        return value.decode()
    if kind == 'bool_array':
        return ''.join(('1' if v else '0') + '^' for v in value)
    return str(value)


def parse_headers(text):
    """Attachments in order: [{"Type", "Length", "Filename"}], the number
    growing at each empty line."""
    found = {}
    number = 1
    for line in text.split('\n') if text else []:
        if line == '':
            number += 1
            continue
        if '=' not in line:
            continue
        key, value = line.split('=', 1)
        entry = found.setdefault(number, {'Type': '', 'Length': 0, 'Filename': ''})
        if key == 'Length':
            try:
                entry['Length'] = max(int(value), 0)
            except ValueError:
                entry['Length'] = 0
        elif key in entry:
            entry[key] = value
    return [found[n] for n in sorted(found)]


def check(db, home, batch, folder, ids):
    con = sqlite3.connect(db)
    problems = []
    tags = {t: n for t, n in con.execute('select SFTYPE, TXTNAME from SFIELDTYPES')}
    columns = {row[1] for row in con.execute('pragma table_info(MAILFIELDS)')}
    records = [c for c in batch['changes'] if c['op'] == 1]
    if len(records) != len(ids):
        problems.append('%d records, %d items' % (len(records), len(ids)))
    for change, item in zip(records, ids):
        fields = {int(t): batch_value(v) for t, v in change['fields'].items()}
        row = con.execute('select FOLDER from SITEMS where ID = ?', (item,)).fetchone()
        if row is None or row[0] != folder:
            problems.append('item %d: folder %s' % (item, row))
            continue
        for tag, (kind, value) in sorted(fields.items()):
            if tag in (174, 177, 275) or tag not in tags:
                continue
            name = tags[tag]
            expected = store_text(kind, value)
            if tag == 158:
                with open(os.path.join(home, 'body', str(item)), 'rb') as f:
                    got = f.read().decode()
            elif name in columns:
                got = con.execute('select %s from MAILFIELDS where ID = ?' % name, (item,)).fetchone()[0]
                got = '' if got is None else str(got)
            else:
                got = con.execute('select CONTENT from SFIELDS where SITEM = ? and SFTYPE = ?',
                                  (item, tag)).fetchone()
                got = got[0] if got else None
            if got != expected:
                problems.append('item %d field %d: %r, not %r' % (item, tag, got, expected))
        if 158 in fields:
            chksum = con.execute('select CHKSUM from MAILFIELDS where ID = ?', (item,)).fetchone()[0]
            if chksum != str(len(fields[158][1])):
                problems.append('item %d CHKSUM %r' % (item, chksum))
        kept = con.execute('select SFTYPE from SFIELDS where SITEM = ? and SFTYPE in (174, 177, 275)',
                           (item,)).fetchall()
        if kept:
            problems.append('item %d stores %s' % (item, kept))
        edits = con.execute('select ETYPE, FOLDER, ARG1, SYNCHRONIZING from EDITLOG where SITEM = ?',
                            (item,)).fetchall()
        if edits != [(5, folder, 'server', 1)]:
            problems.append('item %d edits %s' % (item, edits))
        # Attachments: the header text, the server's lengths where the names
        # match, bodies sliced in order from the flagged ones.
        heads = parse_headers(store_text(*fields[177]) if 177 in fields else '')
        server = parse_headers(store_text(*fields[275]) if 275 in fields else '')
        flags = fields[266][1] if 266 in fields else None
        body = fields[174][1] if 174 in fields else None
        offset = 0
        rows = con.execute('select ID, NUM from ATTACHMENTS where OWNER = ? order by NUM', (item,)).fetchall()
        if len(rows) != len(heads):
            problems.append('item %d: %d attachments, not %d' % (item, len(rows), len(heads)))
        for n, (head, (att, num)) in enumerate(zip(heads, rows), 1):
            server_length = head['Length']
            if n <= len(server) and server[n - 1]['Filename'] == head['Filename']:
                server_length = server[n - 1]['Length']
            content = None
            if body is not None and head['Length'] and (flags is None or (n <= len(flags) and flags[n - 1])):
                content = body[offset:offset + head['Length']]
                offset += head['Length']
            want = {1: head['Type'], 2: str(len(content) if content is not None else 0),
                    3: head['Filename'], 4: str(server_length)}
            got = dict(con.execute('select HDRTYPE, VALUE from ATTACHMENTHDRS where ATTACHMENT = ?',
                                   (att,)).fetchall())
            if num != n or got != want:
                problems.append('item %d attachment %d: %s %s, not %s' % (item, n, num, got, want))
            path = os.path.join(home, 'attachments', str(att))
            on_disk = open(path, 'rb').read() if os.path.exists(path) else None
            if on_disk != content:
                problems.append('item %d attachment %d file %s' % (item, n, 'differs' if on_disk else 'missing'))
    con.close()
    for p in problems:
        print(p)
    print('ok' if not problems else 'failed')


def main(argv):
    if len(argv) == 5 and argv[1] == 'seed':
        with open(argv[4]) as f:
            seed(argv[2], argv[3], json.load(f))
        return 0
    if len(argv) == 3 and argv[1] == 'list':
        with open(argv[2]) as f:
            data = bytes.fromhex(f.read().strip())
        reader = syncproto.Reader(data)
        name, body = syncproto.read_command(reader)
        if reader.remaining():
            print('error: %d bytes left over' % reader.remaining())
            return 1
        for line in listing(name, body):
            print(line)
        return 0
    if len(argv) == 4 and argv[1] == 'build':
        with open(argv[2]) as f:
            data = build(json.load(f))
        with open(argv[3], 'w') as f:
            f.write(data.hex())
        return 0
    if len(argv) == 7 and argv[1] == 'check':
        with open(argv[4]) as f:
            batch = json.load(f)
        ids = [int(i) for i in argv[6].split(',') if i]
        check(argv[2], argv[3], batch, int(argv[5]), ids)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
