#!/usr/bin/python3
"""corvaned behind an HTTP front that answers the health-check probe with
keep-alive and then closes that connection a moment later, the transmit
request already sent on it (as a proxy whose idle time-out is short, or
one that keeps no connection after all): the request lost to that close is
sent again on a new connection, and the device signs on and the mailbox
arrives whole in its first round. And during an outage in which the front
answers every request with a redirection or an error status while the
other protocols are refused, GetStatus names the front's answer, not the
last refusal. With an HTTP proxy and the private-address test, a resolver
that never answers the gateway's name holds neither bus calls nor a stop.

Run one case: test_http.py KeptThenClosedTest.test_http_50ms (CORVANED_EXE
names the daemon; E2E_KEEP=1 keeps the roots)."""

import os
import socket
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_cuts  # noqa: E402
import test_lookup  # noqa: E402
import test_retries  # noqa: E402

# How long after its keep-alive answer to the probe the front closes the
# probe's connection.
KEPT_CLOSE_DELAYS = {"10ms": 0.01, "50ms": 0.05, "200ms": 0.2}


class KeptThenClosedMiddlebox(test_cuts.Middlebox):
    """The closing front, except that after its keep-alive answer it takes
    what the device sends on that connection (the transmit request), passes
    none of it on, and closes the connection the delay after the answer.
    Every connection that begins with another request goes to the
    simulator."""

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
        close_at = time.monotonic() + KEPT_CLOSE_DELAYS[self.front]
        while not self.stopping.is_set() and time.monotonic() < close_at:
            if not self.readable(channel.device, max(0.0, close_at - time.monotonic())):
                continue
            data = self.receive(channel.device)
            if data == b"":
                return
            channel.reused = channel.reused or bool(data)
        raw = test_cuts.raw_of(channel.device)
        try:
            raw.shutdown(socket.SHUT_RDWR)
        finally:
            raw.close()
        with self.lock:
            self.front_closed = time.monotonic()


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

    def run_kept(self, transport, delay):
        box = self.start(transport, "closing", delay)
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()
        self.assert_mailbox_whole()
        probes = box.of_kind("probe")
        # The first round signed on: one probe, its connection closed by the
        # front after the request had gone on it.
        self.assertEqual(len(probes), 1, "the first round did not sign on" + self.story())
        self.assertTrue(probes[0].reused, "no request went on the kept connection" + self.story())
        self.assertIsNotNone(box.front_closed, self.story())
        self.assert_no_sanitizer_report()


def add_kept_cases():
    for transport in ("http", "https"):
        for delay in KEPT_CLOSE_DELAYS:
            def case(self, transport=transport, delay=delay):
                self.run_kept(transport, delay)
            case.__doc__ = "%s, the probe's kept connection closed %s after its answer" % (transport, delay)
            setattr(KeptThenClosedTest, "test_%s_%s" % (transport, delay), case)


add_kept_cases()


class OutageTest(test_cuts.MiddleboxTest):
    """The front answers every request with a redirection or an error
    status, or refuses; the other protocols of the try order are refused:
    once a sync has ended on the outage, GetStatus names the front's answer
    (a refusal only when all refused), with its name."""
    rig_class = HttpRig
    root_prefix = "corvane-http-"

    def run_outage(self, outage):
        self.start("http", "outage", outage)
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
