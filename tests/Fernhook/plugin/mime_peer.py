#!/usr/bin/python3
"""Reads a MIME message with Python's email package and prints one line per
attachment: its file name, its content type and, for a message, the
subject of the message inside, else the decoded bytes in hex.

    mime_peer.py FILE
"""

import email
import email.policy
import sys


def main(path):
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    for part in message.walk():
        name = part.get_filename()
        if name is None:
            continue
        line = '%s %s' % (name, part.get_content_type())
        if part.get_content_type() == 'message/rfc822':
            inner = part.get_payload()
            line += ' ' + (inner[0]['Subject'] or '') if inner else ' -'
        else:
            line += ' ' + (part.get_payload(decode=True) or b'').hex()
        print(line)


if __name__ == '__main__':
    main(sys.argv[1])
