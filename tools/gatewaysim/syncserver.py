#!/usr/bin/python3
"""The sync server's role of the gateway simulator: it answers a device's
sync commands from a mailbox file (mailboxfile.py) and sends pushes, errors and
resync requests on script.

Commands travel as frames of a byte stream: a 32-bit little-endian length,
then the bytes of one command (class identifier and body) exactly as the
device writes them into one gateway message stream. The role reads frames
from standard input (or --in-fd) and writes its answers to standard output
(or --out-fd); a length above the frame limit or a stream that ends inside a
frame ends the role with a logged error.

The script format and the log are described in README.md.
"""

import collections
import hashlib
import json
import os
import random
import select
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import journal  # noqa: E402
import mailboxfile as mb  # noqa: E402
import syncproto as sp  # noqa: E402

MAX_FRAME = 64 * 1024 * 1024
DEFAULT_TIME_LIMIT = 30.0
LOG_BYTES_LIMIT = 512

# The mailbox is written after these commands and when the role ends;
# rewriting it after every batch would make large syncs quadratic. The log
# is appended to as it goes.
SAVE_POINTS = ('StartSessionRequest2', 'SendAddedKeysRequest', 'PushServerChangesResponse')
# Pushes whose answer may still come: one the device refused is never
# answered, so only the latest are kept (by default this many; a run may keep
# fewer, as a gateway of little memory would). An answer to a push no longer
# kept is not taken: the push is not committed.
OPEN_PUSHES = 4096
# Sessions whose anchors the mailbox keeps for a server that takes over a
# session it did not start.
KEPT_SESSIONS = 8


class ScriptError(Exception):
    """A script step that cannot be carried out."""


class DeviceError(Exception):
    """A device command the mailbox cannot serve; answered with an
    ErrorResponse."""


class Closed(Exception):
    """The script ends the stream."""


def command_bytes(name, body):
    w = sp.Writer()
    sp.write_command(w, name, body)
    return w.bytes()


def refusal(debug):
    """The server's ErrorResponse for a command it cannot take (error code
    -1; the display text left empty)."""
    return ('ErrorResponse', {'error_code': -1, 'display_message': b'', 'debug_message': debug, 'reserved': 0})


def frame(data):
    return struct.pack('<I', len(data)) + data


def change_size(change):
    w = sp.Writer()
    sp.write_change(w, change)
    return len(w.data)


def log_json(value):
    """A decoded command as JSON: texts as text when they are UTF-8, other
    bytes as hex, long ones by length and digest."""
    if isinstance(value, (bytes, bytearray)):
        value = bytes(value)
        if len(value) > LOG_BYTES_LIMIT:
            return {'length': len(value), 'sha256': hashlib.sha256(value).hexdigest()}
        try:
            return value.decode('utf-8')
        except UnicodeDecodeError:
            return {'hex': value.hex()}
    if isinstance(value, tuple) and len(value) == 2 and value[0] in sp.VARIANT_CODES:
        return {'kind': value[0], 'value': log_json(value[1])}
    if isinstance(value, dict):
        return {(k.decode('utf-8', 'replace') if isinstance(k, bytes) else str(k)): log_json(v)
                for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [log_json(v) for v in value]
    return value


class SyncLog:
    """The role's log, {"commands": [...], "errors": [...], "notes": [...],
    "end": ...}, written as a journal (journal.py) as it goes; nothing is
    written without a path."""

    def __init__(self, path):
        self.journal = journal.Journal(path, {'commands': [], 'errors': [], 'notes': [], 'end': None})

    def command(self, entry):
        self.journal.append(['commands'], entry)

    def error(self, text):
        self.journal.append(['errors'], text)

    def notes(self, texts):
        self.journal.extend(['notes'], texts)

    def end(self, reason):
        self.journal.set([], end=reason)

    def close(self):
        self.journal.close()


class Round:
    """One folder's exchange within a session: what the device sent, the
    server's changes being served, and what committing them means."""

    def __init__(self, kind):
        self.kind = kind
        self.records_seen = set()
        self.outgoing = None
        self.cursor = 0
        self.sent = []


class SyncServer:
    def __init__(self, mailbox, script=None, mailbox_path=None, log_path=None, open_pushes=OPEN_PUSHES):
        self.box = mailbox
        if int(open_pushes) < 1:
            raise ValueError('open_pushes must be at least 1, not %r' % (open_pushes,))
        self.open_pushes = int(open_pushes)
        self.mailbox_path = mailbox_path
        self.steps = [dict(s, used=0) for s in (script or {}).get('steps', [])]
        self.seen = {}
        self.session_id = b''
        self.session_count = 0
        self.next_anchors = {}
        self.rounds = {}
        # Session id -> push: an answer commits the push of its own session.
        self.pushes = collections.OrderedDict()
        self.held_push = None
        self.rngs = {}
        self.log = SyncLog(log_path)
        # A gateway that lost its sync sessions (a new message layer) has
        # none to go on with: a command of one it never started is refused.
        self.refuse_unknown_sessions = False

    # Log and mailbox -------------------------------------------------------

    def save(self):
        if self.mailbox_path:
            self.box.save(self.mailbox_path)

    def logged(self, direction, name, body, data):
        entry = {'dir': direction, 'command': name, 'size': len(data)}
        if body is not None:
            entry['body'] = log_json(body)
        else:
            entry['hex'] = data[:LOG_BYTES_LIMIT].hex()
        self.log.command(entry)

    # Script ----------------------------------------------------------------

    def steps_for(self, name):
        """Steps that fire for this command (or "start"), in script order."""
        chosen = []
        for step in self.steps:
            if step['when'] != name and (step['when'] != '*' or name == 'start'):
                continue
            if 'count' in step and step['count'] != self.seen.get(step['when'], 0):
                continue
            if step['used'] >= step.get('times', 1):
                continue
            step['used'] += 1
            chosen.append(step)
        return chosen

    def run_steps(self, name, normal):
        """The frames to send for a received command (or at "start"): the
        normal answer unless a step says otherwise."""
        steps = self.steps_for(name)
        for step in steps:
            if 'edit' in step:
                self.box.apply_edit(step['edit'])
        options = {}
        for step in steps:
            options.update(step.get('options', {}))
        sends = None
        for step in steps:
            if 'send' in step:
                sends = step['send'] if isinstance(step['send'], list) else [step['send']]
        if sends is None:
            sends = ['normal'] if normal else []
        out = []
        for item in sends:
            if item == 'normal':
                if normal:
                    answer = normal(options)
                    if answer is not None:
                        out.append(answer)
            elif item == 'close':
                out.append(None)
            elif item != 'none':
                out.append(self.scripted(item))
        return out

    def scripted(self, item):
        if item == 'need_more_info':
            return ('NeedMoreInfoResponse', {})
        if not isinstance(item, dict):
            raise ScriptError('unknown send item %r' % (item,))
        if 'error' in item:
            e = item['error']
            return ('ErrorResponse', {'error_code': e.get('code', -1),
                                      'display_message': mb.bytes_of(e.get('display', '')),
                                      'debug_message': mb.bytes_of(e.get('debug', '')),
                                      'reserved': e.get('reserved', 0)})
        if 'push' in item:
            return self.make_push(item['push'])
        if 'raw' in item:
            return ('raw', bytes.fromhex(item['raw']))
        if 'random' in item:
            seed = item['random'].get('seed', 0)
            return self.random_command(self.rngs.setdefault(seed, random.Random(seed)))
        raise ScriptError('unknown send item %r' % (item,))

    # Commands from the device ----------------------------------------------

    def receive(self, data):
        """Frames to send for one received frame; None among them closes."""
        self.seen['*'] = self.seen.get('*', 0) + 1
        try:
            name, body = sp.read_command(sp.Reader(data))
        except (sp.SyncProtoError, KeyError, ValueError, struct.error) as error:
            self.logged('in', None, None, data)
            self.log.error('unreadable command: %s' % error)
            return self.expand(self.run_steps('*', None))
        self.logged('in', name, body, data)
        self.seen[name] = self.seen.get(name, 0) + 1
        if 'session_id' in body and body['session_id'] != self.session_id:
            self.log.notes(['%s names session %r, not %r' % (name, bytes(body['session_id']), self.session_id)])
            if self.refuse_unknown_sessions and self.session_count == 0 and name != 'PushServerChangesResponse':
                self.log.error('%s names session %r, which this server never started' %
                               (name, bytes(body['session_id'])))
                return self.expand([refusal(b'unknown session')])
            if self.session_count == 0 and name != 'PushServerChangesResponse':
                self.take_over(bytes(body['session_id']))
        handler = {
            'StartSessionRequest2': self.start_session,
            'SendChangesRequest2': self.send_changes,
            'SendRecordsRequest2': self.send_records,
            'ReceiveChangesRequest': self.receive_changes,
            'SendAddedKeysRequest': self.added_keys,
            'PushServerChangesResponse': self.push_response,
        }.get(name)
        if handler is None:
            self.log.error('unexpected command %s' % name)
        out = self.expand(self.run_steps(name, (lambda o: self.handle(handler, body, o))
                                         if handler else None))
        if name in SAVE_POINTS:
            self.save()
        return out

    def refused(self, data, answer):
        """Logs a command the server does not take because the run answers
        it otherwise (a status, a broken reply, an ended session): the log
        keeps one entry for every command the device sent."""
        try:
            name, body = sp.read_command(sp.Reader(data))
        except (sp.SyncProtoError, KeyError, ValueError, struct.error):
            name, body = None, None
        entry = {'dir': 'in', 'command': name, 'size': len(data), 'refused': answer}
        if body is not None:
            entry['body'] = log_json(body)
        self.log.command(entry)

    def handle(self, handler, body, options):
        try:
            return handler(body, options)
        except DeviceError as error:
            self.log.error(str(error))
            return refusal(str(error).encode())

    def start(self):
        """Frames to send before anything is received."""
        return self.expand(self.run_steps('start', None))

    def expand(self, answers):
        out = []
        for answer in answers:
            if answer is None:
                out.append(None)
                break
            name, body = answer
            try:
                data = body if name == 'raw' else command_bytes(name, body)
            except (sp.SyncProtoError, struct.error, OverflowError) as error:
                raise ScriptError('cannot write %s: %s' % (name, error))
            self.logged('out', None if name == 'raw' else name,
                        None if name == 'raw' else body, data)
            out.append(frame(data))
        return out

    def folder_of(self, server_id):
        f = self.box.folder_by_server_id(server_id)
        if f is None:
            raise DeviceError('unknown folder id %r' % bytes(server_id))
        return f

    def new_session_id(self, kind):
        """Unique over the mailbox's life, so that a server taking over a
        session never mistakes it for one of its own."""
        self.session_count += 1
        n = self.box.data.get('next_session', 1)
        self.box.data['next_session'] = n + 1
        return ('%s-%d' % (kind, n)).encode()

    def take_over(self, session_id):
        """A session another server started (one that lost it with its
        connection): its folders' next anchors are those the device was
        given and commits when it sends its added keys, so this server
        commits the same ones. Its place in a folder is lost: the folder
        is served again from its first batch."""
        anchors = self.box.data.get('sessions', {}).get(mb.text_of(session_id))
        if anchors is None:
            return
        self.session_id = session_id
        self.rounds = {}
        self.next_anchors = {int(k): v for k, v in anchors.items()}
        self.log.notes(['took over session %r' % session_id])

    def keep_anchors(self):
        kept = self.box.data.setdefault('sessions', {})
        kept[mb.text_of(self.session_id)] = {str(k): v for k, v in self.next_anchors.items()}
        while len(kept) > KEPT_SESSIONS:
            del kept[next(iter(kept))]

    def start_session(self, c, options):
        self.session_id = self.new_session_id('session')
        self.rounds = {}
        self.next_anchors = {}
        self.box.data['account']['last_session'] = {
            'product_version': mb.text_of(c['product_version']),
            'user_name': mb.text_of(c['user_name']), 'reserved': c['reserved']}
        locations = []
        for loc in c['location_infos']:
            self.box.data['account']['location'] = mb.text_of(loc['client_location_id'])
            apps = []
            for app in loc['application_infos']:
                infos = [self.folder_info(f) for f in app['folder_infos']]
                apps.append({'client_application_id': app['client_application_id'],
                             'description': app['description'], 'needs_configuration': 0,
                             'folder_infos': infos})
            locations.append({'location_type': loc['location_type'],
                              'client_location_id': loc['client_location_id'],
                              'client_description': loc['client_description'],
                              'needs_configuration': 0, 'application_infos': apps})
        self.keep_anchors()
        # A push answer held back reaches the server only now, after the
        # session's folders were described with the anchors before it.
        if self.held_push is not None:
            push, added_keys = self.held_push
            self.held_push = None
            self.commit_push(push, added_keys)
        response = sp.new_start_session_response2()
        response.update({'session_id': self.session_id,
                         'current_time': options.get('current_time', mb.BASE_DATE_MS),
                         'properties': self.box.properties(), 'location_infos': locations})
        return ('StartSessionResponse2', response)

    def folder_info(self, request):
        try:
            folder_id = int(request['client_folder_id'])
        except ValueError:
            raise DeviceError('folder id %r is no number' % request['client_folder_id'])
        f = self.box.folder(folder_id) or self.box.add_folder(
            folder_id, mb.text_of(request['description']), request['folder_type'])
        if request['needs_configuration'] and request['config']:
            f['config'] = {mb.text_of(k): mb.value_to_json(*v) for k, v in request['config'].items()}
            f['filters'] = [{'remove_server': x['remove_server'], 'remove_client': x['remove_client'],
                             'filter_type': x['filter_type'],
                             'properties': [mb.value_to_json(*p) for p in x['properties']]}
                            for x in request['filters']]
            f['configured'] = True
        info = sp.new_folder_info()
        next_anchor = self.box.new_anchor()
        self.next_anchors[folder_id] = next_anchor
        info.update({'folder_id': mb.bytes_of(f['server_id']),
                     'client_folder_id': request['client_folder_id'],
                     'description': mb.bytes_of(f['name']), 'folder_type': request['folder_type'],
                     'pending': 1 if self.box.pending_actions(folder_id) else 0,
                     'last_anchor': mb.bytes_of(f.get('anchor', '')),
                     'next_anchor': mb.bytes_of(next_anchor),
                     'needs_configuration': 0 if f.get('configured') else 1})
        return info

    def round_for(self, f, kind, first):
        if first or f['id'] not in self.rounds:
            self.rounds[f['id']] = Round(kind)
        return self.rounds[f['id']]

    def apply_record(self, f, record):
        key = mb.text_of(record['key'])
        m = self.box.by_client_key(f['id'], key) or self.box.new_message(f['id'], key)
        self.box.set_fields(m, record['fields'])
        m.pop('deleted', None)

    def send_changes(self, c, options):
        f = self.folder_of(c['folder_id'])
        self.round_for(f, 'changes', c['first_request'])
        for change in c['changes']:
            if change['op'] in (1, 4):
                self.apply_record(f, change['record'])
                continue
            key = change['update']['key'] if change['op'] == 3 else change['key'][1]
            key = mb.text_of(key) if isinstance(key, bytes) else str(key)
            m = self.box.by_client_key(f['id'], key)
            if m is None:
                self.log.notes(['change for unknown item %s in folder %d' % (key, f['id'])])
            elif change['op'] == 2:
                self.box.remove(m)
            else:
                u = change['update']
                self.box.set_fields(m, {u['field']: u['value']})
        return ('SendChangesResponse', sp.new_send_changes_response())

    def send_records(self, c, options):
        f = self.folder_of(c['folder_id'])
        r = self.round_for(f, 'records', c['first_request'])
        for record in c['records']:
            self.apply_record(f, record)
            r.records_seen.add(mb.text_of(record['key']))
        if c['last_request']:
            # Items the device no longer holds are sent to it again.
            for m in self.box.messages_in(f['id']):
                if m['client_key'] is not None and m['client_key'] not in r.records_seen:
                    self.box.set_client_key(m, None)
                    m.pop('changed', None)
        return ('SendRecordsResponse', sp.new_send_records_response())

    def receive_changes(self, c, options):
        f = self.folder_of(c['folder_id'])
        r = self.round_for(f, 'changes', False)
        if r.outgoing is None:
            r.outgoing = self.box.pending_actions(f['id'])
        budget = options.get('batch', self.box.batch_budget(f))
        batch, total = [], 0
        while r.cursor < len(r.outgoing):
            action = r.outgoing[r.cursor]
            change = self.box.change_of(action)
            size = change_size(change) if change else 0
            if batch and total + size > budget:
                break
            if change:
                batch.append(change)
                r.sent.append(action)
            total += size
            r.cursor += 1
        response = sp.new_receive_changes_response()
        response['changes'] = batch
        response['last_response'] = 1 if r.cursor >= len(r.outgoing) else 0
        counts = {1: 'Inserts', 2: 'Deletes', 3: 'Updates'}
        for change in batch:
            response['server' + counts[change['op']]] += 1
        for action in r.outgoing:
            response['totalServer' + {'insert': 'Inserts', 'delete': 'Deletes',
                                      'update': 'Updates'}[action[0]]] += 1
        return ('ReceiveChangesResponse', response)

    def added_keys(self, c, options):
        f = self.folder_of(c['folder_id'])
        r = self.rounds.pop(f['id'], None)
        if r is None:
            # The keys name inserts of a round this server never served (a
            # gateway that lost the session's place): it has nothing to
            # give them to, so it commits nothing and says so instead of
            # answering for a commit it did not make.
            self.log.notes(['added keys for folder %d without a round of its changes: not taken' % f['id']])
            return refusal(b'no changes of this folder were sent in this session')
        self.log.notes(self.box.commit(r.sent, c['added_keys'], f['id']))
        f['anchor'] = self.next_anchors.get(f['id'], f.get('anchor', ''))
        response = sp.new_send_added_keys_response()
        if options.get('sync_again'):
            response['sync_again'] = 1
            self.next_anchors[f['id']] = self.box.new_anchor()
        response['next_anchor'] = mb.bytes_of(self.next_anchors.get(f['id'], f['anchor']))
        return ('SendAddedKeysResponse', response)

    def make_push(self, spec):
        folder_id = int(spec['folder'])
        f = self.box.folder(folder_id)
        if f is None:
            raise ScriptError('push for unknown folder %d' % folder_id)
        pending = [(c, a) for a in self.box.pending_actions(folder_id)
                   for c in [self.box.change_of(a)] if c]
        self.session_id = self.new_session_id('push')
        next_anchor = self.box.new_anchor()
        last_anchor = spec.get('last_anchor', f.get('anchor', ''))
        self.pushes[self.session_id] = {'folder': folder_id, 'last_anchor': last_anchor,
                                        'next_anchor': next_anchor, 'sent': [action for _, action in pending]}
        while len(self.pushes) > self.open_pushes:
            self.pushes.popitem(last=False)
        request = sp.new_push_server_changes_request()
        request.update({'session_id': self.session_id, 'current_time': mb.BASE_DATE_MS,
                        'last_anchor': mb.bytes_of(last_anchor),
                        'next_anchor': mb.bytes_of(next_anchor),
                        'folder_id': mb.bytes_of(spec.get('folder_text', str(folder_id))),
                        'changes': [change for change, _ in pending]})
        return ('PushServerChangesRequest', request)

    def push_response(self, c, options):
        # A push the device refused is never answered; one sent while the
        # device's answer to the one before was on its way is such a push.
        # Only the answer in a push's own session commits that push.
        push = self.pushes.pop(bytes(c['session_id']), None)
        if push is None or mb.text_of(c['folder_id']) != str(push['folder']):
            self.log.error('push response without its push')
            return None
        if options.get('hold_until_start'):
            self.held_push = (push, c['added_keys'])
            return None
        self.commit_push(push, c['added_keys'])
        return None

    def commit_push(self, push, added_keys):
        f = self.box.folder(push['folder'])
        if f.get('anchor', '') != push['last_anchor']:
            # Built on an anchor committed over since: the device could not
            # have taken it from there.
            self.log.error('push answer from anchor %r, the folder is at %r: not taken' %
                           (push['last_anchor'], f.get('anchor', '')))
            return
        self.log.notes(self.box.commit(push['sent'], added_keys, push['folder']))
        f['anchor'] = push['next_anchor']

    # Random server commands, for robustness runs ---------------------------

    def random_command(self, rng):
        name = rng.choice(['StartSessionResponse2', 'SendChangesResponse', 'SendRecordsResponse',
                           'ReceiveChangesResponse', 'SendAddedKeysResponse',
                           'PushServerChangesRequest', 'ErrorResponse', 'NeedMoreInfoResponse'])
        text = lambda: bytes(rng.choice(b'0123456789abc<>NUL') for _ in range(rng.randrange(6)))
        c = getattr(sp, 'new_' + sp.COMMAND_KINDS[name])()
        if name == 'ErrorResponse':
            c['error_code'] = rng.randrange(-32768, 32768)
        elif name == 'ReceiveChangesResponse':
            c['last_response'] = rng.randrange(2)
            c['changes'] = [rng.choice([{'op': 2, 'key': ('string', text())},
                                        {'op': 1, 'record': self.random_record(rng, text)}])
                            for _ in range(rng.randrange(3))]
        elif name == 'SendAddedKeysResponse':
            c.update({'sync_again': rng.randrange(2), 'next_anchor': text()})
        elif name == 'PushServerChangesRequest':
            c.update({'folder_id': rng.choice([b'1', b'2', b'5', b'6', b'abc', b'']),
                      'last_anchor': text(), 'next_anchor': text()})
        elif name == 'StartSessionResponse2':
            c['session_id'] = text()
            if rng.randrange(2):
                folders = []
                for folder_id in rng.sample([1, 2, 5, 6, 9], rng.randrange(4)):
                    info = sp.new_folder_info()
                    info.update({'folder_id': b'F%d' % folder_id,
                                 'client_folder_id': str(folder_id).encode(),
                                 'last_anchor': text(), 'next_anchor': text(),
                                 'pending': rng.randrange(2),
                                 'needs_configuration': rng.randrange(2)})
                    folders.append(info)
                app = sp.new_application_info()
                app['folder_infos'] = folders
                loc = sp.new_location_info()
                loc['application_infos'] = [app] if rng.randrange(4) else []
                c['location_infos'] = [loc]
        return (name, c)

    def random_record(self, rng, text):
        fields = {155: ('string', text()), 168: ('int', rng.randrange(3))}
        if rng.randrange(2):
            fields[177] = ('string', b'Type=a/b\nLength=%d\nFilename=%s' % (rng.randrange(9), text()))
            fields[174] = ('bytes', bytes(rng.randrange(8)))
        return {'key': text(), 'fields': fields, 'hosted': 0}


# ---------------------------------------------------------------------------
# The byte stream


class FrameReader:
    def __init__(self, fd, deadline):
        self.fd = fd
        self.deadline = deadline
        self.buffer = bytearray()

    def fill(self, n):
        """True when n bytes are buffered; False at the end of the stream."""
        while len(self.buffer) < n:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.5))
            if not ready:
                continue
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return False
            self.buffer += chunk
        return True

    def next(self):
        """The next frame's bytes, or None at a clean end of the stream."""
        if not self.fill(4):
            if self.buffer:
                raise ValueError('stream ended inside a frame length')
            return None
        (length,) = struct.unpack('<I', bytes(self.buffer[:4]))
        if length > MAX_FRAME:
            raise ValueError('frame of %d bytes is above the limit' % length)
        if not self.fill(4 + length):
            raise ValueError('stream ended inside a frame')
        data = bytes(self.buffer[4:4 + length])
        del self.buffer[:4 + length]
        return data


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def serve(server, in_fd, out_fd, time_limit):
    """Runs the role until the stream ends, the script closes it or the time
    limit passes; answers the log's end reason."""
    reader = FrameReader(in_fd, time.monotonic() + time_limit)
    try:
        pending = server.start()
        server.save()
        while True:
            for data in pending:
                if data is None:
                    raise Closed
                write_all(out_fd, data)
            data = reader.next()
            if data is None:
                return 'peer closed'
            pending = server.receive(data)
    except Closed:
        return 'closed by the script'
    except TimeoutError:
        return 'time limit'
    except BrokenPipeError:
        return 'peer closed'
    except ValueError as error:
        server.log.error(str(error))
        return 'malformed input'
    except (ScriptError, mb.MailboxError) as error:
        server.log.error(str(error))
        return 'script error: %s' % error


def add_arguments(parser):
    parser.add_argument('--mailbox', required=True, help='mailbox JSON file, written back as it changes')
    parser.add_argument('--script', help='script JSON file')
    parser.add_argument('--log', help='JSON file of what was received and sent')
    parser.add_argument('--in-fd', type=int, help='descriptor to read frames from (default stdin)')
    parser.add_argument('--out-fd', type=int, help='descriptor to write frames to (default stdout)')
    parser.add_argument('--time-limit', type=float, default=DEFAULT_TIME_LIMIT)


def run(args, stdin, stdout):
    try:
        box = mb.Mailbox.load(args.mailbox)
        script = {}
        if args.script:
            with open(args.script, encoding='utf-8') as source:
                script = json.load(source)
    except (OSError, ValueError, mb.MailboxError) as error:
        sys.stderr.write('syncserver: %s\n' % error)
        return 1
    server = SyncServer(box, script, args.mailbox, args.log)
    in_fd = stdin.fileno() if args.in_fd is None else args.in_fd
    out_fd = stdout.fileno() if args.out_fd is None else args.out_fd
    end = serve(server, in_fd, out_fd, args.time_limit)
    server.save()
    server.log.end(end)
    server.log.close()
    os.close(out_fd)
    return 0
