#!/usr/bin/python3
"""corvaned behind an HTTP front that answers the health-check probe with
keep-alive and then closes that connection once the transmit request and
the sign-on in its body have come on it (as a proxy whose idle time-out
is short, or one that keeps no connection after all), having passed them
on to the gateway or not: the request goes again on a new connection, in
a session the gateway has not seen, and the device signs on and the
mailbox arrives whole in its first round. And during an outage in which the front
answers every request with a redirection or an error status while the
other protocols are refused, GetStatus names the front's answer, not the
last refusal. With an HTTP proxy and the private-address test, a resolver
that never answers the gateway's name holds neither bus calls nor a stop.

Run one case: test_http.py KeptThenClosedTest.test_http_passed (CORVANED_EXE
names the daemon; E2E_KEEP=1 keeps the roots)."""

import os
import socket
import ssl
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_cuts  # noqa: E402
import test_lookup  # noqa: E402
import test_retries  # noqa: E402

# What the front does with the transmit request it took on the probe's kept
# connection before it closed that connection: passed it on to the gateway
# (which then holds the sign-on), or dropped it.
KEPT_FRONTS = ("passed", "dropped")


def first_chunk(body):
    """The length of the first chunk of a transmit body, filler before it
    included, once it is whole; else None."""
    at = 0
    while at < len(body) and body[at:at + 1] == b"f":
        at += 1
    end = body.find(b">", at)
    if body[at:at + 1] != b"<" or end < 0 or not body[at + 1:end].isdigit():
        return None
    size = end + 1 + int(body[at + 1:end])
    return size if len(body) >= size else None


class KeptThenClosedMiddlebox(test_cuts.Middlebox):
    """The closing front, except that after its keep-alive answer it takes
    the next request on that connection (the transmit request) up to the
    first chunk of its body (the sign-on), closes the connection, and then
    passes what it took on to the simulator or drops it. What it waits for
    is the device's bytes, not a moment: the close comes after the sign-on
    on any machine, and before the gateway can have answered it. Every
    connection that begins with another request goes to the simulator."""

    def closing_front(self, channel):
        if self.request(channel) is None:
            return
        if channel.kind != "probe":
            taken = channel.buffer
            channel.buffer = b""
            self.forward(channel, channel.head + b"\r\n\r\n" + taken)
            return
        channel.device.sendall(test_cuts.PROBE_ANSWERS["keepalive"])
        channel.kept = True
        if self.request(channel) is None:
            return
        channel.reused = True
        while first_chunk(channel.buffer) is None:
            data = channel.device.recv(65536)
            if not data:
                return
            channel.buffer += data
        taken = channel.head + b"\r\n\r\n" + channel.buffer[:first_chunk(channel.buffer)]
        raw = test_cuts.raw_of(channel.device)
        try:
            raw.shutdown(socket.SHUT_RDWR)
        finally:
            raw.close()
        with self.lock:
            self.front_closed = time.monotonic()
        if self.front != "passed":
            return
        up = socket.create_connection(self.target)
        if self.client_tls is not None:
            up = self.client_tls.wrap_socket(up, server_hostname="127.0.0.1")
        channel.upstream = up
        up.sendall(taken)
        # The connection to the gateway stays until it ends it.
        self.hold_open(up)

    def hold_open(self, sock):
        while not self.stopping.is_set():
            if self.readable(sock, test_cuts.POLL):
                try:
                    if not sock.recv(65536):
                        return
                except (OSError, ssl.SSLError):
                    return


# What the front of an outage answers every request with, and the failure
# GetStatus names for it; None: the front refuses connections.
OUTAGES = {
    "302": (b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n",
            "SOCKET_REDIRECTUNHANDLED"),
    "503": (b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", "SERVER_HTTPERROR"),
    "404": (b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "SERVER_BRIMLOCKNOTINSTALLED"),
    "500": (b"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", "SERVER_NOBRIMLOCK"),
    "refused": (None, "SOCKET_CANNOTCONNECT"),
}


class OutageMiddlebox(test_cuts.Middlebox):
    """The front of an outage: each request answered with the outage's
    answer, its connection closed after it; or, refusing, no listener."""

    def __init__(self, the_rig, mode, target=None, front=None):
        super().__init__(the_rig, mode, target, front)
        if OUTAGES[front][0] is None:
            self.listener.close()

    def answer(self, channel):
        if self.request(channel) is not None:
            channel.device.sendall(OUTAGES[self.front][0])


class HttpRig(test_cuts.MiddleboxRig):
    def start_simulator(self):
        rig.Rig.start_simulator(self)
        port = int(self.url.rsplit(":", 1)[1])
        middlebox = OutageMiddlebox if self.mode == "outage" else KeptThenClosedMiddlebox
        self.middlebox = middlebox(self, self.mode, ("127.0.0.1", port), self.front)
        self.url = "%s://127.0.0.1:%d" % (self.transport, self.middlebox.port)


class KeptThenClosedTest(test_cuts.MiddleboxTest):
    rig_class = HttpRig
    root_prefix = "corvane-http-"

    def run_kept(self, transport, front):
        box = self.start(transport, "closing", front)
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()
        self.assert_mailbox_whole()
        probes = box.of_kind("probe")
        # The first round signed on: one probe, its connection closed by the
        # front after the request and the sign-on had gone on it.
        self.assertEqual(len(probes), 1, "the first round did not sign on" + self.story())
        self.assertTrue(probes[0].reused, "no request went on the kept connection" + self.story())
        self.assertIsNotNone(box.front_closed, self.story())
        self.assert_no_sanitizer_report()


def add_kept_cases():
    for transport in ("http", "https"):
        for front in KEPT_FRONTS:
            def case(self, transport=transport, front=front):
                self.run_kept(transport, front)
            case.__doc__ = "%s, the probe's kept connection closed after the sign-on, which the front %s" % (
                transport, front)
            setattr(KeptThenClosedTest, "test_%s_%s" % (transport, front), case)


add_kept_cases()


class OutageTest(test_cuts.MiddleboxTest):
    """The front answers every request with a redirection or an error
    status, or refuses; the other protocols of the try order are refused:
    once a sync has ended on the outage, GetStatus names the front's answer
    (a refusal only when all refused), with its name, and in words with the
    front's address."""
    rig_class = HttpRig
    root_prefix = "corvane-http-"

    def run_outage(self, outage):
        box = self.start("http", "outage", outage)
        self.rig.connect()
        self.sync_all()
        named = OUTAGES[outage][1]
        seen = []

        def named_now():
            seen.append(test_retries.status(self))
            return seen[-1].get("fwerror_name") == named
        self.assertTrue(self.rig.wait_for(named_now, rig.OUTCOME_SECONDS, step=1.0),
                        "%s%s" % (seen[-1:], self.story()))
        status = seen[-1]
        self.assertNotEqual(status.get("fwerror"), "0", status)
        # The words name the front's answer too, at the front's address, not
        # the last fall-back's refusal.
        detail = status.get("fwerror_detail", "")
        if OUTAGES[outage][0] is None:
            self.assertIn("connect to 127.0.0.1 port %d failed" % box.port, detail, status)
        else:
            self.assertIn("HTTP front 127.0.0.1 port %d answered" % box.port, detail, status)
            self.assertIn("with status %s" % outage, detail, status)
        self.assert_no_sanitizer_report()


def add_outage_cases():
    for outage in OUTAGES:
        def case(self, outage=outage):
            self.run_outage(outage)
        case.__doc__ = "http, the front's outage: %s" % outage
        setattr(OutageTest, "test_%s" % outage, case)


add_outage_cases()


# The server's settings of the proxy and of the private-address test.
PROXY_URL_SETTING = 0x2200000d
PRIVATE_ADDRESS_TEST_SETTING = 0x21000013
SERVER_URL_SETTING = 0x22000001


class ProxyLookupRig(test_lookup.LookupRig):
    """The lookup rig over HTTP with the server kept in the database before
    the first start, with a proxy (nobody listens there) and the
    private-address test, as a device set up for a proxy is."""

    def make_folders(self):
        super().make_folders()
        connection = sqlite3.connect(self.path(rig.DATABASE))
        with connection:
            connection.executemany("insert into QXMSERVERSETTINGS (SERVERID, IKEY, VALUE) values (1, ?, ?)",
                                   [(SERVER_URL_SETTING, self.url), (PROXY_URL_SETTING, "http://127.0.0.1:9"),
                                    (PRIVATE_ADDRESS_TEST_SETTING, 1)])
        connection.close()


class ProxyUnansweredLookupTest(test_lookup.UnansweredLookupTest):
    """The resolver never answers the gateway's name, which the
    private-address test looks up to learn whether the proxy is needed: bus
    calls are answered and a stop is obeyed while it waits."""
    rig_class = ProxyLookupRig
    transport = "http"


if __name__ == "__main__":
    unittest.main(verbosity=2)
