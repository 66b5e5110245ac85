#!/usr/bin/python3
"""The benchmark's mailbox: COUNT messages in the inbox with bodies of 2-8
KiB of text, a third with 10-40 KiB of HTML, one in twenty with an
attachment of 50-500 KiB; the same seed gives the same mailbox.

    bench_mailbox.py OUT COUNT [SEED]
    bench_mailbox.py slow MAILBOX     (forget every folder's anchor, so the
                                       next sync is a slow one)
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', '..', 'tools', 'gatewaysim'))

import mailboxfile as mb  # noqa: E402

WORDS = ['meeting', 'budget', 'report', 'schedule', 'draft', 'notes', 'plan', 'review',
         'Überblick', 'café', 'Straße', 'résumé', 'agenda', 'summary', 'travel', 'invoice']


def text(rng, size):
    out = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        out.append(word)
        length += len(word.encode()) + 1
    return ' '.join(out)[:size]


def empty_box(path):
    """The benchmarks' account with the default folders and no message yet,
    to be saved at path."""
    box = mb.Mailbox({'account': {'properties': {'EmailAccountNumber': '1', 'EmailAccount_0_ID': '1',
                                                 'EmailAccount_0_Address': 'bench@example.test'}}},
                     os.path.dirname(os.path.abspath(path)))
    for folder_id, name in mb.DEFAULT_FOLDERS:
        box.add_folder(folder_id, name)
    return box


def generate(path, count, seed):
    rng = random.Random(seed)
    box = empty_box(path)
    for n in range(count):
        m = box.new_message(1)
        m['subject'] = 'Benchmark %d %s' % (n, rng.choice(WORDS))
        m['from'] = 'sender%d@example.test' % (n % 97)
        m['to'] = 'bench@example.test'
        m['date'] = mb.BASE_DATE_MS - n * 60000
        m['read'] = n % 2
        m['body'] = text(rng, rng.randrange(2048, 8193))
        if n % 3 == 0:
            m['html'] = '<html><body><p>%s</p></body></html>' % text(rng, rng.randrange(10240, 40961))
        if n % 20 == 0:
            data = rng.randbytes(rng.randrange(50 * 1024, 500 * 1024 + 1))
            m['attachments'] = [box.store_attachment('anlage-%d.bin' % n, 'application/octet-stream', data)]
    box.save(path)


def forget_anchor(path):
    box = mb.Mailbox.load(path)
    for folder in box.data['folders']:
        folder['anchor'] = ''
    box.save(path)


def main(argv):
    if len(argv) == 3 and argv[1] == 'slow':
        forget_anchor(argv[2])
        return 0
    if len(argv) in (3, 4):
        generate(argv[1], int(argv[2]), int(argv[3]) if len(argv) == 4 else 1)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
