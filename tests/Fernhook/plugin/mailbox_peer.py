#!/usr/bin/python3
"""The folder adapter's independent peer: builds mail databases and reads
the sync batches the adapter makes, with Python's sqlite3 and the gateway
simulator's codec.

    mailbox_peer.py seed DB HOME JSON   fills the database and the files
    mailbox_peer.py list HEXFILE        one line per change or record field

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
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
