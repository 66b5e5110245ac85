"""The simulator's sync-server role, driven over its pipe with command bytes
built by hand from the protocol's byte layouts, and its mailbox generator
and export."""

import base64
import email
import email.policy
import json
import os
import struct
import subprocess
import tempfile
import unittest

import journal
import mailboxfile as mb
import syncproto as sp
import syncserver

SIM = os.path.join(os.path.dirname(os.path.abspath(sp.__file__)), 'gatewaysim.py')
PYTHON = '/usr/bin/python3'

# How long a test waits for an outcome (an answer, a log entry, a process's
# end): only a hang reaches it, however slow the machine. Peers started here
# end by themselves after PEER_LIFETIME seconds should a test die first.
OUTCOME_SECONDS = 240
PEER_LIFETIME = 600


# ---------------------------------------------------------------------------
# Wire pieces, written out byte by byte


def u8(v):
    return struct.pack('<B', v)


def i16(v):
    return struct.pack('<h', v)


def i32(v):
    return struct.pack('<i', v)


def barr(data):
    """A byte array: one count byte (below 255), the element size 1, the bytes."""
    return u8(len(data)) + (u8(1) + data if data else b'')


def form1(text):
    text = text.encode() if isinstance(text, str) else text
    return b'\xff\xff' + struct.pack('<H', len(text.decode())) + text


def form0(text):
    text = text.encode() if isinstance(text, str) else text
    return struct.pack('<H', len(text.decode())) + text


def count(n):
    return struct.pack('<I', n)


ERROR_ID = bytes.fromhex('92588F3D9901D41191280050DABB03BA')
SEND_CHANGES_RESPONSE_ID = bytes.fromhex('FC0E164272DDD311911B0050DABB03BA')
SEND_RECORDS_RESPONSE_ID = bytes.fromhex('EC0E164272DDD311911B0050DABB03BA')
NEED_MORE_INFO_ID = bytes.fromhex('B25353C5FD7CD411914B0050DABB03BA')


def folder_info(folder_id, config=None):
    """A device's FolderInfo: no server id, no anchors, pending changes."""
    entries = sorted((config or {}).items())
    body = (barr(b'') + form1(str(folder_id)) + form1('Outbox' if folder_id == 2 else 'Box')
            + u8(6) + u8(0) + u8(1) + u8(0) + form1('') + form1('') + u8(1 if config else 0)
            + count(len(entries)))
    for key, value in entries:
        body += form1(key) + (b'\x0b\x00' + (b'\xff\xff' if value else b'\0\0')
                              if isinstance(value, bool) else b'\x03\x00' + i32(value))
    return body + count(0)


def start_session(folders, batch=50000, reserved=0, location='42_7_1.5', configure=True):
    """StartSessionRequest2 as the device sends it on a first sync, or with
    configure False as it sends it once the server has its configuration."""
    config = {'MaxChangesSize': batch, 'SupportsMessagePush': True} if configure else None
    app = (form1('app' + location) + form1('linux,sqlite3') + u8(1) + count(len(folders))
           + b''.join(folder_info(f, config) for f in folders))
    loc = u8(5) + form1(location) + form1('device') + u8(1) + count(1) + app
    return (b'\xff\x01' + barr(b'') + barr(b'') + i32(0) + form1('09.00.00.00') + form1('user')
            + count(1) + loc + i32(reserved))


def send_records(session, folder, records, first=1, last=1, full=1):
    return (b'\xff\x03' + u8(last) + barr(session) + barr(folder) + count(len(records))
            + b''.join(records) + u8(first) + u8(full) + count(0) + i32(0) + u8(0) + i32(0))


def send_changes(session, folder, changes, first=1, last=1):
    return (b'\xff\x04' + barr(session) + barr(folder) + count(len(changes)) + b''.join(changes)
            + u8(last) + u8(first) + count(0) + i32(0) + u8(0) + i32(0))


def receive_changes(session, folder):
    return b'\xff\x10' + barr(session) + barr(folder) + i32(0)


def added_keys(session, folder, keys):
    return (b'\xff\x06' + barr(session) + barr(folder) + count(len(keys))
            + b''.join(form1(k) for k in keys) + count(0) + u8(1) + i32(0))


def record(key, fields):
    """fields: [(number, type code, value bytes)] in ascending order."""
    return (form1(key) + struct.pack('<H', len(fields))
            + b''.join(i16(n) + struct.pack('<H', t) + v for n, t, v in fields) + i16(0))


def delete_change(key):
    return b'\x02\x08\x00' + form1(key)


def update_change(key, field, type_code, value):
    return b'\x03' + form1(key) + i16(field) + struct.pack('<H', type_code) + value


# ---------------------------------------------------------------------------
# The role as a process


class Peer:
    def __init__(self, test, box, script=None):
        self.dir = tempfile.mkdtemp(prefix='syncserver-')
        test.addCleanup(lambda: subprocess.run(['rm', '-rf', self.dir]))
        self.mailbox = os.path.join(self.dir, 'mailbox.json')
        self.log = os.path.join(self.dir, 'log.json')
        box.save(self.mailbox)
        argv = [PYTHON, SIM, 'syncserver', '--mailbox', self.mailbox, '--log', self.log,
                '--time-limit', str(PEER_LIFETIME)]
        if script is not None:
            with open(os.path.join(self.dir, 'script.json'), 'w') as out:
                json.dump(script, out)
            argv += ['--script', os.path.join(self.dir, 'script.json')]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        test.addCleanup(self.stop)

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, command):
        self.write(struct.pack('<I', len(command)) + command)

    def read(self):
        """The next answer's bytes, or None when the role closed."""
        head = self.proc.stdout.read(4)
        if len(head) < 4:
            return None
        (n,) = struct.unpack('<I', head)
        return self.proc.stdout.read(n)

    def ask(self, command):
        self.send(command)
        data = self.read()
        return sp.read_command(sp.Reader(data)) if data is not None else None

    def finish(self):
        """Closes the device's side; the log and the mailbox as written."""
        self.proc.stdin.close()
        self.proc.wait(OUTCOME_SECONDS)
        return journal.load(self.log), mb.Mailbox.load(self.mailbox)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            if not stream.closed:
                stream.close()


def small_box(messages=3, large=0):
    box = mb.Mailbox({'account': {'properties': {
        'EmailAccountNumber': '1', 'EmailAccount_0_ID': '7',
        'EmailAccount_0_Address': 'ana@example.test', 'Quota': 5}}})
    for folder_id, name in mb.DEFAULT_FOLDERS:
        box.add_folder(folder_id, name)
    for n in range(messages):
        m = box.new_message(1)
        m.update({'subject': 'Grüße %d' % n, 'from': 'Zoë <z@example.test>', 'to': 'ana@example.test',
                  'date': mb.BASE_DATE_MS + n * 1000, 'read': n % 2, 'body': 'Text %d\n' % n})
    if large:
        m = box.new_message(1)
        m.update({'subject': 'big', 'body': 'x\n', 'attachments': [
            {'name': 'big.bin', 'type': 'application/octet-stream',
             'data_b64': base64.b64encode(bytes(range(256)) * (large // 256)).decode()}]})
    return box


def first_sync(test, peer, folders=(1,), batch=50000):
    """Session start and an all-touch exchange of folder 1 up to the keys;
    answers the session id, the batches and the keys given."""
    name, response = peer.ask(start_session(list(folders), batch))
    test.assertEqual(name, 'StartSessionResponse2')
    session = response['session_id']
    test.assertEqual(peer.ask(send_records(session, b'F1', []))[0], 'SendRecordsResponse')
    batches, keys = [], []
    while True:
        name, batch = peer.ask(receive_changes(session, b'F1'))
        test.assertEqual(name, 'ReceiveChangesResponse')
        batches.append(batch)
        keys += [str(100 + len(keys) + i) for i in range(len(batch['changes']))]
        if batch['last_response']:
            break
    name, done = peer.ask(added_keys(session, b'F1', keys))
    test.assertEqual(name, 'SendAddedKeysResponse')
    return session, response, batches, keys, done


class SessionTest(unittest.TestCase):
    def test_first_sync_serves_batches_and_commits_on_the_added_keys(self):
        peer = Peer(self, small_box(messages=5, large=3000))
        session, response, batches, keys, done = first_sync(self, peer, (1, 2, 5, 6), batch=400)
        self.assertEqual(response['properties'][b'EmailAccount_0_Address'],
                         ('string', b'ana@example.test'))
        self.assertEqual(response['properties'][b'Quota'], ('int', 5))
        [loc] = response['location_infos']
        self.assertEqual((loc['location_type'], loc['client_location_id']), (5, b'42_7_1.5'))
        infos = loc['application_infos'][0]['folder_infos']
        self.assertEqual([f['client_folder_id'] for f in infos], [b'1', b'2', b'5', b'6'])
        self.assertEqual([f['last_anchor'] for f in infos], [b''] * 4)
        self.assertEqual([f['pending'] for f in infos], [1, 0, 0, 0])
        self.assertEqual([f['needs_configuration'] for f in infos], [0] * 4)
        anchors = [f['next_anchor'] for f in infos]
        self.assertEqual(anchors, sorted(anchors))
        # Every batch stays within the budget, except one change alone.
        for batch in batches:
            sizes = [len(self.encoded_change(c)) for c in batch['changes']]
            self.assertTrue(sum(sizes) <= 400 or len(sizes) == 1, sizes)
        self.assertEqual(sum(len(b['changes']) for b in batches), 6)
        self.assertEqual([b['totalServerInserts'] for b in batches], [6] * len(batches))
        big = [c for b in batches for c in b['changes'] if 174 in c['record']['fields']]
        self.assertEqual(len(big[0]['record']['fields'][174][1]), 2816)
        self.assertEqual(big[0]['record']['fields'][177][1],
                         b'Type=application/octet-stream\nLength=2816\nFilename=big.bin\n')
        self.assertEqual((done['sync_again'], done['next_anchor']), (0, infos[0]['next_anchor']))
        log, box = peer.finish()
        self.assertEqual(log['end'], 'peer closed')
        self.assertEqual(box.folder(1)['anchor'], infos[0]['next_anchor'].decode())
        self.assertEqual(box.folder(5)['anchor'], '')
        self.assertEqual(sorted(m['client_key'] for m in box.messages_in(1)), sorted(keys))
        self.assertEqual(box.folder(1)['config']['MaxChangesSize'], {'kind': 'int', 'value': 400})
        self.assertEqual([e['command'] for e in log['commands']][:2],
                         ['StartSessionRequest2', 'StartSessionResponse2'])
        request = log['commands'][0]['body']
        self.assertEqual(request['product_version'], '09.00.00.00')
        self.assertEqual(request['location_infos'][0]['application_infos'][0]['description'],
                         'linux,sqlite3')

    @staticmethod
    def encoded_change(change):
        w = sp.Writer()
        sp.write_change(w, change)
        return w.bytes()

    def test_second_sync_takes_device_changes_and_serves_a_new_message(self):
        peer = Peer(self, small_box(messages=2), {'steps': [
            {'when': 'StartSessionRequest2', 'count': 2, 'edit': {'add': [
                {'folder': 1, 'server_key': 'NEW', 'subject': 'Neu', 'read': 0}]}}]})
        session, _, _, keys, _ = first_sync(self, peer)
        name, response = peer.ask(start_session([1, 2]))
        session = response['session_id']
        inbox, outbox = response['location_infos'][0]['application_infos'][0]['folder_infos']
        self.assertEqual(inbox['last_anchor'], b'0000000001')
        self.assertEqual((inbox['pending'], outbox['pending']), (1, 0))
        # A read mark and a deletion in the inbox, a new item in the outbox.
        answer = peer.ask(send_changes(session, b'F1', [
            update_change(keys[0], 168, 3, i32(1)), delete_change(keys[1])]))
        self.assertEqual(answer[0], 'SendChangesResponse')
        name, batch = peer.ask(receive_changes(session, b'F1'))
        [change] = batch['changes']
        self.assertEqual((change['op'], change['record']['key']), (1, b'NEW'))
        peer.ask(added_keys(session, b'F1', ['300']))
        peer.send(send_changes(session, b'F2', [b'\x01' + record('301', [
            (155, 8, form0('Gesendet')), (153, 8, form0('bob@example.test'))])]))
        self.assertEqual(peer.read(), SEND_CHANGES_RESPONSE_ID + bytes(8))
        log, box = peer.finish()
        read, = [m for m in box.messages_in(1) if m['client_key'] == keys[0]]
        self.assertEqual(read['read'], 1)
        self.assertIsNone(box.by_client_key(1, keys[1]))
        self.assertEqual(box.by_server_key('NEW')['client_key'], '300')
        sent = box.by_client_key(2, '301')
        self.assertEqual((sent['subject'], sent['to']), ('Gesendet', 'bob@example.test'))
        self.assertEqual(log['notes'], [])

    def test_server_edits_reach_the_device_as_updates_and_deletions(self):
        peer = Peer(self, small_box(messages=3), {'steps': [
            {'when': 'StartSessionRequest2', 'count': 2, 'edit': {
                'update': [{'server_key': 'S1', 'read': 1}], 'delete': ['S2']}}]})
        session, _, _, keys, _ = first_sync(self, peer)
        session = peer.ask(start_session([1]))[1]['session_id']
        peer.ask(send_changes(session, b'F1', []))
        name, batch = peer.ask(receive_changes(session, b'F1'))
        update, delete = batch['changes']
        self.assertEqual(update, {'op': 3, 'update': {'key': keys[0].encode(), 'field': 168,
                                                      'value': ('int', 1)}})
        self.assertEqual(delete, {'op': 2, 'key': ('string', keys[1].encode())})
        self.assertEqual((batch['serverUpdates'], batch['serverDeletes']), (1, 1))
        peer.ask(added_keys(session, b'F1', []))
        log, box = peer.finish()
        self.assertNotIn('changed', box.by_server_key('S1'))
        self.assertIsNone(box.by_server_key('S2'))
        self.assertEqual(box.folder(1)['anchor'], '0000000002')

    def test_a_message_deleted_before_the_added_keys_uses_up_its_key(self):
        # The server deletes the second message and pushes (which drops it
        # for good, the device never having committed it) after the batch
        # went out and before the device's keys came.
        peer = Peer(self, small_box(messages=3), {'steps': [
            {'when': 'SendAddedKeysRequest', 'edit': {'delete': ['S2']},
             'send': [{'push': {'folder': 1}}, 'normal']}]})
        session = peer.ask(start_session([1]))[1]['session_id']
        peer.ask(send_records(session, b'F1', []))
        name, batch = peer.ask(receive_changes(session, b'F1'))
        self.assertEqual([c['record']['key'] for c in batch['changes']], [b'S1', b'S2', b'S3'])
        peer.send(added_keys(session, b'F1', ['k1', 'k2', 'k3']))
        self.assertEqual(sp.read_command(sp.Reader(peer.read()))[0], 'PushServerChangesRequest')
        self.assertEqual(sp.read_command(sp.Reader(peer.read()))[0], 'SendAddedKeysResponse')
        # Each key still names the message it was given for, and the next
        # sync deletes the one the device holds under the deleted message's key.
        session = peer.ask(start_session([1]))[1]['session_id']
        peer.ask(send_changes(session, b'F1', []))
        name, batch = peer.ask(receive_changes(session, b'F1'))
        self.assertEqual(batch['changes'], [{'op': 2, 'key': ('string', b'k2')}])
        peer.ask(added_keys(session, b'F1', []))
        log, box = peer.finish()
        self.assertEqual([(m['server_key'], m['client_key']) for m in box.messages_in(1)],
                         [('S1', 'k1'), ('S3', 'k3')])
        self.assertEqual(log['notes'], [])

    def test_records_of_a_slow_sync_are_stored_and_missing_items_are_sent_again(self):
        peer = Peer(self, small_box(messages=2))
        session, _, _, keys, _ = first_sync(self, peer)
        session = peer.ask(start_session([1]))[1]['session_id']
        attachments = b'Type=text/plain\nLength=3\nFilename=a.txt\n\nType=image/png\nLength=2\nFilename=b.png\n'
        fields = [(155, 8, form0('Größe')), (168, 3, i32(0)),
                  (174, 0x2011, b'\x05\x01abcPN'), (177, 8, form0(attachments)),
                  (266, 0x200B, b'\x02\x02\xff\xff\xff\xff')]
        self.assertEqual(peer.ask(send_records(session, b'F1', [record(keys[0], fields)],
                                               full=0))[0], 'SendRecordsResponse')
        name, batch = peer.ask(receive_changes(session, b'F1'))
        # The item the device did not send goes to it again as a record.
        [change] = batch['changes']
        self.assertEqual(change['op'], 1)
        peer.ask(added_keys(session, b'F1', ['500']))
        log, box = peer.finish()
        kept = box.by_client_key(1, keys[0])
        self.assertEqual(kept['subject'], 'Größe')
        self.assertEqual([(a['name'], box.attachment_data(a)) for a in kept['attachments']],
                         [('a.txt', b'abc'), ('b.png', b'PN')])
        self.assertEqual(box.by_server_key(change['record']['key'].decode())['client_key'], '500')

    def test_attachments_the_device_did_not_download_keep_the_server_copy(self):
        box = small_box(messages=0)
        m = box.new_message(1, '4')
        m['attachments'] = [box.store_attachment('a.txt', 'text/plain', b'server copy')]
        box.set_fields(m, {177: ('string', b'Type=text/plain\nLength=11\nFilename=a.txt\n\n'
                                           b'Type=b/c\nLength=2\nFilename=b\n'),
                           174: ('bytes', b'xy'), 266: ('bool_array', [False, True])})
        self.assertEqual([box.attachment_data(a) for a in m['attachments']], [b'server copy', b'xy'])


class ScriptTest(unittest.TestCase):
    def test_scripted_error_replaces_one_answer_and_the_retry_is_served(self):
        peer = Peer(self, small_box(messages=1), {'steps': [
            {'when': 'ReceiveChangesRequest', 'count': 1,
             'send': {'error': {'code': 1, 'display': 'Ü', 'debug': 'busy'}}}]})
        session = peer.ask(start_session([1]))[1]['session_id']
        peer.ask(send_records(session, b'F1', []))
        peer.send(receive_changes(session, b'F1'))
        error = ERROR_ID + i16(1) + count(4) + 'Ü'.encode('utf-16-le') + b'\0\0'
        error += count(10) + 'busy'.encode('utf-16-le') + b'\0\0' + i32(0)
        self.assertEqual(peer.read(), error)
        name, batch = peer.ask(receive_changes(session, b'F1'))
        self.assertEqual((name, len(batch['changes']), batch['last_response']),
                         ('ReceiveChangesResponse', 1, 1))

    def test_push_at_start_commits_on_the_push_response(self):
        box = small_box(messages=0)
        box.folder(1)['anchor'] = '0000000007'
        box.data['next_anchor'] = 8
        peer = Peer(self, box, {'steps': [
            {'when': 'start', 'edit': {'add': [{'folder': 1, 'server_key': 'P1', 'subject': 'Push'}]},
             'send': {'push': {'folder': 1}}}]})
        name, push = sp.read_command(sp.Reader(peer.read()))
        self.assertEqual(name, 'PushServerChangesRequest')
        self.assertEqual((push['folder_id'], push['last_anchor'], push['next_anchor']),
                         (b'1', b'0000000007', b'0000000008'))
        [change] = push['changes']
        self.assertEqual(change['record']['fields'][155], ('string', b'Push'))
        response = (b'\xff\x08' + barr(push['session_id']) + form1('1') + count(0) + count(1)
                    + form1('77') + count(0))
        peer.send(response)
        log, box = peer.finish()
        self.assertEqual(box.folder(1)['anchor'], '0000000008')
        self.assertEqual(box.by_server_key('P1')['client_key'], '77')
        self.assertEqual([e['command'] for e in log['commands']],
                         ['PushServerChangesRequest', 'PushServerChangesResponse'])

    def test_a_push_answer_commits_its_own_push_only(self):
        # Two pushes from anchor 7 (to 8, then to 9): the second went out
        # before the answer to the first arrived. Answers given in order,
        # by push number; the folder's anchor after them.
        cases = [([1], '0000000008'), ([2], '0000000009'), ([1, 2], '0000000008'),
                 ([2, 1], '0000000009'), ([], '0000000007')]
        for answered, anchor in cases:
            with self.subTest(answered=answered):
                box = small_box(messages=0)
                box.folder(1)['anchor'] = '0000000007'
                box.data['next_anchor'] = 8
                server = syncserver.SyncServer(box)
                pushes = [sp.read_command(sp.Reader(server.expand([server.scripted({'push': {'folder': 1}})])[0][4:]))[1]
                          for _ in range(2)]
                self.assertEqual([(p['last_anchor'], p['next_anchor']) for p in pushes],
                                 [(b'0000000007', b'0000000008'), (b'0000000007', b'0000000009')])
                for n in answered:
                    server.receive(b'\xff\x08' + barr(pushes[n - 1]['session_id']) + form1('1') + count(0)
                                   + count(0) + count(0))
                self.assertEqual(box.folder(1)['anchor'], anchor)

    def test_the_answer_to_a_push_hundreds_of_pushes_back_commits_it(self):
        # A device held while a flood of pushes from one anchor went out
        # takes the first and answers it after all the others.
        box = small_box(messages=0)
        box.folder(1)['anchor'] = '0000000007'
        box.data['next_anchor'] = 8
        server = syncserver.SyncServer(box)
        pushes = [sp.read_command(sp.Reader(server.expand([server.scripted({'push': {'folder': 1}})])[0][4:]))[1]
                  for _ in range(300)]
        server.receive(b'\xff\x08' + barr(pushes[0]['session_id']) + form1('1') + count(0) + count(0) + count(0))
        self.assertEqual(box.folder(1)['anchor'], '0000000008')

    def test_a_server_keeping_few_pushes_takes_no_answer_to_an_older_one(self):
        box = small_box(messages=0)
        box.folder(1)['anchor'] = '0000000007'
        box.data['next_anchor'] = 8
        server = syncserver.SyncServer(box, open_pushes=8)
        pushes = [sp.read_command(sp.Reader(server.expand([server.scripted({'push': {'folder': 1}})])[0][4:]))[1]
                  for _ in range(9)]
        server.receive(b'\xff\x08' + barr(pushes[0]['session_id']) + form1('1') + count(0) + count(0) + count(0))
        self.assertEqual(box.folder(1)['anchor'], '0000000007')
        server.receive(b'\xff\x08' + barr(pushes[1]['session_id']) + form1('1') + count(0) + count(0) + count(0))
        self.assertEqual(box.folder(1)['anchor'], '0000000009')

    def test_a_server_taking_over_a_session_commits_the_anchor_it_gave(self):
        box = small_box(messages=3)
        first = syncserver.SyncServer(box)

        def ask(server, command):
            [data] = server.receive(command)
            return sp.read_command(sp.Reader(data[4:]))
        response = ask(first, start_session([1]))[1]
        session = response['session_id']
        given = response['location_infos'][0]['application_infos'][0]['folder_infos'][0]['next_anchor']
        ask(first, send_records(session, b'F1', []))
        self.assertEqual(len(ask(first, receive_changes(session, b'F1'))[1]['changes']), 3)
        # The gateway restarts: a new server over the same mailbox takes the
        # session's next command and serves the folder from its first batch.
        second = syncserver.SyncServer(box)
        self.assertEqual(len(ask(second, receive_changes(session, b'F1'))[1]['changes']), 3)
        name, done = ask(second, added_keys(session, b'F1', ['7', '8', '9']))
        self.assertEqual((name, done['next_anchor']), ('SendAddedKeysResponse', given))
        self.assertEqual(box.folder(1)['anchor'], given.decode())
        # Its own next session is no session of the first server's.
        self.assertNotEqual(ask(second, start_session([1], configure=False))[1]['session_id'], session)

    def test_need_more_info_sync_again_and_close(self):
        peer = Peer(self, small_box(messages=1), {'steps': [
            {'when': 'SendChangesRequest2', 'send': 'need_more_info'},
            {'when': 'SendAddedKeysRequest', 'options': {'sync_again': True}},
            {'when': 'ReceiveChangesRequest', 'count': 2, 'send': ['normal', 'close']}]})
        session = peer.ask(start_session([1]))[1]['session_id']
        peer.send(send_changes(session, b'F1', []))
        self.assertEqual(peer.read(), NEED_MORE_INFO_ID)
        peer.ask(send_records(session, b'F1', []))
        peer.ask(receive_changes(session, b'F1'))
        name, done = peer.ask(added_keys(session, b'F1', ['9']))
        self.assertEqual((done['sync_again'], done['next_anchor']), (1, b'0000000002'))
        self.assertEqual(peer.ask(receive_changes(session, b'F1'))[0], 'ReceiveChangesResponse')
        self.assertIsNone(peer.read())
        log, box = peer.finish()
        self.assertEqual(log['end'], 'closed by the script')
        self.assertEqual(box.folder(1)['anchor'], '0000000001')

    def test_close_after_the_kth_command_of_any_kind(self):
        peer = Peer(self, small_box(messages=1), {'steps': [{'when': '*', 'count': 3, 'send': 'close'}]})
        session = peer.ask(start_session([1]))[1]['session_id']
        peer.ask(send_records(session, b'F1', []))
        peer.send(receive_changes(session, b'F1'))
        self.assertIsNone(peer.read())
        log, box = peer.finish()
        self.assertEqual([e['dir'] for e in log['commands']], ['in', 'out', 'in', 'out', 'in'])
        self.assertIsNone(box.messages_in(1)[0]['client_key'])

    def test_server_asks_for_the_configuration_it_lost(self):
        peer = Peer(self, small_box(messages=0), {'steps': [
            {'when': 'StartSessionRequest2', 'count': 2, 'edit': {'unconfigure': [1]}}]})
        peer.ask(start_session([1, 2]))
        name, response = peer.ask(start_session([1, 2], configure=False))
        infos = response['location_infos'][0]['application_infos'][0]['folder_infos']
        self.assertEqual([f['needs_configuration'] for f in infos], [1, 0])

    def test_random_commands_are_well_formed(self):
        for seed in range(60):
            server = syncserver.SyncServer(small_box(messages=1), {'steps': [
                {'when': 'start', 'send': {'random': {'seed': seed}}}]})
            [data] = server.start()
            name, _ = sp.read_command(sp.Reader(data[4:]))
            self.assertIn(name, sp.COMMAND_KINDS)


class BadInputTest(unittest.TestCase):
    CASES = [
        ('unknown class id then end', struct.pack('<I', 2) + b'\xff\x0a', 'peer closed',
         'unreadable command'),
        ('frame above the limit', struct.pack('<I', 0x7FFFFFFF), 'malformed input', 'above the limit'),
        ('end inside a frame', struct.pack('<I', 10) + b'\xff\x10', 'malformed input', 'inside a frame'),
        ('unknown folder', struct.pack('<I', 11) + receive_changes(b'', b'X9'), 'peer closed',
         'unknown folder'),
    ]

    def test_bad_frames_are_logged(self):
        for name, data, end, error in self.CASES:
            with self.subTest(name):
                peer = Peer(self, small_box())
                peer.write(data)
                log, _ = peer.finish()
                self.assertEqual(log['end'], end)
                self.assertIn(error, ' '.join(log['errors']))

    def test_added_keys_of_a_round_never_served_are_refused_and_not_committed(self):
        # As after a gateway lost the session's place: the device's keys
        # reach a server that sent it nothing of the folder.
        peer = Peer(self, small_box())
        session = peer.ask(start_session([1]))[1]['session_id']
        name, error = peer.ask(added_keys(session, b'F1', ['100', '101', '102']))
        self.assertEqual((name, error['error_code']), ('ErrorResponse', -1))
        _, box = peer.finish()
        self.assertEqual(box.folder(1)['anchor'], '')
        self.assertEqual([m['client_key'] for m in box.messages_in(1)], [None] * 3)

    def test_unknown_folder_is_answered_with_an_error(self):
        peer = Peer(self, small_box())
        name, error = peer.ask(receive_changes(b's', b'X9'))
        self.assertEqual((name, error['error_code']), ('ErrorResponse', -1))


class DescriptorTest(unittest.TestCase):
    def test_frames_on_inherited_descriptors(self):
        directory = tempfile.mkdtemp(prefix='syncserver-')
        self.addCleanup(lambda: subprocess.run(['rm', '-rf', directory]))
        path = os.path.join(directory, 'mailbox.json')
        small_box().save(path)
        to_role, from_device = os.pipe()
        to_device, from_role = os.pipe()
        proc = subprocess.Popen([PYTHON, SIM, 'syncserver', '--mailbox', path, '--in-fd',
                                 str(to_role), '--out-fd', str(from_role), '--time-limit', str(PEER_LIFETIME)],
                                pass_fds=(to_role, from_role), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL)
        os.close(to_role)
        os.close(from_role)
        command = start_session([1])
        os.write(from_device, struct.pack('<I', len(command)) + command)
        os.close(from_device)
        with os.fdopen(to_device, 'rb') as answers:
            data = answers.read()
        self.assertEqual(proc.wait(OUTCOME_SECONDS), 0)
        (n,) = struct.unpack('<I', data[:4])
        self.assertEqual(len(data), 4 + n)
        self.assertEqual(sp.read_command(sp.Reader(data[4:]))[0], 'StartSessionResponse2')


class MailboxTest(unittest.TestCase):
    def test_header_texts_follow_the_device_layout(self):
        device = ('Type=image/png\nLength=1200\nFilename=a.png\n\nEncoding=7bit\n'
                  'Type=message/rfc822\nLength=300\nFilename=b.eml\n')
        self.assertEqual(mb.parse_header_text(device), [
            {'type': 'image/png', 'length': 1200, 'name': 'a.png'},
            {'type': 'message/rfc822', 'length': 300, 'name': 'b.eml'}])
        made = mb.header_text([{'type': 'image/png', 'data': b'x' * 1200, 'name': 'a.png'},
                               {'type': 'message/rfc822', 'data': b'y' * 300, 'name': 'b.eml'}])
        self.assertEqual(made, device)
        self.assertEqual(mb.parse_header_text('Type=a\nbroken\nLength=x'),
                         [{'type': 'a', 'length': 0, 'name': ''}])

    def test_generated_mailbox_and_its_export(self):
        directory = tempfile.mkdtemp(prefix='mailbox-')
        self.addCleanup(lambda: subprocess.run(['rm', '-rf', directory]))
        path = os.path.join(directory, 'box.json')
        subprocess.run([PYTHON, mb.__file__, 'generate', '--out', path, '--seed', '5'], check=True)
        box = mb.Mailbox.load(path)
        self.assertEqual(box.data, mb.generate(5, base_dir=directory).data)
        self.assertEqual([f['id'] for f in box.data['folders']], [1, 2, 5, 6])
        messages = box.data['messages']
        self.assertEqual(len(messages), 301)
        with_attachments = [m for m in messages if m.get('attachments')]
        self.assertAlmostEqual(len(with_attachments) / len(messages), 0.25, delta=0.01)
        self.assertEqual(len({m['subfolder'] for m in messages if m.get('subfolder')}), 2)
        self.assertTrue(any(not m['subject'].isascii() for m in messages))
        eml = [a for m in messages for a in m.get('attachments', []) if a['type'] == 'message/rfc822']
        parsed = email.message_from_bytes(box.attachment_data(eml[0]), policy=email.policy.default)
        self.assertTrue(parsed['Subject'].startswith('Weitergeleitet'))
        largest = max(len(self.record_bytes(box, m)) for m in messages)
        self.assertGreater(largest, mb.DEFAULT_BATCH)
        out = os.path.join(directory, 'export.json')
        subprocess.run([PYTHON, mb.__file__, 'export', path, '--out', out], check=True)
        with open(out) as source:
            exported = json.load(source)
        self.assertEqual(sum(len(f['messages']) for f in exported['folders'].values()), 301)
        first = [e for e in exported['folders']['1']['messages'] if e['attachments']][0]
        self.assertEqual(len(first['attachments'][0]['sha256']), 64)

    @staticmethod
    def record_bytes(box, message):
        w = sp.Writer()
        sp.write_change(w, {'op': 1, 'record': box.record(message, message['server_key'])})
        return w.bytes()


if __name__ == '__main__':
    unittest.main()
