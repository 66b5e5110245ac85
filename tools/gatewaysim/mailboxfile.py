#!/usr/bin/python3
"""The sync server's mailbox: a JSON file of folders, messages and account
properties, its records and changes in sync-protocol form, a seeded
generator and an export for the checkers that compare it with a device's
mail database.

Command line:
  mailboxfile.py generate --out FILE [--seed N] [--messages N] [--large BYTES]
  mailboxfile.py export MAILBOX [--out FILE]

The file format is described in README.md beside this program.
"""

import argparse
import base64
import email.message
import hashlib
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import syncproto as sp  # noqa: E402

# Mail fields by name: (field number, value kind).
NAMED_FIELDS = [
    ('date', 152, 'date'), ('to', 153, 'string'), ('from', 154, 'string'),
    ('subject', 155, 'string'), ('cc', 156, 'string'), ('bcc', 157, 'string'),
    ('body', 158, 'string'), ('reply_to', 159, 'string'), ('message_id', 162, 'string'),
    ('read', 168, 'int'), ('html', 170, 'bytes'), ('subfolder', 254, 'string'),
]
FIELD_OF_NAME = {name: (number, kind) for name, number, kind in NAMED_FIELDS}
NAME_OF_FIELD = {number: (name, kind) for name, number, kind in NAMED_FIELDS}
ATTACHMENT_BODIES, ATTACHMENT_HEADERS, ATTACHMENT_FLAGS = 174, 177, 266
DEFAULT_BATCH = 50000
# Attachments received from a device above this size go to files beside the
# mailbox rather than into its JSON.
INLINE_LIMIT = 4096


class MailboxError(Exception):
    """A mailbox file that cannot be used."""


def text_of(data):
    return bytes(data).decode('utf-8', 'surrogateescape')


def bytes_of(text):
    return text.encode('utf-8', 'surrogateescape')


# ---------------------------------------------------------------------------
# Typed values in JSON: the request form of syncproto's command line


def value_to_json(kind, value):
    if kind in ('string', 'bytes'):
        return {'kind': kind, 'text_hex' if kind == 'string' else 'data_hex': bytes(value).hex()}
    if kind == 'string_array':
        return {'kind': kind, 'texts_hex': [bytes(t).hex() for t in value]}
    if kind == 'date':
        return {'kind': kind, 'ms': value[0], 'flag': bool(value[1])}
    if kind == 'date_array':
        return {'kind': kind, 'dates': [[ms, bool(flag)] for ms, flag in value]}
    if kind == 'empty':
        return {'kind': kind}
    if kind in ('short_array', 'int_array', 'double_array', 'bool_array'):
        return {'kind': kind, 'values': list(value)}
    return {'kind': kind, 'value': value}


def value_from_json(spec):
    """A JSON text is a string value, a whole number an int, true/false a
    boolean; an object names its kind as syncproto's requests do."""
    if isinstance(spec, bool):
        return 'boolean', spec
    if isinstance(spec, int):
        return 'int', spec
    if isinstance(spec, str):
        return 'string', bytes_of(spec)
    if isinstance(spec, dict) and spec.get('kind') in sp.VARIANT_CODES:
        return spec['kind'], sp.value_of_request(spec['kind'], spec)
    raise MailboxError('not a value: %r' % (spec,))


# ---------------------------------------------------------------------------
# Attachment header texts: "key=value" lines, an empty line between
# attachments


def header_text(attachments):
    parts = []
    for a in attachments:
        lines = 'Encoding=7bit\n' if a['type'] == 'message/rfc822' else ''
        lines += 'Type=%s\nLength=%d\nFilename=%s\n' % (a['type'], len(a['data']), a['name'])
        parts.append(lines)
    return '\n'.join(parts)


def parse_header_text(text):
    """[{'type', 'length', 'name'}] in attachment order; lines without "="
    are ignored."""
    found = {}
    number = 1
    for line in text.split('\n'):
        if not line:
            number += 1
            continue
        if '=' not in line:
            continue
        key, value = line.split('=', 1)
        entry = found.setdefault(number, {'type': '', 'length': 0, 'name': ''})
        if key == 'Type':
            entry['type'] = value
        elif key == 'Length':
            entry['length'] = int(value) if value.strip().isdigit() else 0
        elif key == 'Filename':
            entry['name'] = value
    return [found[n] for n in sorted(found)]


# ---------------------------------------------------------------------------
# The mailbox


class Mailbox:
    def __init__(self, data, base_dir='.'):
        self.data = data
        self.base_dir = base_dir
        data.setdefault('account', {}).setdefault('properties', {})
        data.setdefault('folders', [])
        data.setdefault('messages', [])
        data.setdefault('next_anchor', 1)
        data.setdefault('next_key', 1)
        # Lookups by key stay fast for mailboxes of many thousand messages.
        self.server_index = {}
        self.client_index = {}
        for m in data['messages']:
            m.setdefault('client_key', None)
            if not m.get('server_key'):
                m['server_key'] = self.new_server_key()
            self.index(m)

    def index(self, m):
        self.server_index[m['server_key']] = m
        if m['client_key'] is not None:
            self.client_index[(m['folder'], m['client_key'])] = m

    def unindex(self, m):
        self.server_index.pop(m['server_key'], None)
        if self.client_index.get((m['folder'], m['client_key'])) is m:
            del self.client_index[(m['folder'], m['client_key'])]

    def set_client_key(self, m, key):
        self.unindex(m)
        m['client_key'] = key
        self.index(m)

    @classmethod
    def load(cls, path):
        try:
            with open(path, encoding='utf-8') as source:
                data = json.load(source)
        except (OSError, ValueError) as error:
            raise MailboxError('cannot read mailbox %s: %s' % (path, error))
        if not isinstance(data, dict):
            raise MailboxError('mailbox %s is not an object' % path)
        return cls(data, os.path.dirname(os.path.abspath(path)))

    def save(self, path):
        temporary = path + '.tmp'
        with open(temporary, 'w', encoding='utf-8') as out:
            json.dump(self.data, out, indent=1)
        os.replace(temporary, path)

    # Keys and anchors ------------------------------------------------------

    def new_anchor(self):
        """Zero-padded, so anchors grow in byte order as the device compares them."""
        n = self.data['next_anchor']
        self.data['next_anchor'] = n + 1
        return '%010d' % n

    def new_server_key(self):
        n = self.data['next_key']
        self.data['next_key'] = n + 1
        return 'S%d' % n

    # Folders ---------------------------------------------------------------

    def folder(self, folder_id):
        for f in self.data['folders']:
            if f['id'] == folder_id:
                return f
        return None

    def add_folder(self, folder_id, name, folder_type=6):
        f = {'id': folder_id, 'name': name, 'type': folder_type, 'server_id': 'F%d' % folder_id,
             'anchor': '', 'configured': False, 'config': {}}
        self.data['folders'].append(f)
        return f

    def folder_by_server_id(self, server_id):
        for f in self.data['folders']:
            if bytes_of(f.get('server_id', 'F%d' % f['id'])) == bytes(server_id):
                return f
        return None

    def batch_budget(self, folder):
        value = folder.get('config', {}).get('MaxChangesSize')
        if isinstance(value, dict) and isinstance(value.get('value'), int) and value['value'] > 0:
            return value['value']
        return DEFAULT_BATCH

    # Messages --------------------------------------------------------------

    def messages_in(self, folder_id):
        return [m for m in self.data['messages'] if m['folder'] == folder_id]

    def by_client_key(self, folder_id, key):
        return self.client_index.get((folder_id, key))

    def by_server_key(self, key):
        return self.server_index.get(key)

    def remove(self, message):
        self.unindex(message)
        self.data['messages'].remove(message)

    def attachment_data(self, a):
        if 'file' in a:
            with open(os.path.join(self.base_dir, a['file']), 'rb') as source:
                return source.read()
        if 'data_b64' in a:
            return base64.b64decode(a['data_b64'])
        return bytes_of(a.get('data', ''))

    def store_attachment(self, name, ctype, data):
        a = {'name': name, 'type': ctype}
        if len(data) <= INLINE_LIMIT:
            a['data_b64'] = base64.b64encode(data).decode('ascii')
            return a
        digest = hashlib.sha256(data).hexdigest()
        relative = os.path.join('files', digest)
        path = os.path.join(self.base_dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as out:
            out.write(data)
        a['file'] = relative
        return a

    # Records and changes ---------------------------------------------------

    def field_value(self, message, name):
        number, kind = FIELD_OF_NAME[name]
        value = message[name]
        if kind == 'date':
            return kind, (int(value), True)
        if kind == 'int':
            return kind, int(value)
        return kind, bytes_of(value)

    def record_fields(self, message):
        fields = {}
        for name, (number, kind) in FIELD_OF_NAME.items():
            if message.get(name) is not None:
                fields[number] = self.field_value(message, name)
        for number, spec in message.get('fields', {}).items():
            fields[int(number)] = value_from_json(spec)
        attachments = message.get('attachments') or []
        if attachments:
            loaded = [dict(a, data=self.attachment_data(a)) for a in attachments]
            fields[ATTACHMENT_BODIES] = ('bytes', b''.join(a['data'] for a in loaded))
            fields[ATTACHMENT_HEADERS] = ('string', bytes_of(header_text(loaded)))
            fields[ATTACHMENT_FLAGS] = ('bool_array', [True] * len(loaded))
        return fields

    def record(self, message, key):
        return {'key': bytes_of(key), 'fields': self.record_fields(message), 'hosted': 0}

    def set_field(self, message, number, kind, value):
        """A field from the device, kept under its name when it has one."""
        if number in NAME_OF_FIELD and NAME_OF_FIELD[number][1] == kind:
            name = NAME_OF_FIELD[number][0]
            if kind == 'date':
                message[name] = value[0]
            elif kind == 'int':
                message[name] = value
            else:
                message[name] = text_of(value)
        else:
            message.setdefault('fields', {})[str(number)] = value_to_json(kind, value)

    def set_fields(self, message, fields):
        bodies = fields.get(ATTACHMENT_BODIES)
        headers = fields.get(ATTACHMENT_HEADERS)
        flags = fields.get(ATTACHMENT_FLAGS)
        for number, (kind, value) in sorted(fields.items()):
            if number not in (ATTACHMENT_BODIES, ATTACHMENT_HEADERS, ATTACHMENT_FLAGS):
                self.set_field(message, number, kind, value)
        if headers is not None and headers[0] == 'string':
            body = bytes(bodies[1]) if bodies and bodies[0] == 'bytes' else b''
            included = flags[1] if flags and flags[0] == 'bool_array' else None
            # An attachment the device never downloaded comes without its
            # body; the copy the server holds stays.
            held = {a['name']: a for a in message.get('attachments') or []}
            attachments, offset = [], 0
            for n, entry in enumerate(parse_header_text(text_of(headers[1]))):
                if included is None or (n < len(included) and included[n]):
                    data = body[offset:offset + entry['length']]
                    offset += entry['length']
                    attachments.append(self.store_attachment(entry['name'], entry['type'], data))
                else:
                    attachments.append(held.get(entry['name']) or
                                       self.store_attachment(entry['name'], entry['type'], b''))
            message['attachments'] = attachments

    def new_message(self, folder_id, client_key=None):
        m = {'server_key': self.new_server_key(), 'folder': folder_id, 'client_key': client_key}
        self.data['messages'].append(m)
        self.index(m)
        return m

    def pending_actions(self, folder_id):
        """The server's changes the device has not committed, in mailbox
        order, as what committing each means: ('insert', server key),
        ('delete', server key) or ('update', server key, field name)."""
        out = []
        for m in list(self.messages_in(folder_id)):
            if m.get('deleted'):
                if m['client_key'] is None:
                    self.remove(m)
                else:
                    out.append(('delete', m['server_key']))
            elif m['client_key'] is None:
                out.append(('insert', m['server_key']))
            else:
                out += [('update', m['server_key'], name) for name in m.get('changed', [])
                        if m.get(name) is not None or name in m.get('fields', {})]
        return out

    def change_of(self, action):
        """The change that carries an action to the device; None when its
        message is gone."""
        m = self.by_server_key(action[1])
        if m is None:
            return None
        if action[0] == 'insert':
            return {'op': 1, 'record': self.record(m, m['server_key'])}
        if action[0] == 'delete':
            return {'op': 2, 'key': ('string', bytes_of(m['client_key']))}
        name = action[2]
        if name in FIELD_OF_NAME:
            number, value = FIELD_OF_NAME[name][0], self.field_value(m, name)
        else:
            number, value = int(name), value_from_json(m['fields'][name])
        return {'op': 3, 'update': {'key': bytes_of(m['client_key']), 'field': number,
                                    'value': value}}

    def commit(self, actions, added_keys, folder_id=None):
        """What the device committed: inserts take the added keys in order.
        Answers the notes on what did not match."""
        notes = []
        keys = [text_of(k) for k in added_keys]
        for action in actions:
            m = self.by_server_key(action[1])
            if m is None:
                if action[0] == 'insert' and keys and folder_id is not None:
                    # Deleted here after it was sent: the device stored it all
                    # the same, under this key. The key is used up (the later
                    # inserts keep theirs) and the device is told to delete it.
                    self.add_deleted(folder_id, action[1], keys.pop(0))
                continue
            if action[0] == 'insert':
                if keys:
                    self.set_client_key(m, keys.pop(0))
                else:
                    notes.append('no added key for %s' % action[1])
            elif action[0] == 'delete':
                self.remove(m)
            elif action[0] == 'update' and action[2] in m.get('changed', []):
                m['changed'].remove(action[2])
                if not m['changed']:
                    del m['changed']
        if keys:
            notes.append('added keys without an insert: %s' % ', '.join(keys))
        return notes

    def add_deleted(self, folder_id, server_key, client_key):
        """A message the device holds and the server no longer has: only its
        deletion is left to send."""
        m = {'server_key': server_key, 'folder': folder_id, 'client_key': client_key, 'deleted': True}
        self.data['messages'].append(m)
        self.index(m)
        return m

    def apply_edit(self, edit):
        """A scripted change on the server side: add, update, delete."""
        for spec in edit.get('add', []):
            m = self.new_message(int(spec['folder']))
            for name, value in spec.items():
                if name not in ('folder', 'server_key', 'client_key'):
                    m[name] = value
            if spec.get('server_key'):
                self.unindex(m)
                m['server_key'] = spec['server_key']
                self.index(m)
        for spec in edit.get('update', []):
            m = self.by_server_key(spec['server_key'])
            if m is None:
                raise MailboxError('no message %s' % spec['server_key'])
            for name, value in spec.items():
                if name != 'server_key':
                    if name not in FIELD_OF_NAME:
                        raise MailboxError('cannot update %s' % name)
                    m[name] = value
                    if name not in m.setdefault('changed', []):
                        m['changed'].append(name)
        for key in edit.get('delete', []):
            m = self.by_server_key(key)
            if m is None:
                raise MailboxError('no message %s' % key)
            m['deleted'] = True
        for folder_id in edit.get('unconfigure', []):
            self.folder(int(folder_id))['configured'] = False

    def properties(self):
        return {bytes_of(k): value_from_json(v)
                for k, v in self.data['account']['properties'].items()}

    # Export ----------------------------------------------------------------

    def export(self):
        """Per folder, what the device's database should hold: messages by
        the key the device gave them."""
        folders = {}
        for f in self.data['folders']:
            entries = []
            for m in self.messages_in(f['id']):
                if m.get('deleted'):
                    continue
                entry = {'client_key': m['client_key'], 'server_key': m['server_key']}
                for name, _number, _kind in NAMED_FIELDS:
                    if m.get(name) is not None:
                        entry[name] = m[name]
                entry['attachments'] = []
                for a in m.get('attachments') or []:
                    data = self.attachment_data(a)
                    entry['attachments'].append({'name': a['name'], 'type': a['type'],
                                                 'length': len(data),
                                                 'sha256': hashlib.sha256(data).hexdigest()})
                entries.append(entry)
            entries.sort(key=lambda e: (e['client_key'] is None, int(e['client_key'] or 0),
                                        e['server_key']))
            folders[str(f['id'])] = {'name': f['name'], 'anchor': f.get('anchor', ''),
                                     'messages': entries}
        return {'folders': folders}


# ---------------------------------------------------------------------------
# The seeded generator of the end-to-end mailbox

DEFAULT_FOLDERS = [(1, 'Inbox'), (2, 'Outbox'), (5, 'Sent Items'), (6, 'Deleted Items')]
SUBFOLDERS = ['Projekte', 'Familie & Freunde']
NAMES = ['Ada Lovelace', 'Zoë Brontë', 'Jürgen Groß', 'Łukasz Żółć', 'Søren Ærø',
         'Chloé Dubois', '王小明', 'Ивана Петрова', 'Grace Hopper', 'Νίκος Παπαδόπουλος']
WORDS = ['meeting', 'Überblick', 'café', 'report', 'naïve', 'budget', 'déjà vu', 'plan',
         'Straße', 'résumé', 'schedule', 'smörgåsbord', '日本語', 'draft', 'fiancée', 'notes']
BASE_DATE_MS = 1793491200000  # 2026-11-01 00:00 UTC


def address(rng):
    name = rng.choice(NAMES)
    local = ''.join(c for c in name.lower() if c.isascii() and c.isalpha())[:12] or 'user'
    return '%s <%s@example.test>' % (name, local)


def sentence(rng, words):
    return ' '.join(rng.choice(WORDS) for _ in range(words))


def attached_message(rng):
    msg = email.message.EmailMessage()
    msg['From'] = address(rng)
    msg['To'] = address(rng)
    msg['Subject'] = 'Weitergeleitet: ' + sentence(rng, 3)
    msg.set_content(sentence(rng, 40) + '\n')
    return msg.as_bytes()


def generate(seed=1, count=300, large=80000, base_dir="."):
    """Folders 1, 2, 5 and 6 with two subfolders of the inbox; about a
    quarter of the messages with attachments, one attached message, and one
    message whose attachment exceeds a change batch."""
    rng = random.Random(seed)
    box = Mailbox({'account': {'properties': {
        'EmailAccountNumber': '1', 'EmailAccount_0_ID': '1',
        'EmailAccount_0_Address': 'user@example.test',
        'EmailAccount_0_DisplayName': 'Ünïcode Usér'}}}, base_dir)
    for folder_id, name in DEFAULT_FOLDERS:
        box.add_folder(folder_id, name)
    placed = [1] * 60 + [5] * 20 + [6] * 10
    for n in range(count):
        folder_id = rng.choice(placed)
        m = box.new_message(folder_id)
        m['subject'] = '%s %d' % (sentence(rng, rng.randrange(2, 6)).capitalize(), n)
        m['from'] = address(rng)
        m['to'] = ', '.join(address(rng) for _ in range(rng.randrange(1, 3)))
        if rng.random() < 0.2:
            m['cc'] = address(rng)
        m['date'] = BASE_DATE_MS - rng.randrange(0, 30 * 86400) * 1000
        m['read'] = rng.randrange(2)
        m['body'] = '\n'.join(sentence(rng, rng.randrange(5, 25))
                              for _ in range(rng.randrange(1, 6))) + '\n'
        if rng.random() < 0.2:
            m['html'] = '<html><body><p>%s</p></body></html>' % sentence(rng, 12)
        if folder_id == 1 and rng.random() < 0.3:
            m['subfolder'] = rng.choice(SUBFOLDERS)
        if n % 4 == 0:
            attachments = []
            for k in range(rng.randrange(1, 3)):
                data = bytes(rng.randrange(256) for _ in range(rng.randrange(100, 3000)))
                attachments.append(box.store_attachment('anhang-%d-%d.bin' % (n, k),
                                                        'application/octet-stream', data))
            if n == 0:
                attachments.append(box.store_attachment('weitergeleitet.eml', 'message/rfc822',
                                                        attached_message(rng)))
            m['attachments'] = attachments
    big = box.new_message(1)
    big.update({'subject': 'Große Anlage', 'from': address(rng), 'to': address(rng),
                'date': BASE_DATE_MS, 'read': 0, 'body': 'Siehe Anhang.\n'})
    big['attachments'] = [{'name': 'große-datei.bin', 'type': 'application/octet-stream',
                           'data_b64': base64.b64encode(
                               bytes(rng.randrange(256) for _ in range(large))).decode('ascii')}]
    return box


def main(argv):
    parser = argparse.ArgumentParser(prog='mailboxfile.py')
    sub = parser.add_subparsers(dest='command', required=True)
    gen = sub.add_parser('generate')
    gen.add_argument('--out', required=True)
    gen.add_argument('--seed', type=int, default=1)
    gen.add_argument('--messages', type=int, default=300)
    gen.add_argument('--large', type=int, default=80000,
                     help='attachment size of the one message beyond a change batch')
    exp = sub.add_parser('export')
    exp.add_argument('mailbox')
    exp.add_argument('--out')
    args = parser.parse_args(argv)
    try:
        if args.command == 'generate':
            box = generate(args.seed, args.messages, args.large,
                           os.path.dirname(os.path.abspath(args.out)))
            box.save(args.out)
            return 0
        text = json.dumps(Mailbox.load(args.mailbox).export(), indent=1, ensure_ascii=False)
        if args.out:
            with open(args.out, 'w', encoding='utf-8') as out:
                out.write(text)
        else:
            sys.stdout.write(text + '\n')
        return 0
    except (MailboxError, OSError) as error:
        sys.stderr.write('mailboxfile.py: %s\n' % error)
        return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
