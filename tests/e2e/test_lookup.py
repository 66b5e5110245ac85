#!/usr/bin/python3
"""corvaned with a gateway URL that names a host, and a resolver of the
test's own on 127.0.0.1: one that never answers, and one that answers that
no such name exists. The daemon runs in a mount namespace of its own in
which that resolver is the system's (its /etc/resolv.conf bound over);
nothing of the daemon is steered.

While the lookup waits, bus calls are answered and a stop signal is obeyed,
both before the resolver's time-out; a name that does not exist is named,
with the resolver's reason, in the log and in GetStatus.

Run: test_lookup.py [UnansweredLookupTest] (CORVANED_EXE names the daemon;
E2E_KEEP=1 keeps the roots). Needs the right to make a mount namespace
(root)."""

import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

# The resolver's wait for an answer that never comes: glibc's longest, one
# try. A bus call or a stop that has to wait for the lookup takes this long.
RESOLVER_TIMEOUT = 30
UNANSWERED_HOST = "gateway.corvane-lookup.test"
MISSING_HOST = "gateway.invalid"
STOP_TAKEN = "Stop signal received, quitting"


def can_make_mount_namespace():
    unshare = shutil.which("unshare")
    if unshare is None:
        return False
    result = subprocess.run([unshare, "--mount", "--propagation", "private", "true"], capture_output=True,
                            timeout=rig.OUTCOME_SECONDS)
    return result.returncode == 0


class Resolver:
    """A DNS server on a loopback address of its own, port 53 (where the
    system's resolver asks): it drops every query, or answers each with "no
    such name". Records when each query came."""

    def __init__(self, answer):
        self.answer = answer
        self.queries = []
        self.stopping = threading.Event()
        self.sock = None
        for _ in range(20):
            address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))
            candidate = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                candidate.bind((address, 53))
            except OSError:
                candidate.close()
                continue
            self.sock = candidate
            self.address = address
            break
        if self.sock is None:
            raise rig.Failure("no loopback address with port 53 free")
        self.sock.settimeout(0.05)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                query, peer = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            self.queries.append(time.monotonic())
            if self.answer and len(query) >= 12:
                # The query's id and question back, flagged as an answer
                # with "no such name" (RCODE 3) and nothing else.
                ident, flags = struct.unpack(">HH", query[:4])
                reply = struct.pack(">HHHHHH", ident, 0x8183 | (flags & 0x0100), 1, 0, 0, 0) + query[12:]
                self.sock.sendto(reply, peer)
        self.sock.close()

    def stop(self):
        self.stopping.set()


class LookupRig(rig.Rig):
    """The rig with the gateway URL naming a host, the daemon started in a
    mount namespace whose /etc/resolv.conf names the test's resolver."""

    def __init__(self, root, host, answer, **arguments):
        super().__init__(root, **arguments)
        self.host = host
        self.resolver = Resolver(answer)

    def start_simulator(self):
        super().start_simulator()
        self.url = self.url.replace("127.0.0.1", self.host)
        with open(self.path("sim/resolv.conf"), "w") as out:
            out.write("nameserver %s\noptions timeout:%d attempts:1\n" % (self.resolver.address, RESOLVER_TIMEOUT))

    def spawn(self, name, argv, output, env=None):
        if name == "corvaned":
            argv = ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    'mount --bind "$0" /etc/resolv.conf && exec "$@"', self.path("sim/resolv.conf")] + argv
        return super().spawn(name, argv, output, env)

    def stop(self):
        super().stop()
        self.resolver.stop()


class LookupTest(test_e2e.RigTest):
    rig_class = LookupRig
    root_prefix = "corvane-lookup-"
    host = UNANSWERED_HOST
    answer = False

    def setUp(self):
        if not can_make_mount_namespace():
            self.skipTest("no right to make a mount namespace (root)")
        super().setUp()

    def rig_options(self):
        return dict(super().rig_options(), host=self.host, answer=self.answer)

    def first_query(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(lambda: self.rig.resolver.queries, rig.OUTCOME_SECONDS), self.story())
        return self.rig.resolver.queries[0]

    def status(self):
        code, text = self.call("GetStatus")
        self.assertEqual(code, 0, text)
        return dict(re.findall(r"'([^']*)', '([^']*)'", text))


class UnansweredLookupTest(LookupTest):
    """The resolver never answers: the main loop is not held by the
    lookup."""

    def test_bus_answered_while_the_lookup_waits(self):
        asked = self.first_query()
        for _ in range(3):
            self.status()
        answered = time.monotonic()
        self.assertLess(answered - asked, RESOLVER_TIMEOUT, self.story())
        print("three GetStatus calls answered %.2f s after the lookup began" % (answered - asked), file=sys.stderr)

    def test_stop_obeyed_while_the_lookup_waits(self):
        asked = self.first_query()
        status = self.rig.stop_process("corvaned", signal.SIGTERM, rig.OUTCOME_SECONDS)
        stopped = time.monotonic()
        self.assertEqual(status, 0, self.story())
        self.assertIn(STOP_TAKEN, self.rig.output(), self.story())
        self.assertLess(stopped - asked, RESOLVER_TIMEOUT, self.story())
        print("stopped %.2f s after the lookup began" % (stopped - asked), file=sys.stderr)


class MissingHostTest(LookupTest):
    """The resolver says the name does not exist: the log and GetStatus
    name the host and the resolver's reason."""
    host = MISSING_HOST
    answer = True

    def test_host_and_reason_named(self):
        self.first_query()
        self.assertTrue(self.rig.wait_for(lambda: "lookup of %s failed" % MISSING_HOST in self.rig.output(),
                                          rig.OUTCOME_SECONDS), self.story())
        line = re.search(r"lookup of %s failed: ([^\n]+)" % re.escape(MISSING_HOST), self.rig.output()).group(1)
        self.assertNotEqual(line.strip(), "", self.story())
        # Named while the retries run, before anything waits for them.
        self.assertIn(line.strip(), self.status().get("fwerror_detail", ""), self.story())
        # A sync the user starts waits for the connection and ends with its
        # failure, which GetStatus then shows.
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: self.status().get("fwerror") == "267", rig.OUTCOME_SECONDS),
                        self.story())
        status = self.status()
        self.assertEqual(status.get("fwerror_name"), "SOCKET_DNSPROBLEM", status)
        self.assertIn(MISSING_HOST, status.get("fwerror_detail", ""), status)
        self.assertIn(line.strip(), status.get("fwerror_detail", ""), status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
