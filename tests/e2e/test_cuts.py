#!/usr/bin/python3
"""corvaned behind a middlebox that treats the gateway connection as real
networks do: it ends the channel that carries the gateway's bytes (a TLS
close_notify between frames or inside one, a bare TCP close, a close_notify
and then silence), answers the HTTP front's requests with a lying chunk
size and endless bytes, drips and stalls the answer to the health-check
probe, closes the connection some time after that answer, or refuses the
transmit request with a redirection or an unavailable service.

After a cut the daemon connects again under its back-off and the mailbox
arrives whole, each message once; a lying answer is dropped and the next
attempt follows the back-off, the daemon alive; while the probe's answer
drips or stalls the bus is answered and a stop signal is obeyed; after an
answer that does not keep its connection the request goes over a new
connection, and a close that comes later is taken once, the daemon idle
again; a refused transmit request is named and tried again.

Run one case: test_cuts.py CutTest.test_https_midframe (CORVANED_EXE names
the daemon; E2E_KEEP=1 keeps the roots). Each case prints how long the mail
took from the cut. Waits are deadlines that only a hang misses; whether a
bus call was answered while the probe's answer was still open is read from
the middlebox, not from a clock."""

import os
import re
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402
import test_retries  # noqa: E402
from test_hostile import syscalls_made  # noqa: E402

TRANSPORTS = ("tcp", "http", "https")
# Where the channel that carries the gateway's bytes ends and how:
#   boundary  between frames: close_notify (TLS), then the TCP connection
#             closes
#   midframe  inside a frame (half of the gateway's next write): the same
#   notify    between frames: close_notify alone (a half-close without
#             TLS); the TCP connection closes once the device closes it
#   bare      between frames: the TCP connection closes without
#             close_notify (a reset without TLS)
#   silence   between frames: close_notify (a half-close without TLS), then
#             the middlebox neither reads nor closes
CUTS = ("boundary", "midframe", "notify", "bare", "silence")
RECEIVE_PAGE = b"PipeReceive.html"
# A connection attempt after the cut beyond the back-off's few: the first
# retry, one the failed attempt asks for, and spares.
MAX_ATTEMPTS_AFTER_CUT = 4
POLL = 0.05
# The probe answer dripped: one byte of an endless header this often.
DRIP_SECONDS = 2
# A sync cut short waits this long for its lost answer before the next may
# run (the daemon's test-only setting).
ANSWER_WAIT = {"CORVANED_TEST_ANSWER_WAIT_SECONDS": "5"}
# A lying answer is dropped and the next attempt waits for the back-off:
# a minute, then two.
LIE_ROUND_SECONDS = 2 * rig.OUTCOME_SECONDS
# The pipe's work ended in a read time-out: a wait for an answer, or a unit
# (a frame, a response head, a probe answer) not whole within its deadline.
READ_TIME_OUTS = ("IPPipe::Work:Error=0x00001C0E", "IPPipe::Work:Error=0x0000011C")
# The daemon's log line once its loop has taken a stop signal.
STOP_TAKEN = "Stop signal received, quitting"
LYING_HEAD = b"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n"
# The answers of a front that answers the health-check probe itself: HTTP/1.0
# without the keep-alive option (the front ends the connection after it),
# with it (the front keeps the connection for the next request), or saying
# close.
PROBE_ANSWERS = {
    "bare": b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK",
    "keepalive": b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nOK",
    "close": b"HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK",
}
# When the closing front closes the probe's connection: with its answer (in
# the same segment), or that long after it; a connection it keeps, that long
# after it was left idle.
CLOSE_DELAYS = {"with_answer": 0.0, "50ms": 0.05, "1s": 1.0, "10s": 10.0}
# The closing front's cases: each answer with each delay, and the answer
# that says close with its close.
CLOSING_CASES = [(answer, delay) for answer in ("bare", "keepalive") for delay in CLOSE_DELAYS] + \
    [("close", "with_answer")]
# A transmit request the refusing front answers while it refuses, and the
# failure the daemon names for it.
REFUSALS = {
    "302": (b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n",
            "SOCKET_REDIRECTUNHANDLED"),
    "503": (b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", "SERVER_HTTPERROR"),
}
# The daemon idle behind a front that closed its connections, or that
# refuses it: under this many system calls over the window. A loop kept
# busy by a socket at its end makes tens of thousands in a few seconds even
# when a loaded machine gives it little of a core; an idle daemon makes a
# few at each turn of its timers, and a connection made anew within the
# window a few hundred.
IDLE_CALLS = 10000
IDLE_WINDOW = 15.0


class Channel:
    """One connection of the device through the middlebox."""

    def __init__(self, device, tls):
        self.device = device
        self.upstream = None
        self.tls = tls
        self.kind = None
        self.opened = time.monotonic()
        self.closed = None  # when the device ended it
        self.ending = None  # the cut the middlebox made, once made
        self.buffer = b""
        self.head = b""  # of the last request the middlebox took
        self.reused = False  # a request came after an answer that ended the connection
        self.kept = False  # the front answered its probe with keep-alive
        self.half_close_at = None  # when the front closes its writing half
        self.half_closed = False


def kind_of(request_line):
    if RECEIVE_PAGE in request_line:
        return "receive"
    return "probe" if request_line.startswith(b"GET ") else "transmit"


def raw_of(sock):
    """A plain socket over the same connection (below any TLS)."""
    return socket.socket(socket.AF_INET, socket.SOCK_STREAM, fileno=os.dup(sock.fileno()))


class Middlebox:
    """Listens on 127.0.0.1 for the device. In forward mode each connection
    goes on to the gateway simulator (TLS again towards it for HTTPS) and the
    test may cut the channel that carries the gateway's bytes; in the other
    modes the middlebox answers the HTTP front's requests itself:
      lie          every request: a lying chunk size, then endless bytes
      lie_receive  the probe answered well, the transmit body taken, receive
                   requests answered with the lying chunk size
      drip         the probe's answer: a status line, then a header one byte
                   every DRIP_SECONDS, never ending
      stall        the probe's answer: a status line, then silence
      closing      the probe answered with one of PROBE_ANSWERS and its
                   connection closed after a delay (closing_front); every
                   other request forwarded
      refuse       the probe answered with keep-alive; a transmit request
                   answered with a refusal while refusing is set, every
                   other request forwarded (refusing_front)"""

    def __init__(self, the_rig, mode, target=None, front=None):
        self.rig = the_rig
        self.mode = mode
        self.target = target
        # closing: (answer, delay); refuse: the refusal's status.
        self.front = front
        self.front_closed = None  # when the closing front closed a writing half
        self.refusing = threading.Event()
        self.refused = []  # when the refusing front refused
        self.lock = threading.Lock()
        self.channels = []
        self.stopping = threading.Event()
        self.cut_command = None
        self.cut_done = None
        self.cut_ending = None
        self.server_tls = None
        self.client_tls = None
        if the_rig.transport == "https":
            certs = the_rig.path("sim/certs")
            self.server_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.server_tls.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "key.pem"))
            self.client_tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            self.client_tls.check_hostname = False
            self.client_tls.verify_mode = ssl.CERT_NONE
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(POLL)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def stop(self):
        self.stopping.set()

    # What happened

    def of_kind(self, *kinds):
        with self.lock:
            return [c for c in self.channels if c.kind in kinds]

    def attempts(self, since=0.0):
        """Connection attempts the device began after a moment: its pipe
        connection over TCP, its probe over HTTP."""
        return len([c for c in self.of_kind("pipe", "probe", "transmit") if c.opened > since])

    def answer_open(self):
        """A probe answer the middlebox is giving that the device has not
        ended."""
        return any(c.closed is None for c in self.of_kind("probe"))

    # Cuts

    def cut(self, ending):
        """Ends the current channel of the gateway's bytes between frames."""
        self.cut_command = ending
        return self.wait_cut()

    def cut_midframe(self):
        """Ends it inside the gateway's next write."""
        self.cut_command = "midframe"

    def wait_cut(self, seconds=rig.OUTCOME_SECONDS):
        return rig.Rig.wait_for(lambda: self.cut_done is not None, seconds)

    # Connections

    def accept(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            threading.Thread(target=self.serve, args=(sock,), daemon=True).start()
        self.listener.close()

    def serve(self, sock):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server_tls is not None:
            try:
                sock.settimeout(rig.OUTCOME_SECONDS)
                sock = self.server_tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
            except (OSError, ssl.SSLError):
                sock.close()
                return
        channel = Channel(sock, self.server_tls is not None)
        with self.lock:
            self.channels.append(channel)
        try:
            if self.mode == "forward":
                self.forward(channel)
            elif self.mode == "closing":
                self.closing_front(channel)
            elif self.mode == "refuse":
                self.refusing_front(channel)
            else:
                self.answer(channel)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            if channel.closed is None:
                channel.closed = time.monotonic()
            if channel.ending not in ("silence",):
                for s in (channel.device, channel.upstream):
                    try:
                        if s is not None:
                            s.close()
                    except OSError:
                        pass

    @staticmethod
    def readable(sock, seconds):
        if isinstance(sock, ssl.SSLSocket) and sock.pending() > 0:
            return True
        return bool(select.select([sock], [], [], seconds)[0])

    @staticmethod
    def receive(sock):
        """What a readable socket holds, or None for nothing yet: over TLS 1.3
        the gateway's session tickets make the socket readable without any
        data, and a read that waited for data then held the device's request
        back from the gateway, which waited for it in turn."""
        sock.settimeout(POLL / 2)
        try:
            return sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return None
        finally:
            sock.settimeout(None)

    def classify(self, channel, data):
        """A channel is known by its first request (the pipe's only
        connection over TCP)."""
        if channel.kind is not None:
            return
        if self.rig.transport == "tcp":
            channel.kind = "pipe"
            return
        channel.buffer += data
        if b"\r\n" in channel.buffer:
            channel.kind = kind_of(channel.buffer.split(b"\r\n", 1)[0])
            channel.buffer = b""

    def carries_gateway_bytes(self, channel):
        return channel.kind in ("pipe", "receive") and channel.ending is None

    def forward(self, channel, taken=b""):
        up = socket.create_connection(self.target)
        up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.client_tls is not None:
            up = self.client_tls.wrap_socket(up, server_hostname="127.0.0.1")
        channel.upstream = up
        if taken:
            up.sendall(taken)
        device = channel.device
        while not self.stopping.is_set():
            if self.cut_command in CUTS and self.cut_command != "midframe" and self.carries_gateway_bytes(channel) \
                    and channel is self.latest_carrier():
                self.end(channel, self.cut_command)
            if channel.ending is not None:
                self.after_cut(channel)
                return
            if channel.half_close_at is not None and time.monotonic() >= channel.half_close_at:
                self.close_writing_half(channel)
            for sock in (device, up):
                if not self.readable(sock, POLL / 2):
                    continue
                data = self.receive(sock)
                if data is None:
                    continue
                if not data:
                    if sock is device:
                        channel.closed = time.monotonic()
                    return
                if sock is device:
                    self.classify(channel, data)
                    up.sendall(data)
                    continue
                if self.cut_command == "midframe" and self.carries_gateway_bytes(channel) and len(data) >= 2:
                    device.sendall(data[:len(data) // 2])
                    self.end(channel, "midframe")
                    break
                if not channel.half_closed:
                    device.sendall(data)

    def closing_front(self, channel):
        """Answers a connection's probe with the front's answer; a connection
        that begins with another request goes to the simulator. After an
        answer that ends its connection the front serves nothing more there
        and closes the connection the front's delay after the answer (with
        the answer: in the same segment). After one with the keep-alive
        option the next requests go to the simulator, until the test has the
        connection closed as idle (close_idle)."""
        if self.request(channel) is None:
            return
        if channel.kind != "probe":
            taken = channel.buffer
            channel.buffer = b""
            # The head the request took, given back as it came.
            self.forward(channel, channel.head + b"\r\n\r\n" + taken)
            return
        answer, delay = self.front
        if CLOSE_DELAYS[delay] == 0:
            raw = raw_of(channel.device)
            try:
                # The answer and the close leave together, as from a server
                # that writes its answer and closes at once.
                raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                channel.device.sendall(PROBE_ANSWERS[answer])
                raw.shutdown(socket.SHUT_RDWR)
            finally:
                raw.close()
            channel.closed = time.monotonic()
            return
        channel.device.sendall(PROBE_ANSWERS[answer])
        if answer == "keepalive":
            channel.kept = True
            taken = channel.buffer
            channel.buffer = b""
            self.forward(channel, taken)
            return
        close_at = time.monotonic() + CLOSE_DELAYS[delay]
        while not self.stopping.is_set() and time.monotonic() < close_at:
            if not self.readable(channel.device, min(POLL, max(0.0, close_at - time.monotonic()))):
                continue
            data = self.receive(channel.device)
            if data == b"":
                return
            channel.reused = channel.reused or bool(data)
        raw = raw_of(channel.device)
        try:
            raw.shutdown(socket.SHUT_RDWR)
        finally:
            raw.close()

    def close_idle(self):
        """The closing front's kept connections, now idle, are closed the
        front's delay from now, as by a proxy's idle time-out; later ones
        are left alone."""
        at = time.monotonic() + CLOSE_DELAYS[self.front[1]]
        with self.lock:
            for channel in self.channels:
                if channel.kept and channel.closed is None and not channel.half_closed:
                    channel.half_close_at = at

    def close_writing_half(self, channel):
        """The closing front's close of a kept connection: its writing half
        only, what the device sends still taken and passed on."""
        channel.half_close_at = None
        channel.half_closed = True
        raw = raw_of(channel.device)
        try:
            raw.shutdown(socket.SHUT_WR)
        finally:
            raw.close()
        with self.lock:
            self.front_closed = time.monotonic()

    def refusing_front(self, channel):
        """Answers the probe with the keep-alive option; while refusing, a
        transmit request gets the refusal once the first bytes of its body
        have come (as from a front that passes the request on and relays
        the refusal), and its connection is held open, what the device sends
        taken; every other request goes to the simulator."""
        while True:
            kind = self.request(channel)
            if kind is None:
                return
            if kind == "probe":
                channel.device.sendall(PROBE_ANSWERS["keepalive"])
                continue
            if kind == "transmit" and self.refusing.is_set():
                while not channel.buffer:
                    data = channel.device.recv(65536)
                    if not data:
                        return
                    channel.buffer += data
                channel.device.sendall(REFUSALS[self.front][0])
                with self.lock:
                    self.refused.append(time.monotonic())
                self.wait_device_close(channel)
                return
            taken = channel.buffer
            channel.buffer = b""
            self.forward(channel, channel.head + b"\r\n\r\n" + taken)
            return

    def latest_carrier(self):
        carriers = [c for c in self.of_kind("pipe", "receive") if c.ending is None and c.closed is None]
        return carriers[-1] if carriers else None

    def end(self, channel, ending):
        """Ends the device's side of the channel as the cut says; the
        simulator's side closes."""
        channel.ending = ending
        device = channel.device
        raw = raw_of(device)
        if ending == "bare":
            if channel.tls:
                raw.shutdown(socket.SHUT_RDWR)
            else:
                # Abrupt: a reset, where TLS would have no close_notify.
                raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raw.close()
            device.close()
        else:
            if channel.tls:
                try:
                    device.settimeout(1.0)
                    device.unwrap()  # close_notify; the device's own may not come
                except (OSError, ssl.SSLError, ValueError):
                    pass
            if ending in ("boundary", "midframe"):
                raw.shutdown(socket.SHUT_RDWR)
                raw.close()
                device.close()
            else:
                if not channel.tls:
                    raw.shutdown(socket.SHUT_WR)
                raw.close()
        if channel.upstream is not None:
            try:
                channel.upstream.close()
            except OSError:
                pass
        self.cut_ending = ending
        self.cut_command = None
        self.cut_done = time.monotonic()

    def after_cut(self, channel):
        """notify: the connection closes once the device closes it; silence:
        the middlebox neither reads nor closes."""
        if channel.ending == "silence":
            self.stopping.wait()
            return
        if channel.ending != "notify":
            return
        raw = raw_of(channel.device)
        try:
            while not self.stopping.is_set():
                if select.select([raw], [], [], POLL)[0] and not raw.recv(65536):
                    break
        finally:
            raw.close()
        channel.closed = time.monotonic()

    # The middlebox as the HTTP front

    def request(self, channel):
        """The kind of the device's next request, its head taken; None once
        the device has closed."""
        while b"\r\n\r\n" not in channel.buffer:
            data = channel.device.recv(65536)
            if not data:
                return None
            channel.buffer += data
        head, channel.buffer = channel.buffer.split(b"\r\n\r\n", 1)
        channel.head = head
        kind = kind_of(head.split(b"\r\n", 1)[0])
        if channel.kind is None:
            channel.kind = kind
        return kind

    def wait_device_close(self, channel):
        while not self.stopping.is_set():
            if self.readable(channel.device, POLL):
                try:
                    if not channel.device.recv(65536):
                        return
                except (OSError, ssl.SSLError):
                    return

    def answer(self, channel):
        device = channel.device
        while not self.stopping.is_set():
            kind = self.request(channel)
            if kind is None:
                return
            if self.mode == "lie" or (self.mode == "lie_receive" and kind == "receive"):
                device.sendall(LYING_HEAD)
                filler = b"x" * 65536
                while not self.stopping.is_set():
                    device.sendall(filler)
                return
            if kind == "probe" and self.mode in ("drip", "stall"):
                device.sendall(b"HTTP/1.0 200 OK\r\n")
                if self.mode == "stall":
                    self.wait_device_close(channel)
                    return
                device.sendall(b"X-Pad: ")
                while not self.stopping.is_set():
                    if self.readable(device, DRIP_SECONDS) and not device.recv(65536):
                        return
                    device.sendall(b"a")
                return
            if kind == "probe":
                device.sendall(PROBE_ANSWERS["keepalive"])
                continue
            # A transmit body: taken until the device ends it.
            self.wait_device_close(channel)
            return


class MiddleboxRig(rig.Rig):
    """The rig with the daemon pointed at a middlebox in front of the
    simulator."""

    def __init__(self, root, mode, front=None, **arguments):
        super().__init__(root, **arguments)
        self.mode = mode
        self.front = front
        self.middlebox = None

    def start_simulator(self):
        super().start_simulator()
        port = int(self.url.rsplit(":", 1)[1])
        self.middlebox = Middlebox(self, self.mode, ("127.0.0.1", port), self.front)
        self.url = "%s://127.0.0.1:%d" % (self.transport, self.middlebox.port)

    def stop(self):
        super().stop()
        if self.middlebox is not None:
            self.middlebox.stop()


class MiddleboxTest(test_e2e.RigTest):
    rig_class = MiddleboxRig
    root_prefix = "corvane-cuts-"
    daemon_env = ANSWER_WAIT
    mode = "forward"
    front = None

    def setUp(self):
        # Each case starts its rig with its own transport and mode.
        pass

    def rig_options(self):
        return dict(super().rig_options(), mode=self.mode, front=self.front)

    def start(self, transport, mode=None, front=None):
        self.transport = transport
        self.mode = mode or self.mode
        self.front = front
        self.start_rig()
        return self.rig.middlebox

    def idle_calls(self, seconds):
        """The daemon's system calls over the next seconds."""
        return syscalls_made(self.rig.processes["corvaned"].pid, seconds)

    def assert_mailbox_whole(self):
        held = dict(self.rig.database_rows("select FOLDER, count(*) from MAILFIELDS group by FOLDER") or [])
        for folder, name, total in rig.mailbox_folders(self.root):
            self.assertEqual(held.get(folder, 0), total, name)

    def assert_no_sanitizer_report(self):
        output = self.rig.output()
        for report in ("AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"):
            self.assertNotIn(report, output, self.story())


class CutTest(MiddleboxTest):
    """The channel of the gateway's bytes ends after sign-on: the daemon
    connects again under its back-off, and the mailbox arrives whole, each
    message once."""

    def run_cut(self, transport, cut):
        box = self.start(transport)
        self.sign_on()
        logged = len(self.log())
        if cut == "midframe":
            # Inside the first answer of the sync.
            box.cut_midframe()
            self.sync_all()
            self.assertTrue(box.wait_cut(), self.story())
        else:
            self.assertTrue(box.cut(cut), self.story())
        cut_at = box.cut_done
        self.assertTrue(self.rig.wait_for(lambda: self.rig.signed_on(2), rig.OUTCOME_SECONDS), self.story())
        signed_on_at = time.monotonic()
        # A lost signed-on connection is retried at once, as over TCP: the
        # plumber's first retry after the cut is the quick one.
        retries = re.findall(r"Retry #(\d+) in (\d+)", self.log()[logged:])
        self.assertTrue(retries, self.story())
        self.assertEqual(retries[0], ("0", "1"), self.story())
        self.sync_all()
        self.wait_synced()
        mail_at = time.monotonic()
        self.assert_clean_end()
        self.assert_mailbox_whole()
        self.assertLessEqual(box.attempts(cut_at), MAX_ATTEMPTS_AFTER_CUT, self.story())
        self.assertIsNone(self.rig.processes["corvaned"].poll())
        print("%s %s: signed on again %.1f s after the cut, mail whole %.1f s after it"
              % (transport, cut, signed_on_at - cut_at, mail_at - cut_at), file=sys.stderr)

    def log(self):
        return self.rig.read(self.rig.path(rig.LOG))


def add_cut_cases():
    for transport in TRANSPORTS:
        for cut in CUTS:
            def case(self, transport=transport, cut=cut):
                self.run_cut(transport, cut)
            case.__doc__ = "%s, the channel ended: %s" % (transport, cut)
            setattr(CutTest, "test_%s_%s" % (transport, cut), case)


add_cut_cases()


class LyingChunkTest(MiddleboxTest):
    """Answers with a lying chunk size and endless bytes, on every request
    or on the receive requests alone: the daemon drops each and tries again
    at its next retry, twice in a row, alive and without a sanitizer
    report."""

    def run_lie(self, transport, mode):
        box = self.start(transport, mode)
        self.rig.connect()
        counted = "receive" if mode == "lie_receive" else "probe"

        def dropped(rounds):
            channels = box.of_kind(counted)
            return len(channels) >= rounds and all(c.closed is not None for c in channels[:rounds])

        for rounds in (1, 2):
            self.assertTrue(self.rig.wait_for(lambda: dropped(rounds), LIE_ROUND_SECONDS), self.story())
            self.assertIsNone(self.rig.processes["corvaned"].poll(), self.story())
        self.assert_no_sanitizer_report()
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)


def add_lie_cases():
    for transport in ("http", "https"):
        for mode in ("lie", "lie_receive"):
            def case(self, transport=transport, mode=mode):
                self.run_lie(transport, mode)
            setattr(LyingChunkTest, "test_%s_%s" % (transport, mode), case)


add_lie_cases()


class SlowProbeTest(MiddleboxTest):
    """The health-check probe's answer drips or stalls: bus calls made while
    it is open are answered while it is still open, and SIGTERM sent while
    it is open stops the daemon with status 0."""

    def run_slow(self, transport, mode):
        box = self.start(transport, mode)
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(box.answer_open, rig.OUTCOME_SECONDS), self.story())

        def answered_while_open():
            before = box.answer_open()
            status, text = self.call("GetStatus")
            self.assertEqual(status, 0, text)
            return before and box.answer_open()
        # Calls until one was answered with the answer open before and after
        # it: an answer's deadline passing between calls only means another
        # call, whatever the machine's speed.
        self.assertTrue(self.rig.wait_for(answered_while_open, rig.OUTCOME_SECONDS), self.story())
        # The stop is obeyed while the answer is still open: once the daemon
        # has taken the signal, no read time-out comes before it ends (a
        # stop that waited for the open read would end only through its
        # deadline). One logged before the signal was taken is the
        # answer's deadline passing as the signal was sent, whatever the
        # machine's speed, and no fault.
        self.assertTrue(self.rig.wait_for(box.answer_open, rig.OUTCOME_SECONDS), self.story())
        self.assertEqual(self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS), 0, self.story())
        log = self.rig.read(self.rig.path(rig.LOG))
        taken = log.rfind(STOP_TAKEN)
        self.assertGreaterEqual(taken, 0, self.story())
        self.assertEqual([line for line in READ_TIME_OUTS if line in log[taken:]], [], self.story())
        self.assert_no_sanitizer_report()


def add_slow_cases():
    for transport in ("http", "https"):
        for mode in ("drip", "stall"):
            def case(self, transport=transport, mode=mode):
                self.run_slow(transport, mode)
            setattr(SlowProbeTest, "test_%s_%s" % (transport, mode), case)


add_slow_cases()


class ClosingFrontTest(MiddleboxTest):
    """An HTTP front that closes the connection of its answer to the
    health-check probe: with the answer, or later. After an answer that ends
    its connection (HTTP/1.0 without keep-alive, or saying close) the
    transmit request goes over a new connection and the probe's is not used
    again; after one that keeps it, the request follows on it, and the
    front closes that connection's writing half once it has been idle that
    long after the mail, as a proxy's idle time-out does. The device signs
    on and the mailbox arrives whole in its first round; a close of the
    connection in use is taken once, the device connecting again, and the
    daemon makes few system calls over the window that follows."""

    def run_closing(self, transport, answer, delay):
        box = self.start(transport, "closing", (answer, delay))
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()
        self.assert_mailbox_whole()
        probes = box.of_kind("probe")
        self.assertEqual(len(probes), 1, "the first round took more than one connection" + self.story())
        self.assertFalse(probes[0].reused, "a request after an answer that ended its connection" + self.story())
        late_close = answer == "keepalive" and CLOSE_DELAYS[delay] > 0
        if late_close:
            self.assertTrue(probes[0].kept, self.story())
            box.close_idle()
            self.assertTrue(self.rig.wait_for(lambda: box.front_closed is not None, rig.OUTCOME_SECONDS),
                            self.story())
        calls = self.idle_calls(IDLE_WINDOW)
        print("%s %s %s: mail whole in the first round, then %d system calls over %.0f s"
              % (transport, answer, delay, calls, IDLE_WINDOW), file=sys.stderr)
        self.assertLess(calls, IDLE_CALLS, self.story())
        if late_close:
            # Taken: the device has connected again.
            self.assertTrue(self.rig.wait_for(lambda: len(box.of_kind("probe")) > 1, rig.OUTCOME_SECONDS),
                            self.story())
        self.assert_no_sanitizer_report()


def add_closing_cases():
    for transport in ("http", "https"):
        for answer, delay in CLOSING_CASES:
            def case(self, transport=transport, answer=answer, delay=delay):
                self.run_closing(transport, answer, delay)
            case.__doc__ = "%s, the probe answered %s, the close %s" % (transport, answer, delay)
            setattr(ClosingFrontTest, "test_%s_%s_%s" % (transport, answer, delay), case)


add_closing_cases()


class TransmitRefusedTest(MiddleboxTest):
    """An HTTP front that answers the transmit request with a redirection or
    an unavailable service for a while: each answer is read and named in the
    log and in the status's fwerror, the daemon tries again as after a
    refused connect and stays idle meanwhile, and once the front lets the
    request through the device signs on and the mailbox arrives whole."""

    def run_refused(self, transport, status):
        box = self.start(transport, "refuse", status)
        box.refusing.set()
        self.rig.connect()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: box.refused, rig.OUTCOME_SECONDS), self.story())
        calls = self.idle_calls(IDLE_WINDOW)
        print("%s %s: %d system calls over %.0f s from the first refusal, %d refused" % (
            transport, status, calls, IDLE_WINDOW, len(box.refused)), file=sys.stderr)
        self.assertLess(calls, IDLE_CALLS, self.story())
        named = "answered the transmit request with status %s" % status
        self.assertIn(named, self.rig.read(self.rig.path(rig.LOG)), self.story())
        self.assertEqual(test_retries.status(self).get("fwerror_name"), REFUSALS[status][1], self.story())
        # Tried again: another transmit request refused.
        self.assertTrue(self.rig.wait_for(lambda: len(box.refused) >= 2, rig.OUTCOME_SECONDS), self.story())
        self.assertFalse(self.rig.signed_on(1), self.story())
        box.refusing.clear()
        lifted = time.monotonic()
        self.assertTrue(self.rig.wait_for(lambda: self.rig.signed_on(1), rig.OUTCOME_SECONDS), self.story())
        signed_on = time.monotonic()
        self.wait_synced()
        print("%s %s: signed on %.1f s after the front let the request through, mail whole %.1f s after" % (
            transport, status, signed_on - lifted, time.monotonic() - lifted), file=sys.stderr)
        self.assert_clean_end()
        self.assert_mailbox_whole()
        self.assert_no_sanitizer_report()


def add_refused_cases():
    for status in REFUSALS:
        def case(self, status=status):
            self.run_refused("http", status)
        case.__doc__ = "http, the transmit request answered %s" % status
        setattr(TransmitRefusedTest, "test_http_%s" % status, case)


add_refused_cases()


if __name__ == "__main__":
    unittest.main(verbosity=2)
