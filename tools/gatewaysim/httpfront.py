"""The gateway's two-channel HTTP front.

The device reaches the gateway over two HTTP/1.0 channels named by the
request headers "X-ChannelID" and "X-ConnectionID":

  transmit  a long request for the transmit page whose body carries the
            device's bytes
  receive   requests for the receive page whose response bodies carry the
            gateway's bytes (at most "X-Return-Content-Length" bytes each)

A None put on a pair's outgoing queue ends the receive channel that takes
it (the gateway closed that device connection). Both bodies hold chunks: "<", the byte count in decimal, ">", the bytes;
filler bytes "f" may stand between chunks. Any other path (the health check)
is answered 200 with a short body.

The front keeps each connection for the next request, so every answer says
"Connection: keep-alive": an HTTP/1.0 answer without it ends its connection.

What the front answers: in echo mode every chunk received on a transmit
channel goes back on the receive channel of the same pair; with --replies,
the n-th chunk received is answered with the n-th reply (hex; "" answers
nothing). A receive response either streams chunks as they come, with the
requested length as its Content-length (default), or, with
--receive-length N, is exactly N bytes: the chunks waiting (split to fit),
then filler.
"""

import json
import os
import queue
import socket
import threading
import time

LIMIT = 2147483647
MAX_HEADER = 16384
# The status line and the field every answer starts with.
OK_HEAD = b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n"
MAX_DIGITS = 10
HOLD_SECONDS = 0.5


class Session:
    """The gateway's side of one (channel, connection) pair."""

    def __init__(self):
        self.outgoing = queue.Queue()
        self.received = []


class Front:
    def __init__(self, args):
        self.args = args
        self.replies = None
        if args.replies:
            with open(args.replies) as f:
                self.replies = [bytes.fromhex(r) for r in json.load(f)]
        self.lock = threading.Lock()
        self.sessions = {}
        self.log = {"received": {}, "errors": [], "requests": []}

    def session(self, key):
        with self.lock:
            if key not in self.sessions:
                self.sessions[key] = Session()
                self.log["received"]["/".join(key)] = []
            return self.sessions[key]

    def record(self, change):
        with self.lock:
            change(self.log)
            if self.args.log:
                with open(self.args.log + ".tmp", "w") as out:
                    json.dump(self.log, out, indent=1)
                os.replace(self.args.log + ".tmp", self.args.log)

    def chunk_received(self, key, data):
        session = self.session(key)
        self.record(lambda log: log["received"]["/".join(key)].append(data.hex()))
        if self.replies is None:
            session.outgoing.put(data)
            return
        index = len(session.received)
        session.received.append(data)
        if index < len(self.replies) and self.replies[index]:
            session.outgoing.put(self.replies[index])


class Reader:
    """Buffered reads from a socket, with a bound on header lines."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def line(self):
        while b"\r\n" not in self.buffer:
            if len(self.buffer) > MAX_HEADER:
                raise ValueError("header line too long")
            self.fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def take(self, count):
        while len(self.buffer) < count:
            self.fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data


def read_request(reader):
    request = reader.line()
    headers = {}
    while True:
        line = reader.line()
        if not line:
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
        if len(headers) > 100:
            raise ValueError("too many headers")
    parts = request.split()
    if len(parts) < 2:
        raise ValueError("bad request line %r" % request)
    return parts[0], parts[1], headers


def content_length(headers, name="content-length"):
    text = headers.get(name, "0")
    if not text.isdigit() or len(text) > MAX_DIGITS or int(text) > LIMIT:
        raise ValueError("bad %s %r" % (name, text))
    return int(text)


def frame(data):
    return b"<%d>" % len(data) + data


def fit(data, room):
    """The longest prefix of data whose chunk fits in room bytes, as
    (chunk, rest); no chunk when not even one byte fits."""
    count = min(len(data), room)
    while count > 0 and len(b"<%d>" % count) + count > room:
        count -= 1
    if count == 0:
        return b"", data
    return frame(data[:count]), data[count:]


def handle_transmit(front, reader, sock, key, length):
    """Reads the chunks of one transmit body; answers once it is complete."""
    left = length

    def take(count):
        nonlocal left
        if count > left:
            raise ValueError("chunk beyond the transmit body")
        left -= count
        return reader.take(count)

    while left > 0:
        byte = take(1)
        if byte == b"f":
            continue
        if byte != b"<":
            raise ValueError("byte %r where a chunk header is due" % byte)
        digits = b""
        while True:
            byte = take(1)
            if byte == b">":
                break
            if not byte.isdigit() or len(digits) >= MAX_DIGITS:
                raise ValueError("bad chunk header <%s%s" % (digits.decode("latin-1"), byte.decode("latin-1")))
            digits += byte
        if not digits:
            raise ValueError("empty chunk header")
        front.chunk_received(key, take(int(digits)))
    sock.sendall(OK_HEAD + b"Content-Length: 0\r\n\r\n")


def handle_receive(front, sock, key, limit, deadline):
    session = front.session(key)
    size = front.args.receive_length
    if size is None:
        # Streams chunks as they come, within the announced length.
        size = limit
        sock.sendall(OK_HEAD + b"Content-Length: %d\r\n\r\n" % size)
        while time.monotonic() < deadline:
            try:
                data = session.outgoing.get(timeout=0.05)
            except queue.Empty:
                continue
            if data is None:
                raise EOFError  # the gateway closed the device's connection
            chunk = frame(data)
            if len(chunk) > size:
                raise ValueError("receive body used up")
            sock.sendall(chunk)
            size -= len(chunk)
        return
    size = min(size, limit)
    body = b""
    pending = b""
    wait_until = time.monotonic() + HOLD_SECONDS
    while len(body) < size:
        if not pending:
            try:
                pending = session.outgoing.get(timeout=max(0.0, wait_until - time.monotonic()))
            except queue.Empty:
                break
            if pending is None:
                raise EOFError  # the gateway closed the device's connection
        chunk, pending = fit(pending, size - len(body))
        if not chunk:
            break
        body += chunk
    if pending:
        # What did not fit waits for the next receive request.
        rest = [pending]
        while not session.outgoing.empty():
            rest.append(session.outgoing.get())
        for item in rest:
            session.outgoing.put(item)
    body += b"f" * (size - len(body))
    sock.sendall(OK_HEAD + b"Content-Length: %d\r\n\r\n" % size + body)


def serve_connection(front, sock, deadline):
    reader = Reader(sock)
    try:
        while True:
            method, path, headers = read_request(reader)
            page = path.rsplit("/", 1)[-1]
            key = (headers.get("x-channelid", ""), headers.get("x-connectionid", ""))
            front.record(lambda log: log["requests"].append([method, path, "/".join(key)]))
            if page == front.args.transmit_page:
                handle_transmit(front, reader, sock, key, content_length(headers))
            elif page == front.args.receive_page:
                reader.take(content_length(headers))
                limit = content_length(headers, "x-return-content-length")
                handle_receive(front, sock, key, limit, deadline)
            else:
                reader.take(content_length(headers))
                sock.sendall(OK_HEAD + b"Content-Length: 2\r\n\r\nOK")
    except (EOFError, OSError):
        pass
    except ValueError as error:
        front.record(lambda log: log["errors"].append(str(error)))
    finally:
        sock.close()


def add_arguments(parser):
    parser.add_argument("--replies", help="JSON list of hex replies, the n-th for the n-th chunk")
    parser.add_argument("--receive-length", type=int, default=None,
                        help="answer each receive request with exactly this many body bytes")
    parser.add_argument("--transmit-page", default="PipeTransmit.html")
    parser.add_argument("--receive-page", default="PipeReceive.html")
    parser.add_argument("--log", help="JSON of the chunks received and the requests")
    parser.add_argument("--time-limit", type=float, default=30.0)


def run(args, stdin, stdout):
    front = Front(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.05)
    stdout.write(json.dumps({"ready": True, "host": "127.0.0.1", "port": listener.getsockname()[1]}) + "\n")
    stdout.flush()
    deadline = time.monotonic() + args.time_limit
    while time.monotonic() < deadline:
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        sock.settimeout(None)
        threading.Thread(target=serve_connection, args=(front, sock, deadline), daemon=True).start()
    listener.close()
    return 0
