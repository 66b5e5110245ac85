#!/usr/bin/python3
"""Checks of the sync engine's runs against the gateway simulator, read from
the mail database, the daemon home and the simulator's mailbox and log.

    engine_check.py compare DB HOME MAILBOX
        "ok", or one line per difference between what the mailbox says a
        synced device holds and what the database holds: per folder the
        same device keys, subjects, senders, read marks and attachments
        (name, length, SHA-256 of the file), and the committed anchor (the
        client anchor, or the temp anchor of a push the server took).
    engine_check.py start LOG [N]
        the N-th (default first) StartSessionRequest2 the simulator received,
        one line per fact.
    engine_check.py attachments DB HOME
        "ok", or the attachment rows whose file is missing or of another
        length, and the files without a row.
    engine_check.py commands LOG
        "dir command folder" per command, in order.
    engine_check.py deletions LOG
        "key count" per item key the device sent deletions of, by key: how
        many times the simulator was told.
    engine_check.py once DB MAILBOX ORIGINAL
        "ok", or per folder what is not there once: a message of the
        original mailbox missing from or added to the mailbox, a subject the
        device holds other than once, a message the mailbox holds under no
        or the same device key. Equality of the two sides alone misses a
        message doubled on both.
"""

import hashlib
import os
import sqlite3
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'tools', 'gatewaysim'))

import journal  # noqa: E402
import mailboxfile as mb  # noqa: E402


def compare(db, home, mailbox):
    box = mb.Mailbox.load(mailbox)
    exported = box.export()['folders']
    con = sqlite3.connect(db)
    problems = []
    for folder_id, folder in sorted(exported.items(), key=lambda f: int(f[0])):
        fid = int(folder_id)
        row = con.execute('select CLIENTANCHOR, TEMPANCHOR from FOLDERS where ID = ?', (fid,)).fetchone()
        if row is None:
            continue
        # The anchor of a push the device answered waits as its temp anchor
        # until a later push or session shows the server took it.
        if not folder['anchor'] or folder['anchor'] not in row:
            problems.append('folder %d: anchor %r, server %r' % (fid, row[0], folder['anchor']))
        held = {r[0] for r in con.execute('select ID from SITEMS where FOLDER = ?', (fid,))}
        keys = set()
        for m in folder['messages']:
            if m['client_key'] is None:
                problems.append('folder %d: %s not on the device' % (fid, m['server_key']))
                continue
            key = int(m['client_key'])
            if key in keys:
                problems.append('folder %d: key %d twice in the mailbox' % (fid, key))
            keys.add(key)
            if key not in held:
                problems.append('folder %d: item %d missing' % (fid, key))
                continue
            fields = con.execute('select emlSubject, emlFrom, emlRead from MAILFIELDS where ID = ?',
                                 (key,)).fetchone()
            want = (m.get('subject', ''), m.get('from', ''), m.get('read', 0))
            if fields is None or (fields[0], fields[1], int(fields[2] or 0)) != want:
                problems.append('item %d: %r, not %r' % (key, fields, want))
            rows = con.execute('select ID from ATTACHMENTS where OWNER = ? order by NUM', (key,)).fetchall()
            got = []
            for (att,) in rows:
                heads = dict(con.execute('select HDRTYPE, VALUE from ATTACHMENTHDRS where ATTACHMENT = ?',
                                         (att,)).fetchall())
                path = os.path.join(home, 'attachments', str(att))
                data = open(path, 'rb').read() if os.path.exists(path) else b''
                got.append({'name': heads.get(3, ''), 'length': len(data),
                            'sha256': hashlib.sha256(data).hexdigest()})
            want_atts = [{'name': a['name'], 'length': a['length'], 'sha256': a['sha256']}
                         for a in m['attachments']]
            if got != want_atts:
                problems.append('item %d attachments %s, not %s' % (key, got, want_atts))
        for item in sorted(held - keys):
            problems.append('folder %d: item %d not in the mailbox' % (fid, item))
    con.close()
    return problems


def attachments(db, home):
    """Every attachment row with a length has its file of that length, and
    every attachment file has its row."""
    con = sqlite3.connect(db)
    problems = []
    rows = {}
    for att, length in con.execute('select ATTACHMENT, VALUE from ATTACHMENTHDRS where HDRTYPE = 2'):
        rows[att] = int(length or 0)
    known = {r[0] for r in con.execute('select ID from ATTACHMENTS')}
    for att, length in sorted(rows.items()):
        path = os.path.join(home, 'attachments', str(att))
        if length > 0 and (not os.path.exists(path) or os.path.getsize(path) != length):
            problems.append('attachment %d: no file of %d bytes' % (att, length))
    directory = os.path.join(home, 'attachments')
    for name in os.listdir(directory) if os.path.isdir(directory) else []:
        if name.isdigit() and int(name) not in known:
            problems.append('file %s without its row' % name)
    con.close()
    return problems


def once(db, mailbox, original):
    box = mb.Mailbox.load(mailbox)
    before = mb.Mailbox.load(original)
    con = sqlite3.connect(db)
    problems = []
    folders = sorted({m['folder'] for m in before.data['messages']} | {m['folder'] for m in box.data['messages']})
    for fid in folders:
        def subjects(source):
            return sorted(m.get('subject', '') for m in source.data['messages']
                          if m['folder'] == fid and not m.get('deleted'))
        want = subjects(before)
        if subjects(box) != want:
            problems.append('folder %d: mailbox has %d messages, %d before' % (fid, len(subjects(box)), len(want)))
        held = sorted(r[0] for r in con.execute(
            'select emlSubject from MAILFIELDS where FOLDER = ? and ID in (select ID from SITEMS)', (fid,)))
        items = con.execute('select count(*) from SITEMS where FOLDER = ?', (fid,)).fetchone()[0]
        if held != want or items != len(want):
            problems.append('folder %d: device holds %d items, %d distinct subjects; mailbox %d' % (
                fid, items, len(set(held)), len(want)))
        keys = [m['client_key'] for m in box.data['messages'] if m['folder'] == fid]
        if None in keys or len(set(keys)) != len(keys):
            problems.append('folder %d: %d server keys without a device key, %d device keys twice' % (
                fid, keys.count(None), len(keys) - len(set(keys))))
    con.close()
    return problems


def text(value):
    if isinstance(value, dict) and value.get('kind') == 'date':
        # The wire holds the time only; the offset flag is the reader's.
        return 'date:%s' % value['value'][0]
    if isinstance(value, dict) and 'kind' in value:
        return '%s:%s' % (value['kind'], text(value['value']))
    if isinstance(value, list):
        return '[' + ','.join(text(v) for v in value) + ']'
    return str(value)


def start(log, n):
    commands = [c for c in journal.load(log)['commands']
                if c['dir'] == 'in' and c['command'] == 'StartSessionRequest2']
    c = commands[n]['body']
    lines = ['product %s' % c['product_version'], 'user %s' % c['user_name'],
             'reserved %d' % c['reserved']]
    for loc in c['location_infos']:
        lines.append('location %d %s %s needs %d' % (loc['location_type'], loc['client_location_id'],
                                                   loc['client_description'], loc['needs_configuration']))
        for app in loc['application_infos']:
            lines.append('application %s %s needs %d' % (app['client_application_id'], app['description'],
                                                       app['needs_configuration']))
            for f in app['folder_infos']:
                lines.append('folder %s %s type %d pending %d needs %d' % (
                    f['client_folder_id'], f['description'], f['folder_type'], f['pending'],
                    f['needs_configuration']))
                for key, value in f['config'].items():
                    lines.append('  config %s = %s' % (key, text(value)))
                for x in f['filters']:
                    lines.append('  filter %d server %d client %d %s' % (
                        x['filter_type'], x['remove_server'], x['remove_client'], text(x['properties'])))
    return lines


def commands(log):
    entries = journal.load(log)['commands']
    lines = []
    for c in entries:
        body = c.get('body') or {}
        folder = body.get('folder_id', '')
        lines.append('%s %s %s' % (c['dir'], c['command'], text(folder)))
    return lines


def deletions(log):
    counts = {}
    for c in journal.load(log)['commands']:
        if c['dir'] != 'in' or c['command'] != 'SendChangesRequest2':
            continue
        for change in (c.get('body') or {}).get('changes', []):
            if change.get('op') != 2:
                continue
            key = change['key']
            key = key['value'] if isinstance(key, dict) else key[1] if isinstance(key, list) else key
            counts[str(key)] = counts.get(str(key), 0) + 1
    return ['%s %d' % (key, n) for key, n in sorted(counts.items())]


def main(argv):
    if len(argv) == 5 and argv[1] == 'compare':
        problems = compare(argv[2], argv[3], argv[4])
        print('\n'.join(problems) if problems else 'ok')
        return 0
    if len(argv) == 4 and argv[1] == 'attachments':
        problems = attachments(argv[2], argv[3])
        print('\n'.join(problems) if problems else 'ok')
        return 0
    if len(argv) == 5 and argv[1] == 'once':
        problems = once(argv[2], argv[3], argv[4])
        print('\n'.join(problems) if problems else 'ok')
        return 0
    if len(argv) in (3, 4) and argv[1] == 'start':
        print('\n'.join(start(argv[2], int(argv[3]) if len(argv) == 4 else 0)))
        return 0
    if len(argv) == 3 and argv[1] == 'deletions':
        print('\n'.join(deletions(argv[2])))
        return 0
    if len(argv) == 3 and argv[1] == 'commands':
        print('\n'.join(commands(argv[2])))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
