#!/usr/bin/python3
"""corvaned behind an HTTP front that answers the health-check probe with
keep-alive and then closes that connection a moment later, the transmit
request already sent on it (as a proxy whose idle time-out is short, or
one that keeps no connection after all): the request lost to that close is
sent again on a new connection, and the device signs on and the mailbox
arrives whole in its first round.

Run one case: test_http.py KeptThenClosedTest.test_http_50ms (CORVANED_EXE
names the daemon; E2E_KEEP=1 keeps the roots)."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_cuts  # noqa: E402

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


class KeptThenClosedRig(test_cuts.MiddleboxRig):
    def start_simulator(self):
        rig.Rig.start_simulator(self)
        port = int(self.url.rsplit(":", 1)[1])
        self.middlebox = KeptThenClosedMiddlebox(self, self.mode, ("127.0.0.1", port), self.front)
        self.url = "%s://127.0.0.1:%d" % (self.transport, self.middlebox.port)


class KeptThenClosedTest(test_cuts.MiddleboxTest):
    rig_class = KeptThenClosedRig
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
