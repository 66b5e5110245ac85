#!/usr/bin/python3
"""Reads a MIME message with Python's email package and prints one line per
attachment: its file name, its content type and, for parts that are not
messages themselves, the decoded bytes in hex.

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
        if part.get_content_maintype() != 'message':
            line += ' ' + (part.get_payload(decode=True) or b'').hex()
        print(line)


if __name__ == '__main__':
    main(sys.argv[1])
