#!/usr/bin/python3
"""Gateway simulator: the far end of the device's IP pipe, for tests.

Subcommands:
  serve    a TCP gateway on 127.0.0.1 that plays a scripted scenario
  frames   the frame codec on the command line (see frames.py)
  profiles profile requests read and profile replies built (see profiles.py)

serve prints one JSON line {"ready": true, "host": ..., "port": ...} when it
listens, logs what it receives to a journal file (journal.py), and stops by itself after its
time limit (or on SIGTERM). The scenario file format is described in
README.md beside this program.
"""

import argparse
import json
import os
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import frames  # noqa: E402
import gwsecurity  # noqa: E402
import hostile  # noqa: E402
import httpfront  # noqa: E402
import journal  # noqa: E402
import msglayer  # noqa: E402
import msgserver  # noqa: E402
import packets  # noqa: E402
import pipestates  # noqa: E402
import profiles  # noqa: E402
import provisioning  # noqa: E402
import roles  # noqa: E402
import securegateway  # noqa: E402
import syncserver  # noqa: E402

DEFAULT_TIME_LIMIT = 30.0
POLL_SECONDS = 0.05
# A device that takes none of the gateway's bytes for this long has gone.
SEND_SECONDS = 30.0
# What the device sends while the gateway is still writing is read on, up
# to this much, and handled before the gateway's next frame goes.
MAX_READ_AHEAD_BYTES = 64 * 1024 * 1024
# How long a stalled peer neither reads nor sends before it closes.
STALL_SECONDS = 2.0


class ReceiveLog:
    """What the simulator received, as a journal (journal.py): each event
    appended to the file as it happens, so a test may read it at any time
    and a long run pays for each event once."""

    def __init__(self, path):
        self.journal = journal.Journal(path, {"connections": []})
        self.lock = threading.Lock()
        self.connections = 0

    def new_connection(self):
        # The index is taken and its line written in one step, so that the
        # journal's connections stand in index order.
        with self.lock:
            index = self.connections
            self.connections += 1
            self.journal.append(["connections"], {"index": index, "frames": [], "errors": [],
                                                  "received_bytes": 0, "end": None})
        return ConnectionLog(self.journal, index)

    def http_error(self, text):
        self.journal.append(["http_errors"], text)

    def close(self):
        self.journal.close()


class ConnectionLog:
    """One connection's part of the log."""

    def __init__(self, journal, index):
        self.journal = journal
        self.at = ["connections", index]

    def received(self, count):
        self.journal.add(self.at, received_bytes=count)

    def frame(self, entry):
        self.journal.append(self.at + ["frames"], entry)

    def error(self, text):
        self.journal.append(self.at + ["errors"], text)

    def message(self, entry):
        self.journal.append(self.at + ["messages"], entry)

    def end(self, reason):
        self.journal.set(self.at, end=reason)

    # The message layer's sessions (msgserver.MessageLayer's session log).

    def sessions_begin(self):
        self.journal.set(self.at, sessions=[])

    def session_opened(self, entry):
        self.journal.append(self.at + ["sessions"], entry)

    def session_changed(self, index, changes):
        self.journal.set(self.at + ["sessions", index], **changes)


def leaf_json(value):
    entry = {"hex": value.hex().upper()}
    try:
        text = value.decode("ascii")
        if text.isprintable():
            entry["text"] = text
    except UnicodeDecodeError:
        pass
    return entry


def items_json(items):
    return [[name.decode("latin-1"), items_json(value) if isinstance(value, list) else leaf_json(value)]
            for name, value in items]


def json_items(spec):
    """Items of a scenario: [name, value] with a text, {"hex": ...}, a list
    of items (a container) or null (length 0)."""
    items = []
    for name, value in spec:
        if isinstance(value, list):
            value = json_items(value)
        elif isinstance(value, dict):
            value = bytes.fromhex(value["hex"])
        elif value is None:
            value = b""
        else:
            value = str(value).encode("utf-8")
        items.append((name.encode("latin-1"), value))
    return items


def frame_bytes(spec):
    """A frame of a scenario: a list of items, or {"raw": hex} for any bytes."""
    if isinstance(spec, dict) and "raw" in spec:
        return bytes.fromhex(spec["raw"])
    if pipestates.packet_frame(spec) is not None:
        return pipestates.packet_frame(spec)
    if isinstance(spec, dict):
        spec = spec["items"]
    return frames.encode_frame(json_items(spec))


def segments_of(data, split):
    if split == "bytes":
        return [data[i:i + 1] for i in range(len(data))]
    if isinstance(split, list):
        pieces, offset = [], 0
        for size in split:
            pieces.append(data[offset:offset + size])
            offset += size
        if offset < len(data):
            pieces.append(data[offset:])
        return [p for p in pieces if p]
    return [data]


def refused(spec):
    """A frame of a plain answer to a sign-on with the wrong password: its
    authentication packets refuse the primary credential and issue none."""
    packet = spec.get("packet") if isinstance(spec, dict) else None
    if not isinstance(packet, dict) or packet.get("kind") != "AUTH":
        return spec
    packet = {key: value for key, value in packet.items() if key not in ("error", "credentials")}
    return {"packet": dict(packet, type=packets.REFUSED_STATUS, description=packets.REFUSED_TEXT)}


def kind_of(items):
    return items[0][0].decode("latin-1") if items else ""


class Closed(Exception):
    pass


class Connection(threading.Thread):
    def __init__(self, server, sock, spec):
        super().__init__(daemon=True)
        self.server = server
        self.sock = sock
        self.script = spec.get("script", [])
        self.answers = [dict(a) for a in spec.get("answers", [])]
        self.log = server.log.new_connection()
        self.buffer = bytearray()
        self.received = 0
        self.silent = False
        # Whole frames of the device are being handled (take_frames runs).
        self.taking = False
        self.state = pipestates.ProtocolState()
        self.session = securegateway.SecureSession()
        self.messages = None
        self.layer_taken = False
        self.reset = False
        self.last_auth = None
        # The credential definition of the last connect answer sent: which
        # part of a sign-on holds the password.
        self.definition = None
        self.last_message = time.monotonic()
        self.broken = None
        if "message_layer" in spec:
            try:
                self.log.sessions_begin()
                self.messages = msgserver.MessageLayer(
                    spec["message_layer"], self.session, self.log.message, shared=server.shared,
                    sessions=self.log, errors=self.log_error)
            except Exception as error:  # a broken scenario ends only its connection
                self.broken = error

    # Receiving

    def poll(self, seconds):
        """Reads for up to seconds, handling each whole frame that arrives."""
        end = time.monotonic() + seconds
        while True:
            if self.server.stopping.is_set():
                raise Closed("time limit")
            left = end - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(min(left, POLL_SECONDS))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                self.tick()
                # What came while the tick's messages went out.
                self.take_frames()
                continue
            except OSError:
                raise Closed("connection error")
            if not data:
                raise Closed("peer closed")
            self.buffer += data
            self.log.received(len(data))
            self.take_frames()

    def take_frames(self):
        self.taking = True
        try:
            self.take_whole_frames()
        finally:
            self.taking = False

    def take_whole_frames(self):
        while self.buffer:
            try:
                size = frames.frame_size(self.buffer)
                if size is None or size > len(self.buffer):
                    return
                frame = bytes(self.buffer[:size])
                items = frames.decode_frame(frame)
            except frames.FrameError as error:
                self.log.error(str(error))
                raise Closed("malformed input")
            del self.buffer[:size]
            self.received += 1
            entry = {"items": items_json(items), "render": frames.render(items), "hex": frame.hex().upper(),
                     "state": self.state.name}
            self.log.frame(entry)
            if self.silent:
                continue
            if self.messages is not None and kind_of(items) == "MSG" and self.state.name == "authenticated":
                self.message(items)
            else:
                self.answer(items, frame)

    def log_error(self, text):
        self.log.error("message layer: %s" % text)

    def message(self, items):
        self.last_message = time.monotonic()
        with self.messages.lock:
            if self.messages.owner is not self:
                return  # the device went on over a newer connection
            try:
                out = self.messages.receive(items[0][1])
            except (msgserver.MessageError, gwsecurity.SecurityError, ValueError, zlib.error) as error:
                self.log_error(str(error))
                return
        self.send_messages(out)

    def tick(self):
        """The message layer's own work (starts, pushes) once authenticated."""
        if self.messages is None or self.silent or self.state.name != "authenticated":
            return
        with self.messages.lock:
            if self.messages.owner is not self:
                return
            out = self.messages.tick(time.monotonic() - self.last_message)
        self.send_messages(out)

    def signed_on(self):
        """Once the device is authenticated: after a partial reconnect the
        message layer of its last connection goes on here (unless it
        forgets), and sends again what the device has not acknowledged."""
        if self.messages is None or self.layer_taken or self.state.name != "authenticated":
            return
        self.layer_taken = True
        if self.session.pipe_key is not None:
            partial = self.session.partial
        else:
            items = self.last_auth or []
            inner = items[0][1] if items and isinstance(items[0][1], list) else []
            partial = any(name == b"RCN" for name, _ in inner)
        self.messages, out = self.server.take_message_layer(self, partial)
        self.send_messages(out)

    def send_messages(self, out):
        for index, frame in enumerate(out):
            # What the device sent while a burst of the gateway's goes out is
            # handled between its frames: an answer is acknowledged as it
            # comes, however long the device takes over the rest.
            if index and not self.taking:
                self.take_frames()
            if frame is None:
                raise Closed("closed by the scenario")
            if isinstance(frame, msgserver.Cut):
                self.cut(frame.how)
            self.send_all(frame)

    def send_all(self, data):
        """Writes the bytes as the device takes them. A gateway reads while
        it writes: what the device sends meanwhile is kept in the buffer
        (and handled before the next frame goes), so that a burst of the
        gateway's never waits on a device that waits on it. The deadline
        moves on with every byte the device takes: a device that reads
        slowly (on a loaded machine) keeps its connection, one that stopped
        reading loses it."""
        view = memoryview(data)
        end = time.monotonic() + SEND_SECONDS
        try:
            while view:
                if self.server.stopping.is_set():
                    raise Closed("time limit")
                left = end - time.monotonic()
                if left <= 0:
                    raise Closed("connection error")
                reading = [self.sock] if len(self.buffer) < MAX_READ_AHEAD_BYTES else []
                readable, writable, _ = select.select(reading, [self.sock], [], min(left, POLL_SECONDS))
                if readable:
                    self.sock.settimeout(0)
                    try:
                        received = self.sock.recv(65536)
                    except BlockingIOError:
                        received = None
                    if received == b"":
                        raise Closed("peer closed")
                    if received:
                        self.buffer += received
                        self.log.received(len(received))
                if writable:
                    self.sock.settimeout(0)
                    try:
                        sent = self.sock.send(view)
                    except BlockingIOError:
                        sent = 0
                    if sent:
                        view = view[sent:]
                        end = time.monotonic() + SEND_SECONDS
            # The scenario's own steps write with a blocking send.
            self.sock.settimeout(SEND_SECONDS)
        except OSError:
            raise Closed("connection error")

    def cut(self, how):
        """The connection goes down as a lost link takes it: a reset, or a
        peer that stops reading and, a while later, closes."""
        if how == "reset":
            self.reset = True
            raise Closed("cut: reset")
        end = time.monotonic() + STALL_SECONDS
        while time.monotonic() < end and not self.server.stopping.is_set():
            time.sleep(POLL_SECONDS)
        raise Closed("cut: stall")

    def answer(self, items, frame):
        kind = kind_of(items)
        before = self.state.name
        if kind == "AUTH":
            self.last_auth = items
        for entry in self.answers:
            if entry.get("when", "*") not in ("*", kind) or not self.state.serves(entry):
                continue
            echo = pipestates.echo_frame(entry, items) if entry.get("echo") else None
            if entry.get("echo") and echo is None:
                continue
            if entry.get("times") is not None:
                if entry["times"] <= 0:
                    continue
                entry["times"] -= 1
            if echo is not None:
                entry = dict(entry, send=[{"raw": echo.hex()}] + entry.get("send", []))
            password = entry.get("password")
            if "secure" in entry:
                secure = entry["secure"]
                if password is not None:
                    secure = dict(secure, password=password)
                try:
                    reply = securegateway.answer(self.session, secure, frame, self.definition)
                except securegateway.NoKeys as error:
                    raise Closed(str(error))
                # Whatever the entry sends itself follows the keyed answer,
                # which moves the protocol state by what it said, a refusal
                # included.
                entry = dict(entry, send=[{"raw": reply.frame.hex()}] + entry.get("send", []))
                self.state.sent({"packet": reply.packet})
            elif kind == "AUTH" and packets.refuses_password(password, self.definition,
                                                             packets.device_auth_items(frame) or []):
                entry = dict(entry, send=[refused(spec) for spec in entry.get("send", [])])
            self.send(entry)
            if before != "authenticated":
                self.signed_on()
            return

    # Sending

    def send(self, step):
        if step.get("delay"):
            time.sleep(step["delay"])
        before = self.state.name
        pieces = [frame_bytes(spec) for spec in step.get("send", [])]
        data = b"".join(pieces)
        for spec, piece in zip(step.get("send", []), pieces):
            self.state.sent(spec)
            definition = packets.connect_definition(piece)
            if definition is not None:
                self.definition = definition
        truncate = step.get("truncate")
        if truncate == "half":
            data = data[:len(data) // 2]
        elif truncate is not None:
            data = data[:truncate]
        pause = step.get("pause", 0)
        for i, segment in enumerate(segments_of(data, step.get("split", "whole"))):
            if i and pause:
                time.sleep(pause)
            try:
                self.sock.sendall(segment)
            except OSError:
                raise Closed("connection error")
        if before != "authenticated":
            self.signed_on()
        then = step.get("then")
        if then == "close":
            raise Closed("closed by the scenario")
        if then == "silence":
            self.silent = True

    # Script

    def step(self, step):
        if "send" in step:
            self.send(step)
        elif "expect" in step:
            while self.received < step["expect"]:
                self.poll(POLL_SECONDS)
        elif "sleep" in step:
            self.poll(step["sleep"])
        elif step.get("close"):
            raise Closed("closed by the scenario")
        elif step.get("silence"):
            self.silent = True
        else:
            raise ValueError("unknown scenario step %r" % (step,))

    def run(self):
        reason = "time limit"
        try:
            if self.broken is not None:
                raise self.broken
            for step in self.script:
                self.step(step)
            while True:
                self.poll(3600)
        except Closed as closed:
            reason = str(closed)
        except Exception as error:  # a broken scenario ends only its connection
            reason = "scenario error: %s" % error
        self.log.end(reason)
        if self.reset:
            # Closed with nothing to linger: the peer gets a reset.
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            self.sock.close()
            return
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class PipeFront(httpfront.Front):
    """The two-channel HTTP front in front of the scenario: the chunks of
    each (channel, connection) pair feed one scenario connection through a
    socket pair, and what that connection sends goes out on the pair's
    receive channel."""

    def __init__(self, server, pages):
        super().__init__(argparse.Namespace(replies=None, receive_length=None, log=None, **pages))
        self.server = server
        self.bridges = {}

    def chunk_received(self, key, data):
        session = self.session(key)
        with self.lock:
            bridge = self.bridges.get(key)
            if bridge is None:
                # A new connection of a channel means the device left its
                # older ones: they end as a closed TCP connection would.
                for old in [k for k in self.bridges if k[0] == key[0]]:
                    try:
                        self.bridges.pop(old).shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                ours, theirs = socket.socketpair()
                bridge = self.bridges[key] = ours
                self.server.start_connection(theirs)
                threading.Thread(target=self.pump, args=(ours, session), daemon=True).start()
        try:
            bridge.sendall(data)
        except OSError:
            pass  # the connection has ended; its receive channel says so

    def pump(self, sock, session):
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                session.outgoing.put(None)
                return
            session.outgoing.put(data)


class Server:
    def __init__(self, scenario, log_path, time_limit, http=None, tls_dir=None, port=0):
        self.scenario = scenario
        self.port = port
        self.log = ReceiveLog(log_path)
        self.time_limit = time_limit
        self.stopping = threading.Event()
        self.connections = []
        self.shared = roles.Shared()
        # The message layer of the connection signed on last.
        self.layer = None
        self.layer_lock = threading.Lock()
        self.front = PipeFront(self, http) if http is not None else None
        self.tls = None
        if tls_dir is not None:
            provisioning.make_certificates(tls_dir)
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "key.pem"))
            self.ca = os.path.join(tls_dir, "ca.der")

    def start_connection(self, sock):
        connection = Connection(self, sock, self.connection_spec(len(self.connections)))
        self.connections.append(connection)
        connection.start()

    def serve_http(self, sock, deadline):
        if self.tls is not None and hostile.stalls_tls(self.scenario):
            self.log.http_error("TLS: handshake left unanswered")
            hostile.hold_silent(sock, deadline)
            self.log.http_error("TLS: unanswered connection ended")
            return
        if self.tls is not None:
            try:
                sock.settimeout(10)
                sock = self.tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
            except (OSError, ssl.SSLError) as error:
                self.log.http_error("TLS: %s" % error)
                sock.close()
                return
        httpfront.serve_connection(self.front, sock, deadline)

    def take_message_layer(self, connection, partial):
        """The message layer a newly authenticated connection serves, and
        the frames to send on it first."""
        with self.layer_lock:
            layer, previous = connection.messages, self.layer
            out = []
            if (partial and previous is not None and previous is not layer and previous.keeps_state()
                    and previous.spec is layer.spec):
                with previous.lock:
                    previous.adopt(connection.session, connection.log.message, sessions=connection.log,
                                   errors=connection.log_error)
                    previous.owner = connection
                    out = previous.resend()
                layer = previous
            else:
                layer.owner = connection
            self.layer = layer
            return layer, out

    def connection_spec(self, index):
        specs = self.scenario.get("connections")
        if not specs:
            return self.scenario
        return specs[min(index, len(specs) - 1)]

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(8)
        listener.settimeout(POLL_SECONDS)
        ready = {"ready": True, "host": "127.0.0.1", "port": listener.getsockname()[1]}
        if self.tls is not None:
            ready["ca"] = self.ca
        print(json.dumps(ready), flush=True)
        deadline = time.monotonic() + self.time_limit
        while not self.stopping.is_set() and time.monotonic() < deadline:
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.front is not None:
                threading.Thread(target=self.serve_http, args=(sock, deadline), daemon=True).start()
            else:
                self.start_connection(sock)
        self.stopping.set()
        listener.close()
        for connection in self.connections:
            connection.join(2)
        self.log.close()
        return 0


def add_serve_arguments(parser):
    parser.add_argument("--scenario", help="scenario JSON file (default: listen and log only)")
    parser.add_argument("--log", help="JSON file of what was received")
    parser.add_argument("--time-limit", type=float, help="seconds before it stops by itself (default 30)")
    parser.add_argument("--http", action="store_true", help="the device comes over the two-channel HTTP front")
    parser.add_argument("--tls-dir", help="with --http: HTTPS, with a test authority made in this directory")
    parser.add_argument("--transmit-page", default="PipeTransmit.html")
    parser.add_argument("--receive-page", default="PipeReceive.html")
    parser.add_argument("--hostile", help="MODE[:VALUE]: the scenario played by a misbehaving gateway (hostile.py)")
    parser.add_argument("--password", help="the account's password: a sign-on with another one is refused")
    parser.add_argument("--port", type=int, default=0,
                        help="the port of 127.0.0.1 to listen on (default: one the system chooses)")


def run_serve(args, stdin, stdout):
    scenario = {}
    if args.scenario:
        with open(args.scenario) as source:
            scenario = json.load(source)
    if args.password is not None:
        for spec in [scenario] + scenario.get("connections", []):
            for entry in spec.get("answers", []):
                entry["password"] = args.password
    plain = scenario
    if args.hostile:
        try:
            scenario = hostile.apply(scenario, args.hostile)
        except (hostile.HostileError, ValueError) as error:
            sys.stderr.write("serve: %s\n" % error)
            return 2
    time_limit = args.time_limit
    if time_limit is None:
        time_limit = scenario.get("time_limit", DEFAULT_TIME_LIMIT)
    if args.tls_dir and not args.http:
        sys.stderr.write("serve: --tls-dir needs --http\n")
        return 2
    pages = {"transmit_page": args.transmit_page, "receive_page": args.receive_page}
    server = Server(scenario, args.log, time_limit, pages if args.http else None, args.tls_dir, args.port)
    signal.signal(signal.SIGTERM, lambda *_: server.stopping.set())
    if args.hostile:
        # A test that has seen the device through the hostile mode asks for a
        # gateway that behaves: connections from then on play the plain
        # scenario; one already open keeps misbehaving until it ends.
        signal.signal(signal.SIGUSR1, lambda *_: setattr(server, "scenario", plain))
    return server.run()


# Each subcommand: name, argument set-up, runner (args, stdin, stdout).
SUBCOMMANDS = [
    ("serve", add_serve_arguments, run_serve),
    ("frames", frames.add_arguments, frames.run),
    ("http", httpfront.add_arguments, httpfront.run),
    ("packets", packets.add_arguments, packets.run),
    ("syncserver", syncserver.add_arguments, syncserver.run),
    ("profiles", profiles.add_arguments, profiles.run),
    ("msglayer", msglayer.add_arguments, msglayer.run),
    ("provisioning", provisioning.add_arguments, provisioning.run),
]


def main(argv):
    parser = argparse.ArgumentParser(prog="gatewaysim")
    sub = parser.add_subparsers(dest="command", required=True)
    runners = {}
    for name, add_arguments, runner in SUBCOMMANDS:
        add_arguments(sub.add_parser(name))
        runners[name] = runner
    args = parser.parse_args(argv)
    return runners[args.command](args, sys.stdin, sys.stdout)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
