#!/usr/bin/python3
"""Reads a MIME message the folder adapter wrote for a stored item with
Python's email package, and compares what it finds with the item as the
mail database and the daemon home hold it.

    mime_reader.py check DB HOME ITEM FILE

prints one line per difference, nothing when the message is as expected.
The expectations come from the stored rows and files alone: header lines
for the fields that have a value, a mixed multipart holding an alternative
multipart (the plain body file, the HTML field), then per attachment in
number order an embedded message, a Base64 attachment or a placeholder
naming the item and the attachment.
"""

import email
import email.errors
import email.policy
import os
import sqlite3
import stat
import sys

HEADERS = [(152, 'Date'), (153, 'To'), (154, 'From'), (155, 'Subject'),
           (156, 'Cc'), (157, 'Bcc'), (159, 'Reply-To'), (160, 'In-Reply-To'),
           (161, 'Received'), (162, 'Message-ID'), (163, 'Return-Path'),
           (166, 'MIME-Version')]
OUTER = 'gc0p4Jq0M2Yt08jU534c0p'
INNER = 'ap0p4Jq0M2Yt08jU534c0p'


def unescape(text):
    """The bytes of a stored byte-array text: 0x01 and the byte plus 1."""
    raw = text.encode('utf-8', 'surrogateescape')
    out = bytearray()
    i = 0
    while i < len(raw) and raw[i] != 0:
        if raw[i] == 1:
            if i + 1 >= len(raw):
                break
            out.append(raw[i + 1] - 1)
            i += 2
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def field(con, item, tag):
    """The stored text of a field, or None: a non-empty mail column first,
    else the field row."""
    name = con.execute('select TXTNAME from SFIELDTYPES where SFTYPE = ?', (tag,)).fetchone()
    if name is None:
        return None
    columns = {row[1] for row in con.execute('pragma table_info(MAILFIELDS)')}
    if name[0] in columns:
        row = con.execute('select "%s" from MAILFIELDS where ID = ?' % name[0], (item,)).fetchone()
        if row is not None and row[0] not in (None, ''):
            return str(row[0])
    row = con.execute('select CONTENT from SFIELDS where SITEM = ? and SFTYPE = ?', (item, tag)).fetchone()
    return None if row is None else row[0]


def one_line(text):
    return text.replace('\r', ' ').replace('\n', ' ')


def no_breaks(text):
    return text.replace('\r', '').replace('\n', '')


def regular_file(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def as_int(text):
    try:
        return max(int(text), 0)
    except (TypeError, ValueError):
        return 0


def charset_of(description):
    charset = ''
    for line in (description or '').split('\n'):
        if '=' in line:
            key, value = line.split('=', 1)
            if key == 'Charset':
                charset = value
    charset = no_breaks(charset)
    # Without a stored description the record describes the body itself.
    return charset or ('utf-8' if description is None else 'UTF-8')


def attachments(con, item):
    rows = con.execute('select distinct ATTACHMENTS.NUM, ATTACHMENTS.ID from ATTACHMENTS, ATTACHMENTHDRS '
                       'where OWNER = ? and ATTACHMENTHDRS.ATTACHMENT = ATTACHMENTS.ID '
                       'order by ATTACHMENTS.NUM', (item,)).fetchall()
    found = []
    for num, att_id in rows:
        hdrs = {t: v for t, v in con.execute('select HDRTYPE, VALUE from ATTACHMENTHDRS where ATTACHMENT = ?',
                                             (att_id,))}
        found.append({'num': num, 'id': att_id, 'type': hdrs.get(1) or '', 'length': as_int(hdrs.get(2)),
                      'name': hdrs.get(3) or '', 'server': as_int(hdrs.get(4))})
    return found


def check_headers(msg, con, item, problems):
    expected = []
    for tag, name in HEADERS:
        value = field(con, item, tag)
        if value is None:
            continue
        expected.append(name)
        got = msg[name]
        if got is None or str(got) != one_line(value):
            problems.append('header %s: %r, expected %r' % (name, None if got is None else str(got),
                                                            one_line(value)))
    written = [k for k in msg.keys() if k != 'Content-Type']
    if written != expected:
        problems.append('header lines %s, expected %s' % (written, expected))


def check_attachment(part, att, home, item, problems):
    where = 'attachment %d' % att['num']
    path = os.path.join(home, 'attachments', str(att['id']))
    name = att['name']
    if att['length'] != 0 and regular_file(path):
        data = read(path)
        if att['type'] == 'message/rfc822' or (len(name) > 4 and name.endswith('.eml')):
            shown = name[:-4] if len(name) > 4 and name.endswith('.eml') else name
            if part.get_content_type() != 'message/rfc822':
                problems.append('%s: %s, expected a message' % (where, part.get_content_type()))
                return
            if part.get_param('name') != no_breaks(shown):
                problems.append('%s: name %r' % (where, part.get_param('name')))
            inner = part.get_payload(0).as_bytes()
            alone = email.message_from_bytes(data, policy=email.policy.default).as_bytes()
            if inner != alone:
                problems.append('%s: embedded message %r, expected %r' % (where, inner[:200], alone[:200]))
            return
        expected_type = one_line(att['type']) or 'application/octet-stream'
        if part.get_content_type() != expected_type.lower():
            problems.append('%s: type %s' % (where, part.get_content_type()))
        if part.get_filename() != no_breaks(name) or part.get_param('name') != no_breaks(name):
            problems.append('%s: file name %r' % (where, part.get_filename()))
        if part['Content-Transfer-Encoding'] != 'base64':
            problems.append('%s: encoding %s' % (where, part['Content-Transfer-Encoding']))
        if part.get_payload(decode=True) != data:
            problems.append('%s: content differs from its file' % where)
        return
    size = att['length'] if att['length'] != 0 else att['server']
    if part.get_content_type() != 'text/ktrdirective':
        problems.append('%s: %s, expected a placeholder' % (where, part.get_content_type()))
        return
    if part.get_filename() != no_breaks(name):
        problems.append('%s: file name %r' % (where, part.get_filename()))
    disposition = part['Content-Disposition']
    if disposition is None or disposition.params.get('size') != str(size):
        problems.append('%s: size %s, expected %d' % (where, None if disposition is None
                                                          else disposition.params.get('size'), size))
    text = part.get_payload(decode=True).decode().strip()
    if text != 'FH:DWNA:%d,%d' % (item, att['num']):
        problems.append('%s: placeholder text %r' % (where, text))


def embedded_messages(con, home, item):
    """The bytes of the item's attachments that go out unencoded as
    embedded messages."""
    found = []
    for att in attachments(con, item):
        path = os.path.join(home, 'attachments', str(att['id']))
        name = att['name']
        if att['length'] != 0 and regular_file(path) and (
                att['type'] == 'message/rfc822' or (len(name) > 4 and name.endswith('.eml'))):
            found.append(read(path)[:10000000])
    return found


def outer_boundary_fits(boundary, embedded):
    """The fixed boundary unless an embedded message holds its delimiter;
    then one whose delimiter no embedded message holds."""
    if boundary is None:
        return False
    if not any(b'--' + OUTER.encode() in data for data in embedded):
        return boundary == OUTER
    return not any(b'--' + boundary.encode() in data for data in embedded)


def check(db, home, item, path):
    problems = []
    raw = read(path)
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    con = sqlite3.connect(db)
    check_headers(msg, con, item, problems)
    if msg.get_content_type() != 'multipart/mixed' or not outer_boundary_fits(
            msg.get_boundary(), embedded_messages(con, home, item)):
        return problems + ['top: %s %s' % (msg.get_content_type(), msg.get_boundary())]
    parts = msg.get_payload()
    if not parts or parts[0].get_content_type() != 'multipart/alternative' or parts[0].get_boundary() != INNER:
        return problems + ['no alternative part first']

    inner = parts[0].get_payload()
    if isinstance(inner, str):
        inner = []
    expected = []
    body_path = os.path.join(home, 'body', str(item))
    if regular_file(body_path):
        expected.append(('text/plain', read(body_path), 'UTF-8'))
    html = field(con, item, 170)
    if html is not None and unescape(html):
        expected.append(('text/html', unescape(html), charset_of(field(con, item, 176))))
    if [p.get_content_type() for p in inner] != [e[0] for e in expected]:
        problems.append('alternatives %s, expected %s' % ([p.get_content_type() for p in inner],
                                                          [e[0] for e in expected]))
    else:
        for part, (kind, content, charset) in zip(inner, expected):
            if part.get_payload(decode=True) != content:
                problems.append('%s: content differs' % kind)
            if part.get_param('charset') != charset:
                problems.append('%s: charset %r, expected %r' % (kind, part.get_param('charset'), charset))
            if part['Content-Transfer-Encoding'] != 'base64' or part.get_content_disposition() != 'inline':
                problems.append('%s: encoding or disposition' % kind)

    stored = attachments(con, item)
    if len(parts) - 1 != len(stored):
        problems.append('%d attachment parts, expected %d' % (len(parts) - 1, len(stored)))
    for part, att in zip(parts[1:], stored):
        check_attachment(part, att, home, item, problems)
    for part in msg.walk():
        if part.get('X-Evil') is not None:
            problems.append('a stored value made a header line of its own')
        for defect in part.defects:
            # A body without its file and no HTML leave the alternatives
            # without a part, as the layout has it.
            if not expected and isinstance(defect, email.errors.StartBoundaryNotFoundDefect):
                continue
            problems.append('defect: %r' % defect)
    return problems


def main():
    if len(sys.argv) == 6 and sys.argv[1] == 'check':
        for line in check(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]):
            print(line)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
