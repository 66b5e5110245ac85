#!/usr/bin/python3
"""Mail bodies of tens of megabytes end to end. One received from the
gateway simulator and one sent through the bus pass the daemon a slice at a
time: its peak resident size grows by far less than the body while the mail
application keeps asking for the status, no call held for the body's whole
passage, and the body arrives byte for byte; the same under an address-space
cap. A daemon killed while a body streams in starts again with the message
whole or not at all, and the next sync brings it. A reply larger than the
inbound cap is read as it arrives, once; one of more long bodies than the
daemon may open files is stored whole.

Run one class: test_bodies.py ReceivedBodyTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import base64
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))
sys.path.insert(0, os.path.join(rig.SOURCE, "benchmarks", "Fernhook", "plugin"))

import bench_mailbox  # noqa: E402
import mailboxfile  # noqa: E402

MIB = 1 << 20
# What the daemon's resident size may grow by while a body of BODY_BYTES
# passes it: the reply as it came (compressed) in its inbound queue, the
# slices being read or written, and the allocator's and sanitizer's slack.
GROWTH_BOUND = 24 * MIB
RECEIVED_BYTES = 48 * 1000 * 1000
SENT_BYTES = 30 * 1000 * 1000
# A body handed over through the bus is one bus message: the bus library
# reads it and the call copies it once for the plug-in while the mail is
# stored, no more.
STORE_FACTOR = 3
# The longest a status call may wait while a body passes. Answers within a
# second are the goal; a busy machine stretches them, so the test only holds
# the line a loop kept for the body's whole decoding crosses, and the
# benchmark's log shows the longest wait.
ANSWER_SECONDS = 10.0
# The cap under which a 40 MB body failed every sync.
ADDRESS_CAP = 256 * MIB
CAPPED_BYTES = 40 * 1000 * 1000
SUBJECT = "Langer Text"
# Freed memory is reused at once, so the resident size shows what is live
# rather than what a sanitizer keeps aside to catch a use after free.
SANITIZER_OPTIONS = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reset_peak(pid):
    """The kernel's peak resident size of the process starts again from its
    size now."""
    with open("/proc/%d/clear_refs" % pid, "w") as refs:
        refs.write("5")
    return status_kib(pid, "VmRSS") * 1024


def sanitized(executable):
    linked = subprocess.run(["ldd", executable], capture_output=True, text=True).stdout
    return "libasan" in linked


_texts = {}


def body_text(size, seed=7):
    """The benchmarks' mail text of that many bytes (made once)."""
    if (size, seed) not in _texts:
        _texts[(size, seed)] = bench_mailbox.text(random.Random(seed), size)
    return _texts[(size, seed)]


# The mail application asking for the status one call after the other over
# its own bus connection, in a process of its own (so that nothing the test
# itself does holds it up) until its input closes; it prints the calls
# answered, the longest wait in seconds and each failure.
ASKER = r"""
import sys, threading, time, dbus
bus = dbus.bus.BusConnection(sys.argv[1])
call = bus.get_object("com.velmar.email.CV", "/com/velmar/email/CV", introspect=False).get_dbus_method(
    "GetStatus", "com.velmar.email.CV")
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
calls, longest, failures = 0, 0.0, []
while not done.is_set():
    start = time.monotonic()
    try:
        call(timeout=float(sys.argv[2]))
        calls += 1
    except Exception as error:
        failures.append(str(error).replace("\n", " "))
    longest = max(longest, time.monotonic() - start)
print(calls, longest)
for failure in failures:
    print(failure)
"""


class StatusAsker:
    """The asker's process while the work goes on: the longest wait for an
    answer and the calls that failed once it has ended."""

    def __init__(self, address):
        self.address = address
        self.longest = 0.0
        self.calls = 0
        self.failures = []

    def __enter__(self):
        self.process = subprocess.Popen([rig.PYTHON, "-c", ASKER, self.address, str(rig.OUTCOME_SECONDS)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        preexec_fn=rig.die_with_parent)
        return self

    def __exit__(self, *unused):
        out, _ = self.process.communicate("", timeout=rig.OUTCOME_SECONDS + 30)
        lines = out.splitlines()
        if not lines:
            self.failures.append("the asker ended with status %s" % self.process.returncode)
            return
        calls, longest = lines[0].split()
        self.calls, self.longest, self.failures = int(calls), float(longest), lines[1:]


class CappedRig(rig.Rig):
    """The daemon under a cap on its address space or its descriptors."""
    address_cap = None
    descriptor_cap = None

    def spawn(self, name, argv, output, env=None):
        if name == "corvaned" and self.address_cap:
            argv = ["prlimit", "--as=%d" % self.address_cap, "--"] + list(argv)
        if name == "corvaned" and self.descriptor_cap:
            argv = ["prlimit", "--nofile=%d" % self.descriptor_cap, "--"] + list(argv)
        return super().spawn(name, argv, output, env)


class BodyTest(test_e2e.RigTest):
    root_prefix = "corvane-e2e-bodies-"
    rig_class = CappedRig
    messages = 0
    body_bytes = RECEIVED_BYTES

    def rig_options(self):
        options = super().rig_options()
        options["mailbox"] = self.make_mailbox()
        options["daemon_env"] = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":" + SANITIZER_OPTIONS}
        return options

    def make_mailbox(self):
        """The case's ordinary mail and, when the case receives one, a
        message whose body is body_bytes long."""
        self.scratch = tempfile.mkdtemp(prefix="corvane-e2e-bodies-box-")
        path = os.path.join(self.scratch, "mailbox.json")
        box = self.ordinary_mail(path)
        if self.body_bytes:
            m = box.new_message(1)
            m.update({"subject": SUBJECT, "from": "bob@example.test", "to": "bench@example.test",
                      "date": mailboxfile.BASE_DATE_MS - 3600000, "read": 0, "body": self.body()})
        box.save(path)
        return path

    def ordinary_mail(self, path):
        """The account's folders with a few short messages."""
        box = bench_mailbox.empty_box(path)
        for n in range(3):
            m = box.new_message(1)
            m.update({"subject": "Kurz %d" % n, "from": "ann@example.test", "to": "bench@example.test",
                      "date": mailboxfile.BASE_DATE_MS - n * 60000, "read": 0, "body": "Kurz.\n"})
        return box

    def body(self):
        return body_text(self.body_bytes)

    def tearDown(self):
        super().tearDown()
        test_e2e.discard_root(self.scratch)

    def daemon_pid(self):
        return self.rig.processes["corvaned"].pid

    def held_body(self):
        """The received long message's body file as bytes, or None while the
        database does not hold it."""
        rows = self.rig.database_rows("select ID from MAILFIELDS where emlSubject = ?", (SUBJECT,))
        if not rows:
            return None
        path = self.rig.path("%s/body/%d" % (rig.HOME, rows[0][0]))
        with open(path, "rb") as body:
            return body.read()

    def receive(self):
        """A sync of every folder brings the long message while the status is
        asked; the daemon's peak growth over the sync."""
        self.sign_on()
        base = reset_peak(self.daemon_pid())
        with StatusAsker(self.rig.address) as asker:
            self.sync_all()
            arrived = self.rig.wait_progress(
                lambda: (self.held_body() is not None, os.path.getsize(self.rig.daemon_out)), step=0.5)
        self.assertTrue(arrived, self.story())
        growth = status_kib(self.daemon_pid(), "VmHWM") * 1024 - base
        print("\n%s: grew by %.1f MiB, longest wait %.2f s over %d calls" % (
            self.id(), growth / MIB, asker.longest, asker.calls), file=sys.stderr)
        self.assertEqual(asker.failures, [])
        self.assertGreater(asker.calls, 0)
        return growth, asker.longest


class ReceivedBodyTest(BodyTest):
    """A 48 MB body from the gateway."""

    def test_passes_a_slice_at_a_time(self):
        growth, longest = self.receive()
        self.assertLess(growth, GROWTH_BOUND, "grew by %.1f MiB" % (growth / MIB))
        self.assertLess(longest, ANSWER_SECONDS)
        self.assertTrue(self.held_body() == self.body().encode())
        # Each line of the log shows a bounded part of it.
        for path in self.rig.daemon_logs():
            with open(path, "rb") as log:
                longest = max((len(line) for line in log), default=0)
            self.assertLess(longest, 256 * 1024, path)


class CappedBodyTest(BodyTest):
    """A 40 MB body arrives whole with the daemon's address space capped at
    256 MiB. A sanitizer's runtime reserves terabytes of address space for
    its shadow memory, so a sanitized daemon is capped in resident size by
    its runtime instead: at its resident size once signed on plus the
    difference between the cap and the plain daemon's own size."""
    body_bytes = CAPPED_BYTES

    def start_rig(self):
        self.root = tempfile.mkdtemp(prefix=self.root_prefix)
        options = self.rig_options()
        executable = rig.executable(os.environ.get("CORVANED_EXE"))
        self.rig = self.rig_class(self.root, **options)
        if not sanitized(executable):
            self.rig.address_cap = ADDRESS_CAP
            self.rig.start(self.arguments)
            return
        # The sanitized daemon's size once started, then a start under the
        # cap of its runtime.
        self.rig.start(self.arguments)
        self.sign_on()
        started = status_kib(self.daemon_pid(), "VmRSS") // 1024
        self.rig.stop_process("corvaned")
        self.rig.daemon_env["ASAN_OPTIONS"] += ":hard_rss_limit_mb=%d" % (started + 128)
        self.rig.start_daemon(self.arguments)
        self.signed_on_before = 1

    def test_arrives_whole_under_the_cap(self):
        self.sign_on(count=1 + getattr(self, "signed_on_before", 0))
        self.sync_all()
        arrived = self.rig.wait_progress(
            lambda: (self.held_body() is not None or self.rig.processes["corvaned"].poll() is not None,
                     os.path.getsize(self.rig.daemon_out)), step=0.5)
        self.assertIsNone(self.rig.processes["corvaned"].poll(), self.story())
        self.assertTrue(arrived, self.story())
        self.assertTrue(self.held_body() == self.body().encode())
        self.assertNotIn("bad_alloc", self.rig.output())


class SentBodyTest(BodyTest):
    """A 30 MB body handed over through the bus goes to the gateway. The
    call carries the body in one bus message, which the daemon reads and
    copies once while it stores the mail; the bus answers the calls queued
    behind that message once it is read and stored. Sending it then grows
    the daemon by no more than receiving one does, every status call
    answered between the body's slices."""
    body_bytes = 0

    def test_passes_a_slice_at_a_time(self):
        import dbus
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: "call EndSyncNotification" in self.rig.read(self.rig.mailapp_out),
                                          test_e2e.SYNC_SECONDS), self.story())
        body = body_text(SENT_BYTES, seed=11)
        pid = self.daemon_pid()
        bus = dbus.bus.BusConnection(self.rig.address)
        try:
            proxy = bus.get_object("com.velmar.email.CV", "/com/velmar/email/CV", introspect=False)
            base = reset_peak(pid)
            with StatusAsker(self.rig.address) as storing:
                item = int(proxy.SendMail("emlTo", "ann@example.test", "emlSubject", SUBJECT, "emlBody", body,
                                          dbus_interface="com.velmar.email.CV", timeout=rig.OUTCOME_SECONDS))
            stored = status_kib(pid, "VmHWM") * 1024 - base
            base = reset_peak(pid)
            with StatusAsker(self.rig.address) as sending:
                arrived = self.rig.wait_progress(lambda: (bool(self.sent()), os.path.getsize(self.rig.daemon_out)),
                                                 step=1.0)
            growth = status_kib(pid, "VmHWM") * 1024 - base
        finally:
            bus.close()
        print("\n%s: storing grew by %.1f MiB (longest wait %.2f s), sending by %.1f MiB (longest wait %.2f s "
              "over %d calls)" % (self.id(), stored / MIB, storing.longest, growth / MIB, sending.longest,
                                  sending.calls), file=sys.stderr)
        self.assertGreater(item, 0)
        self.assertTrue(arrived, self.story())
        self.assertLess(stored, STORE_FACTOR * len(body), "storing grew by %.1f MiB" % (stored / MIB))
        self.assertLess(growth, GROWTH_BOUND, "sending grew by %.1f MiB" % (growth / MIB))
        self.assertEqual(storing.failures + sending.failures, [])
        self.assertGreater(sending.calls, 0)
        self.assertLess(sending.longest, ANSWER_SECONDS)
        copies = self.sent()
        self.assertEqual(len(copies), 1)
        self.assertTrue(copies[0] == body)

    def sent(self):
        box = mailboxfile.Mailbox.load(self.mailbox())
        return [m.get("body", "") for m in box.data["messages"] if m.get("subject") == SUBJECT]


class KilledWhileStreamingTest(BodyTest):
    """The daemon is killed while the long body streams into its spill file
    (a megabyte of it there): the next start holds no part of the message
    and no spill, and its sync brings the message whole."""

    def spills(self):
        directory = self.rig.path("var/tmp")
        return [os.path.join(directory, name) for name in os.listdir(directory) if re.match(r"mg[A-Za-z0-9]{6}$", name)]

    def test_message_whole_or_not_at_all(self):
        self.sign_on()
        self.sync_all()

        def spilling():
            return any(os.path.getsize(path) >= MIB for path in self.spills() if os.path.exists(path))
        self.assertTrue(self.rig.wait_progress(lambda: (spilling() or self.held_body() is not None,
                                                        os.path.getsize(self.rig.daemon_out)), step=0.05),
                        self.story())
        self.assertIsNone(self.held_body(), "the body was read before the kill could come")
        self.rig.stop_process("corvaned", signal.SIGKILL)
        self.assertIsNone(self.held_body())
        bodies = os.listdir(self.rig.path(rig.HOME + "/body"))
        held = {str(row[0]) for row in self.rig.database_rows("select ID from MAILFIELDS") or []}
        self.rig.start_daemon()
        self.assertEqual(self.spills(), [])
        self.assertEqual(sorted(os.listdir(self.rig.path(rig.HOME + "/body"))), sorted(b for b in bodies if b in held))
        self.sign_on(count=2)
        self.sync_all()
        self.assertTrue(self.rig.wait_progress(lambda: (self.held_body() is not None,
                                                        os.path.getsize(self.rig.daemon_out)), step=0.5),
                        self.story())
        self.assertTrue(self.held_body() == self.body().encode())


def replies_larger_than(the_rig, size):
    """How many replies of more than size bytes the gateway sent."""
    commands = the_rig.read_json("sim/sync-log.json").get("commands", [])
    return sum(1 for c in commands if c["dir"] == "out" and c["command"] == "ReceiveChangesResponse"
               and c["size"] > size)


class LevelBodyTest(test_e2e.SyncsToLevel, BodyTest):
    """A case that syncs until the device is level with the gateway."""

    def problems(self):
        return self.differences()

    def bring_level(self):
        self.sign_on()
        problems = self.level()
        self.assertEqual(problems, [], "\n".join(problems[:20]) + self.story())


class OverCapReplyTest(LevelBodyTest):
    """A mail whose reply is three times the inbound cap (lowered to a
    megabyte for the run) among ordinary mail of every folder: the reply is
    read as it arrives, the device ends level with the gateway, the long
    body byte for byte, and the reply was sent once, not at every try."""
    cap = 1 << 20
    body_bytes = 3 * 1000 * 1000

    def rig_options(self):
        options = super().rig_options()
        options["daemon_env"]["CORVANED_TEST_INBOUND_CAP_BYTES"] = str(self.cap)
        return options

    def ordinary_mail(self, path):
        return mailboxfile.generate(seed=79, count=30, base_dir=os.path.dirname(path))

    def body(self):
        # Base64 lines of random bytes: they compress to three quarters.
        if "over-cap" not in _texts:
            data = base64.encodebytes(random.Random(11).randbytes(self.body_bytes * 3 // 4)).decode("ascii")
            _texts["over-cap"] = data[:self.body_bytes]
        return _texts["over-cap"]

    def test_is_read_as_it_arrives_once(self):
        self.bring_level()
        self.assertTrue(self.held_body() == self.body().encode())
        sent = replies_larger_than(self.rig, self.cap)
        self.assertGreaterEqual(sent, 1)
        self.assertLessEqual(sent, 2, self.story())
        self.assert_clean_end()


class ManyLongBodiesTest(LevelBodyTest):
    """One reply of more bodies over 64 Ki characters (each read into a
    file of its own) than the daemon, started under a lowered descriptor
    limit, may open files: every body is stored, and the replies the
    gateway sent were not sent again."""
    bodies = 150
    descriptor_cap = 128
    body_bytes = 0

    def rig_options(self):
        options = super().rig_options()
        # Every change of the Inbox in one reply, as a push carries them.
        options["daemon_env"]["KTROVERRIDE_FHCHANGES"] = str(1 << 30)
        return options

    def start_rig(self):
        self.root = tempfile.mkdtemp(prefix=self.root_prefix)
        self.rig = self.rig_class(self.root, **self.rig_options())
        self.rig.descriptor_cap = self.descriptor_cap
        self.rig.start(self.arguments)

    def ordinary_mail(self, path):
        box = bench_mailbox.empty_box(path)
        for n in range(self.bodies):
            # Characters, not bytes, decide what is spilled.
            body = body_text(72 * 1024 + n, seed=n)
            assert len(body) > 64 * 1024
            m = box.new_message(1)
            m.update({"subject": "Lang %d" % n, "from": "ann@example.test", "to": "bench@example.test",
                      "date": mailboxfile.BASE_DATE_MS - n * 60000, "read": 0, "body": body})
        return box

    def test_every_body_is_stored(self):
        self.bring_level()
        self.assertLessEqual(replies_larger_than(self.rig, self.bodies * 60 * 1024), 1, self.story())
        self.assertNotIn("Too many open files", self.rig.output())
        self.assert_clean_end()


if __name__ == "__main__":
    unittest.main()
