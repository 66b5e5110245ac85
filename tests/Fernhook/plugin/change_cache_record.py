"""The stored record of a change cache, read and written with struct alone.

read PATH          prints the record as one line of JSON; "touched" is null
                   when the record ends after the updated entries
write PATH JSON    writes a record from such JSON ("touched": null leaves the
                   touched count out)

Integers are 32-bit big-endian, strings a 16-bit big-endian length and the
bytes; the record starts with the store's format byte 6.
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("record ends early")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def int32(self):
        return struct.unpack(">i", self.take(4))[0]

    def string(self):
        (length,) = struct.unpack(">H", self.take(2))
        return self.take(length).decode("utf-8")

    def count(self):
        n = self.int32()
        if n < 0:
            raise ValueError("negative count")
        return n


def read(path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    if r.take(1) != b"\x06":
        raise ValueError("format byte")
    record = {}
    record["inserted"] = [r.string() for _ in range(r.count())]
    record["deleted"] = [r.string() for _ in range(r.count())]
    record["updated"] = [[r.int32(), r.string()] for _ in range(r.count())]
    record["touched"] = None
    if r.pos < len(r.data):
        record["touched"] = [r.string() for _ in range(r.count())]
    if r.pos != len(r.data):
        raise ValueError("bytes after the record")
    print(json.dumps(record, separators=(",", ":")))


def string(text):
    raw = text.encode("utf-8")
    return struct.pack(">H", len(raw)) + raw


def write(path, spec):
    record = json.loads(spec)
    out = b"\x06"
    for name in ("inserted", "deleted"):
        out += struct.pack(">i", len(record[name])) + b"".join(string(k) for k in record[name])
    out += struct.pack(">i", len(record["updated"]))
    for field, key in record["updated"]:
        out += struct.pack(">i", field) + string(key)
    if record.get("touched") is not None:
        out += struct.pack(">i", len(record["touched"])) + b"".join(string(k) for k in record["touched"])
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3])
