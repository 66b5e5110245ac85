#!/usr/bin/python3
"""corvaned end to end: syncs that end on an error, and their retries, with
no call of the user after the first sync was asked for.

- A connection reset inside the inbox's first download against a gateway
  that forgets its sessions: the device's next commands are refused, the
  sync ends on that error, the status and the end-of-sync notice name the
  failure until the retry under the failure back-off makes the device
  level.
- A reset inside the gateway's reply to a sync command: the sync that lost
  its connection runs again as the pipe signs on again, not at its back-off
  step a minute later.
- A window of 503 answers from an HTTP front before the gateway: the sync
  asked during it runs as soon as the pipe signs on after it.
- A read-only mail database: the failure is told; made writable again, the
  next retry brings the mail without a restart.
- The mail database made read-only under the running daemon, then a push:
  the status is answered all along, naming the failure, and the settings
  reads answer their values; made writable again, the pushed mail comes
  once.
- A first download into a daemon home on a small file system: the full
  disk is told as such while it lasts, and what was stored holds; with
  room again, a sync brings the rest.
- A damaged database made anew at a start, on a small file system with
  room for the mail but not for the damaged file kept beside it: the kept
  copy goes, with a notice, before the mail is refused, and all of it
  comes back.
- The gateway ends the sync's global session after a reply, flagged on it
  or in a system message: before the last folder, the sync ends as failed
  and its retry makes the device level; with the sync's last reply, the
  sync went well.

Run one class: test_retries.py ForgottenSessionsTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots). The read-only database needs root
(chattr), and so does the small file system (a tmpfs mounted in a mount
namespace of the test's own, which goes with the test however it ends)."""

import ctypes
import os
import socket
import subprocess
import sys
import threading
import time
import unittest
from urllib.parse import urlparse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_damage  # noqa: E402
import test_e2e  # noqa: E402
import test_faults  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402
import mailboxfile  # noqa: E402

# The delayed syncs' first back-off step: a retry that waits for it has
# missed the sign-on that should have brought it. Only a hang makes a sync
# of a dozen messages take most of it.
BACK_OFF_SECONDS = 60
AFTER_SIGN_ON_SECONDS = 45
DAEMON_ANSWER_WAIT = {"CORVANED_TEST_ANSWER_WAIT_SECONDS": ""}


def status(run):
    """GetStatus as a dict ({} when the call failed)."""
    code, text = run.rig.mail_call("GetStatus")
    if code != 0:
        return {}
    items = [part.strip().strip("'") for part in text.strip().strip("()").split(",") if part.strip()]
    return dict(zip(items[0::2], items[1::2]))


def notices(run):
    """The end-of-sync notices the mail application was sent, in order."""
    return [line for line in rig.Rig.read(run.rig.mailapp_out).splitlines() if "call EndSyncNotification" in line]


class RetryCase(unittest.TestCase):
    positions = None

    @classmethod
    def setUpClass(cls):
        if RetryCase.positions is None:
            RetryCase.positions = test_faults.inbox_positions()

    def frames(self, command):
        frames = self.positions["frames"]
        return frames.get(command, frames.get(str(command), 0))

    def run_with(self, layer=None, sync=None, env=None):
        run = test_faults.Run(layer=layer, sync=sync, env=env)
        self.addCleanup(run.close)
        self.assertTrue(run.sign_on(), run.story())
        return run

    def wait_level(self, run, seconds):
        """Waits, without asking for a sync, until the device is level; the
        problems left when the deadline passes."""
        problems = []

        def level():
            problems[:] = run.problems()
            return not problems
        run.rig.wait_for(level, seconds, step=0.5)
        return problems


class ForgottenSessionsTest(RetryCase):
    def test_failure_told_and_retried(self):
        # The whole reply to the inbox's last command of the first sync,
        # then the reset: the commands that follow name a session the
        # gateway no longer has.
        command = self.positions["first"][-1]
        run = self.run_with({"reconnect": "forget",
                             "cut": {"how": "reset", "command": command, "after": self.frames(command)}})
        run.sync_all()
        self.assertTrue(run.rig.wait_for(run.cut_done, rig.OUTCOME_SECONDS), "no cut" + run.story())
        self.assertTrue(run.rig.wait_for(lambda: notices(run), rig.OUTCOME_SECONDS), "no sync ended" + run.story())
        first = notices(run)[0]
        if run.problems():
            # The sync stopped short: it says so, and so does the status
            # while the device waits for the retry.
            self.assertIn("sync_error", first, run.story())
            told = status(run)
            if run.problems():
                self.assertIn("sync_error", told, "%r%s" % (told, run.story()))
        else:
            print("the first sync came through whole", file=sys.stderr)
        started = time.monotonic()
        problems = self.wait_level(run, rig.OUTCOME_SECONDS)
        self.assertEqual(problems, [], "\n".join(problems[:20]) + run.story())
        print("level %.0f s after the first sync ended" % (time.monotonic() - started), file=sys.stderr)
        self.assertTrue(run.rig.wait_for(lambda: "sync_error" not in status(run), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(run), run.story()))


class GlobalSessionEndedTest(RetryCase):
    def ended(self, run):
        try:
            log = run.rig.read_json("sim/gateway-log.json")
        except (OSError, ValueError):
            return []
        return [m["end_global"] for c in log.get("connections", []) for m in c.get("messages", [])
                if "end_global" in m]

    def test_ended_before_the_last_folder_is_retried(self):
        # After the inbox's last command the folders after it are left; the
        # sync's last command leaves nothing.
        places = [("before the last folder", self.positions["first"][-1], True),
                  ("with the last reply", self.positions["first_last"], False)]
        for how in ("flag", "system"):
            for place, command, short in places:
                with self.subTest(how=how, place=place):
                    # The daemon's own answer wait: a slow answer on a loaded
                    # machine must not start the sync again and move the
                    # commands away from their measured places.
                    run = self.run_with(sync={"end_global": {str(command): how}}, env=DAEMON_ANSWER_WAIT)
                    run.sync_all()
                    self.assertTrue(run.rig.wait_for(lambda: notices(run), rig.OUTCOME_SECONDS),
                                    "no sync ended" + run.story())
                    self.assertEqual([e["how"] for e in self.ended(run)], [how], run.story())
                    first = notices(run)[0]
                    if not short:
                        self.assertNotIn("sync_error", first, run.story())
                        self.assertEqual(run.problems(), [], run.story())
                        run.close()
                        continue
                    self.assertIn("sync_error server_refused", first, run.story())
                    self.assertNotEqual(run.problems(), [], "the first sync came through whole" + run.story())
                    told = status(run)
                    if run.problems():
                        self.assertEqual(told.get("sync_error"), "server_refused", "%r%s" % (told, run.story()))
                    started = time.monotonic()
                    problems = self.wait_level(run, rig.OUTCOME_SECONDS)
                    self.assertEqual(problems, [], "\n".join(problems[:20]) + run.story())
                    print("%s, %s: level %.0f s after the first sync ended" % (how, place, time.monotonic() - started),
                          file=sys.stderr)
                    self.assertTrue(run.rig.wait_for(lambda: "sync_error" not in status(run), rig.OUTCOME_SECONDS),
                                    "%r%s" % (status(run), run.story()))
                    run.close()


class CutInsideReplyTest(RetryCase):
    def test_retried_at_the_sign_on(self):
        # A command whose reply comes in several messages, cut after the
        # first of them.
        command = next((c for c in self.positions["first"] if self.frames(c) >= 3), None)
        if command is None:
            self.skipTest("no reply of several messages: %r" % self.positions)
        for reconnect in test_faults.RECONNECTS:
            with self.subTest(reconnect=reconnect):
                run = self.run_with({"reconnect": reconnect, "cut": {"how": "reset", "command": command, "after": 2}})
                run.sync_all()
                self.assertTrue(run.rig.wait_for(run.cut_done, rig.OUTCOME_SECONDS), "no cut" + run.story())
                self.assertTrue(run.rig.wait_for(lambda: run.rig.signed_on(2), rig.OUTCOME_SECONDS), run.story())
                signed_on = time.monotonic()
                problems = self.wait_level(run, rig.OUTCOME_SECONDS)
                self.assertEqual(problems, [], "\n".join(problems[:20]) + run.story())
                took = time.monotonic() - signed_on
                print("%s gateway: level %.1f s after the sign-on" % (reconnect, took), file=sys.stderr)
                self.assertLess(took, AFTER_SIGN_ON_SECONDS, "the retry waited for its back-off step" + run.story())
                run.close()


class Front:
    """An HTTP front on 127.0.0.1 before the simulator: while unavailable it
    answers every request 503 and closes; otherwise it passes the bytes on
    both ways. Its threads end with their sockets, at the latest when the
    test closes the front."""
    HEAD_LIMIT = 65536
    IDLE_SECONDS = 5

    def __init__(self, target_port):
        self.target_port = target_port
        self.unavailable = threading.Event()
        self.refused = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.closed = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.sockets.append(client)
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        if self.unavailable.is_set():
            client.settimeout(self.IDLE_SECONDS)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < self.HEAD_LIMIT:
                    data = client.recv(4096)
                    if not data:
                        break
                    head += data
                client.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
            except OSError:
                pass
            self.refused += 1
            client.close()
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=rig.OUTCOME_SECONDS)
        except OSError:
            client.close()
            return
        self.sockets.append(upstream)
        threading.Thread(target=self.pipe, args=(upstream, client), daemon=True).start()
        self.pipe(client, upstream)

    @staticmethod
    def pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.closed = True
        for sock in [self.listener] + self.sockets:
            try:
                sock.close()
            except OSError:
                pass


class FrontRig(test_faults.LayerRig):
    """The simulator's HTTP front reached through a Front."""

    def start_simulator(self):
        super().start_simulator()
        url = urlparse(self.url)
        self.front = Front(url.port)
        self.url = "%s://127.0.0.1:%d" % (url.scheme, self.front.port)

    def stop(self):
        super().stop()
        if getattr(self, "front", None) is not None:
            self.front.close()


class UnavailableFrontTest(RetryCase):
    def test_retried_at_the_sign_on_after_the_window(self):
        run = test_faults.Run(rig_class=FrontRig, transport="http")
        self.addCleanup(run.close)
        the_rig = run.rig
        the_rig.front.unavailable.set()
        the_rig.connect()
        run.sync_all()
        failed = lambda: "DelayedSyncManager->SyncFailed" in the_rig.output()  # noqa: E731
        self.assertTrue(the_rig.wait_for(failed, rig.OUTCOME_SECONDS), "the sync did not fail" + run.story())
        self.assertGreater(the_rig.front.refused, 0, run.story())
        the_rig.front.unavailable.clear()
        self.assertTrue(the_rig.wait_for(lambda: the_rig.signed_on(1), rig.OUTCOME_SECONDS), run.story())
        signed_on = time.monotonic()
        problems = self.wait_level(run, rig.OUTCOME_SECONDS)
        self.assertEqual(problems, [], "\n".join(problems[:20]) + run.story())
        took = time.monotonic() - signed_on
        print("level %.1f s after the sign-on (%d requests refused)" % (took, the_rig.front.refused),
              file=sys.stderr)
        self.assertLess(took, AFTER_SIGN_ON_SECONDS, "the retry waited for its back-off step" + run.story())


class ReadOnlyDatabaseTest(RetryCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("making the database read-only for a root daemon needs chattr, as root")

    def immutable(self, run, on):
        subprocess.run(["chattr", "+i" if on else "-i", run.rig.path(rig.DATABASE)], check=True,
                       timeout=rig.OUTCOME_SECONDS)

    def test_failure_told_and_mail_once_writable(self):
        run = test_faults.Run()
        self.addCleanup(run.close)
        # The account stored, then the file write-protected under the daemon.
        run.rig.stop_process("corvaned")
        self.immutable(run, True)
        self.addCleanup(self.immutable, run, False)
        run.rig.start_daemon()
        self.assertTrue(run.sign_on(), run.story())
        run.sync_all()
        self.assertTrue(run.rig.wait_for(lambda: "sync_error" in status(run), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(run), run.story()))
        self.assertEqual(status(run)["sync_error"], "database_readonly", run.story())
        self.assertTrue(run.rig.wait_for(lambda: any("sync_error" in line for line in notices(run)),
                                         rig.OUTCOME_SECONDS), run.story())
        self.assertNotEqual(run.problems(), [], "synced into a read-only database" + run.story())

        self.immutable(run, False)
        problems = self.wait_level(run, rig.OUTCOME_SECONDS)
        self.assertEqual(problems, [], "\n".join(problems[:20]) + run.story())
        self.assertTrue(run.rig.wait_for(lambda: "sync_error" not in status(run), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(run), run.story()))


# Setting identifiers the settings methods are asked for: the user name and
# the log level, both read by the daemon before the database is protected.
USER_NAME_SETTING = 0x42000050
LOG_LEVEL_SETTING = 0x01000013
STATUS_CALLS = 10


def immutable(path, on):
    subprocess.run(["chattr", "+i" if on else "-i", path], check=True, timeout=rig.OUTCOME_SECONDS)


class ProtectedWhileRunningTest(test_e2e.RigTest):
    """The mail database made read-only (the immutable flag) under the
    running daemon, after a sync, then a push of a new message: the push's
    write is refused, and nothing can be read from the file until it is
    writable again. The status is answered all along, as last read and
    naming the failure; the settings methods answer the values they last
    read. Made writable again, the pushed message comes once, nobody
    asking."""
    root_prefix = "corvane-retries-"
    messages = 10

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("making the database read-only for a root daemon needs chattr, as root")
        self.protected = False
        super().setUp()

    def tearDown(self):
        # Before the root goes: a protected file could not be removed.
        if self.protected:
            immutable(self.rig.path(rig.DATABASE), False)
        super().tearDown()

    def protect(self, on):
        immutable(self.rig.path(rig.DATABASE), on)
        self.protected = on

    def rig_options(self):
        options = super().rig_options()
        # The push waits for the test's word: the database is protected first.
        self.trigger = os.path.join(self.root, "sim", "push")
        options["sync_extra"] = {"pushes": [{"idle": 0, "file": self.trigger, "edit": {"add": [test_e2e.PUSHED]},
                                             "push": {"folder": 1}}]}
        return options

    def settings(self):
        return (self.call("GetServerSettingString", str(USER_NAME_SETTING)),
                self.call("GetSystemSettingLong", str(LOG_LEVEL_SETTING)))

    def pushed(self):
        return self.rig.database_rows("select count(*) from MAILFIELDS where emlSubject = ?",
                                      (test_e2e.PUSHED["subject"],))

    def test_status_answered_and_pushed_mail_kept(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        settings = self.settings()
        self.assertEqual(settings, ((0, "('%s',)\n" % rig.USERNAME), (0, "(3,)\n")))
        ends = len(notices(self))
        self.protect(True)
        with open(self.trigger, "w"):
            pass
        # The first sync may still be ending: the push's end is one that
        # follows it.
        told = lambda: any("sync_error database_readonly" in n for n in notices(self)[ends:])  # noqa: E731
        self.assertTrue(self.rig.wait_for(told, rig.OUTCOME_SECONDS),
                        "%r%s" % (notices(self)[ends:], self.story()))
        answers = [self.call("GetStatus") for _ in range(STATUS_CALLS)]
        failed = [text for code, text in answers if code != 0]
        print("\nfigure: GetStatus failed %d of %d calls while the database was read-only" %
              (len(failed), len(answers)), file=sys.stderr)
        self.assertEqual(failed, [], self.story())
        for _, text in answers:
            for pair in ("'sync_error', 'database_readonly'", "'account_valid', '1'", "'inbox_synced', '1'"):
                self.assertIn(pair, text)
        self.assertEqual(self.settings(), settings, self.story())

        self.protect(False)
        writable = time.monotonic()
        self.assertTrue(self.rig.wait_for(lambda: self.pushed() == [(1,)], rig.OUTCOME_SECONDS),
                        "the pushed message did not come" + self.story())
        print("figure: the pushed message came %.1f s after the file was writable again" %
              (time.monotonic() - writable), file=sys.stderr)
        self.wait_synced()
        self.assert_clean_end()
        self.assertTrue(self.rig.wait_for(lambda: "sync_error" not in status(self), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(self), self.story()))


# The daemon home's file system in the disk-full case: room for the start
# and some of the download, not for the whole mailbox; then room for all.
SMALL_HOME = "8m"
ROOMY_HOME = "64m"
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18


def own_mount_namespace():
    """Moves this process, and every process it starts from now on, into a
    mount namespace of its own, whose mounts go when the last of them ends;
    false when that cannot be done (not root)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    return libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) == 0


class SmallHomeRig(rig.Rig):
    """The rig with the daemon home on a tmpfs of home_size bytes of its
    own (in the test's own mount namespace)."""
    home_size = SMALL_HOME

    def prepare_root(self):
        home = self.path(rig.HOME)
        os.makedirs(home, exist_ok=True)
        if not os.path.ismount(home):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % self.home_size, "corvane-home",
                            home], check=True, timeout=rig.OUTCOME_SECONDS)
        super().prepare_root()

    def grow_home(self):
        self.resize_home(ROOMY_HOME)

    def resize_home(self, size):
        subprocess.run(["mount", "-o", "remount,size=%s" % size, self.path(rig.HOME)], check=True,
                       timeout=rig.OUTCOME_SECONDS)

    def stop(self):
        try:
            super().stop()
        finally:
            if os.path.ismount(self.path(rig.HOME)):
                subprocess.run(["umount", "--lazy", self.path(rig.HOME)], timeout=rig.OUTCOME_SECONDS)


class DiskFullTest(test_e2e.RigTest):
    """A first download of 2,001 messages into a daemon home on an 8 MB
    file system: the sync stops on the full disk (the gateway core finds no
    room for a message of the download above the low-disk threshold), which
    the status names as such, not as another program's lock, for as long as
    it lasts; what the device stored holds: each message whole and once.
    With room again, a sync brings the rest."""
    root_prefix = "corvane-retries-"
    rig_class = SmallHomeRig
    messages = 2001
    SAMPLES = 10

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a file system of the test's own needs root (mount)")
        if not own_mount_namespace():
            self.skipTest("no mount namespace of the test's own: %s" % os.strerror(ctypes.get_errno()))
        super().setUp()

    def stored_problems(self):
        """What is wrong with the messages the device holds, by the
        gateway's: a subject it does not have, a message twice, a body that
        is not the gateway's, an attachment without its file or the other
        way round."""
        box = mailboxfile.Mailbox.load(self.mailbox())
        bodies = {m.get("subject", ""): m.get("body", "") for m in box.data["messages"]}
        database = self.rig.snapshot()
        problems = engine_check.attachments(database, self.rig.path(rig.HOME))
        seen = set()
        for key, subject in self.rig.database_rows("select ID, emlSubject from MAILFIELDS") or []:
            if subject not in bodies:
                problems.append("item %d: %r is no message of the gateway" % (key, subject))
            elif subject in seen:
                problems.append("item %d: %r twice" % (key, subject))
            elif self.rig.read(self.rig.path("%s/body/%d" % (rig.HOME, key))) != bodies[subject]:
                problems.append("item %d: body not the gateway's" % key)
            seen.add(subject)
        return problems

    def test_full_disk_told_while_it_lasts_and_the_data_holds(self):
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: "sync_error" in status(self), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(self), self.story()))
        samples = []
        for _ in range(self.SAMPLES):
            samples.append(status(self).get("sync_error"))
            time.sleep(0.5)
        held = self.rig.database_rows("select count(*) from MAILFIELDS")[0][0]
        room = os.statvfs(self.rig.path(rig.HOME))
        print("\nfigure: %d of %d samples disk_full (%r), %d of %d messages stored, %d KiB free" %
              (samples.count("disk_full"), len(samples), sorted(set(samples), key=str), held, self.messages,
               room.f_bavail * room.f_frsize // 1024), file=sys.stderr)
        self.assertEqual(samples, ["disk_full"] * self.SAMPLES, self.story())
        self.assertIn("sync_error disk_full", notices(self)[0], self.story())
        self.assertLess(held, self.messages, "the whole mailbox fitted" + self.story())
        self.assertEqual(self.rig.database_rows("pragma integrity_check"), [("ok",)])
        self.assertEqual(self.stored_problems(), [], self.story())

        self.rig.grow_home()
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()
        self.assertTrue(self.rig.wait_for(lambda: "sync_error" not in status(self), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(self), self.story()))


class RoomyHomeRig(SmallHomeRig):
    home_size = ROOMY_HOME


class KeptCopyOnASmallDiskTest(test_e2e.RigTest):
    """The mail database found damaged at a start, on a daemon home with
    room for the mail but not for the mail and the damaged file kept beside
    it: the kept copy goes, with a notice in the log, and the mail all comes
    back."""
    root_prefix = "corvane-retries-"
    rig_class = RoomyHomeRig
    messages = 300
    # A table no remake carries: the kept copy is this much larger than the
    # database made anew.
    BALLAST_BYTES = 3 * 1024 * 1024
    # The home's room above what the synced device holds, low-disk threshold
    # and all: less than the mail's own rows take.
    MARGIN_BYTES = 100000 + 96 * 1024

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a file system of the test's own needs root (mount)")
        if not own_mount_namespace():
            self.skipTest("no mount namespace of the test's own: %s" % os.strerror(ctypes.get_errno()))
        super().setUp()

    def test_the_copy_goes_and_the_mail_comes_back(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.rig.stop_process("corvaned")
        database = self.database()
        test_damage.sqlite_tool(database, "create table BALLAST (DATA); insert into BALLAST values (zeroblob(%d))" %
                                self.BALLAST_BYTES)
        test_damage.spoil_middle_leaf(database, "MAILFIELDS", zero_cells=False)
        home = os.statvfs(self.rig.path(rig.HOME))
        used = (home.f_blocks - home.f_bfree) * home.f_frsize
        self.rig.resize_home("%dk" % ((used + self.MARGIN_BYTES) // 1024 + 1))

        self.rig.start_daemon()
        # Nobody asks for a sync: the start that made the database anew does.
        self.sign_on(count=2)
        self.wait_synced()
        room = os.statvfs(self.rig.path(rig.HOME))
        print("\nfigure: %d messages back, %d KiB free, copy kept: %s" %
              (self.rig.database_rows("select count(*) from MAILFIELDS")[0][0],
               room.f_bavail * room.f_frsize // 1024, os.path.exists(database + ".damaged")), file=sys.stderr)
        self.assertFalse(os.path.exists(database + ".damaged"), self.story())
        self.assertIn("Kept copy of the damaged mail database %s.damaged removed" % database, self.rig.output(),
                      self.story())
        self.assertTrue(self.rig.wait_for(lambda: "sync_error" not in status(self), rig.OUTCOME_SECONDS),
                        "%r%s" % (status(self), self.story()))
        self.assert_clean_end()


if __name__ == "__main__":
    unittest.main()
