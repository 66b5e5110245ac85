#!/usr/bin/python3
"""A JSON document written as the journal of its changes: one JSON line per
change, appended and flushed as it happens, so that a reader may look at any
time and a long run pays for each change once (rewriting the whole document
after every event made long runs quadratic).

Lines, in order:

    {"at": [], "set": {...}}                       the starting document
    {"at": ["connections"], "append": {...}}       a list item appended
    {"at": ["connections", 0], "set": {"end": "peer closed"}}
    {"at": ["connections", 0], "add": {"received_bytes": 48}}
    {"at": ["notes"], "extend": ["...", "..."]}

`at` names the object changed: keys of objects, indices of lists. A list
appended or extended that does not exist yet is made. load() replays the
lines into the document; a last line still being written is left out.

    journal.py FILE      prints the document as one JSON text
"""

import json
import sys
import threading


class Journal:
    def __init__(self, path, document):
        self.path = path
        self.lock = threading.Lock()
        self.out = open(path, "w", encoding="utf-8") if path else None
        self._write([], "set", document)

    def _write(self, at, op, value):
        if self.out is None:
            return
        line = json.dumps({"at": at, op: value}) + "\n"
        with self.lock:
            if self.out.closed:
                return
            self.out.write(line)
            self.out.flush()

    def set(self, at, **fields):
        self._write(at, "set", fields)

    def append(self, at, value):
        self._write(at, "append", value)

    def extend(self, at, values):
        if values:
            self._write(at, "extend", list(values))

    def add(self, at, **counts):
        self._write(at, "add", counts)

    def close(self):
        if self.out is not None:
            with self.lock:
                self.out.close()


def _target(document, at):
    for key in at:
        document = document[key]
    return document


def apply(document, change):
    """One journal line (parsed) applied to the document."""
    at = change["at"]
    if "set" in change:
        _target(document, at).update(change["set"])
    elif "add" in change:
        target = _target(document, at)
        for key, count in change["add"].items():
            target[key] = target.get(key, 0) + count
    elif "append" in change or "extend" in change:
        parent = _target(document, at[:-1])
        values = [change["append"]] if "append" in change else change["extend"]
        if isinstance(parent, dict):
            parent.setdefault(at[-1], []).extend(values)
        else:
            parent[at[-1]].extend(values)
    else:
        raise ValueError("unknown journal line %r" % (change,))


def fold(text):
    """The document the journal text describes ({} for no text)."""
    document = {}
    lines = text.split("\n")
    # Text after the last line feed is a line still being written.
    for line in lines[:-1]:
        if line:
            apply(document, json.loads(line))
    return document


def load(path):
    """The document of a journal file; {} while the file is missing."""
    try:
        with open(path, encoding="utf-8") as source:
            return fold(source.read())
    except FileNotFoundError:
        return {}


def main(argv):
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    json.dump(load(argv[0]), sys.stdout, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
