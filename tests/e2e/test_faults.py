#!/usr/bin/python3
"""corvaned end to end under gateway faults: for the inbox's first sync and
for a later one, each fault at each of the inbox's commands, then syncs
until the device is level with the gateway, then a quiet sync. The counts
are what is checked: every mailbox message once on the device (by its
device key and by its subject), nothing added on the gateway, no attachment
row without its file and no file without its row, an empty edit log.
Equality of the two sides alone would miss a message doubled on both.

Run the cases of one fault: test_faults.py FaultMatrix.test_NOSERVICE
(CORVANED_EXE names the daemon; E2E_KEEP=1 keeps the roots). A lost answer
("silent": the command is taken and never answered) and the EXPIRED status
end the sync through the daemon's answer wait, which the rig shortens.

CutMatrix drops the connection instead (a reset, or a gateway that stops
reading and then closes), against a gateway that keeps its sessions over
the partial reconnect that follows and one that loses them: the cases of
one gateway, cut and sync run with test_faults.py -k test_keep_reset_first_."""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tests", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402
import mailboxfile  # noqa: E402

# Gateways that keep their sessions over a partial reconnect, and ones that
# lose them with the connection.
RECONNECTS = ("keep", "forget")
PROFILE_SERVICE = 1801
SIGN_ON_SECONDS = rig.OUTCOME_SECONDS
SYNC_SECONDS = rig.OUTCOME_SECONDS
MESSAGES = 12
INBOX = 1
# The daemon does not act on EXPIRED: like a lost answer ("silent"), it ends
# the sync through the answer wait, shortened here so a case takes seconds.
FAULTS = ["EXPIRED", "NOSERVICE", "SERVERDATALOSS", "end", "garbage", "silent", "kill"]
ANSWER_WAIT = {"CORVANED_TEST_ANSWER_WAIT_SECONDS": "5"}
# Messages the gateway adds for the later sync, one with an attachment.
LATER = [{"folder": INBOX, "subject": "Later %d" % n, "from": "later@example.test", "body": "later %d\n" % n}
         for n in range(3)]
LATER[0]["attachments"] = [{"name": "later.bin", "type": "application/octet-stream", "data": "TGF0ZXIgZGF0YQ=="}]


class LayerRig(rig.Rig):
    """A rig whose gateway's message layer takes more keys: what a partial
    reconnect finds there, a cut of the connection."""

    def __init__(self, *args, layer=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.layer = layer or {}

    def scenario(self):
        scenario = super().scenario()
        scenario["message_layer"].update(self.layer)
        return scenario


class Run(test_e2e.SyncsToLevel):
    """One rig: the daemon against the simulator with one fault placed."""

    def __init__(self, at=None, layer=None, messages=MESSAGES, env=None, rig_class=None, transport="tcp", sync=None):
        self.root = tempfile.mkdtemp(prefix="corvane-faults-")
        os.makedirs(os.path.join(self.root, "sim"), exist_ok=True)
        script = os.path.join(self.root, "sim", "script.json")
        with open(script, "w") as out:
            json.dump({"steps": [{"when": "StartSessionRequest2", "count": 2, "edit": {"add": LATER}}]}, out)
        extra = dict(sync or {}, script=script)
        if at:
            extra["at"] = at
        self.rig = (rig_class or LayerRig)(self.root, transport=transport, messages=messages, sync_extra=extra,
                                           daemon_env=dict(ANSWER_WAIT, **(env or {})), layer=layer)
        self.rig.start()
        self.original = self.rig.path("sim/mailbox.orig.json")
        shutil.copyfile(self.rig.path("sim/mailbox.json"), self.original)

    def close(self):
        self.rig.stop()
        test_e2e.discard_root(self.root)

    def story(self):
        return test_e2e.story(self.rig, 30, 30)

    def sign_on(self, count=1):
        self.rig.connect()
        return self.rig.wait_for(lambda: self.rig.signed_on(count), SIGN_ON_SECONDS)

    def commands(self):
        """Every command the device sent, taken or not: the simulator counts
        them alike when it places a fault."""
        try:
            return [c for c in self.rig.read_json("sim/sync-log.json").get("commands", []) if c["dir"] == "in"]
        except (OSError, ValueError):
            return []

    def starts(self):
        return sum(1 for c in self.commands() if c["command"] == "StartSessionRequest2" and "refused" not in c)

    def expected(self):
        """Subjects per folder: the original mailbox, and the later
        messages once the later sync has started."""
        box = mailboxfile.Mailbox.load(self.original)
        subjects = {}
        for m in box.data["messages"]:
            subjects.setdefault(m["folder"], []).append(m.get("subject", ""))
        if self.starts() >= 2:
            for m in LATER:
                subjects.setdefault(m["folder"], []).append(m["subject"])
        return {f: sorted(s) for f, s in subjects.items()}

    def problems(self):
        """What keeps every message from being there once on each side."""
        try:
            database = self.rig.snapshot()
            problems = engine_check.compare(database, self.rig.path(rig.HOME), self.rig.path("sim/mailbox.json"))
            problems += engine_check.attachments(database, self.rig.path(rig.HOME))
            box = mailboxfile.Mailbox.load(self.rig.path("sim/mailbox.json"))
            for folder, want in self.expected().items():
                on_gateway = sorted(m.get("subject", "") for m in box.data["messages"]
                                    if m["folder"] == folder and not m.get("deleted"))
                if on_gateway != want:
                    problems.append("folder %d: gateway holds %d messages, %d expected" %
                                    (folder, len(on_gateway), len(want)))
                on_device = sorted(r[0] for r in self.rig.database_rows(
                    "select emlSubject from MAILFIELDS where FOLDER = ?", (folder,)) or [])
                items = (self.rig.database_rows("select count(*) from SITEMS where FOLDER = ?", (folder,))
                         or [(0,)])[0][0]
                if on_device != want or items != len(want):
                    problems.append("folder %d: device holds %d items, %d distinct subjects, %d expected" %
                                    (folder, items, len(set(on_device)), len(want)))
            if (self.rig.database_rows("select count(*) from EDITLOG") or [(1,)])[0][0] != 0:
                problems.append("edit log not empty")
        except Exception as error:  # the files may be half written while the run goes on
            problems = ["unreadable: %r" % error]
        return problems

    def counts(self):
        """Messages on each side and those held twice, for the record."""
        box = mailboxfile.Mailbox.load(self.rig.path("sim/mailbox.json"))
        gateway = [m.get("subject", "") for m in box.data["messages"] if not m.get("deleted")]
        device = [r[0] for r in self.rig.database_rows("select emlSubject from MAILFIELDS") or []]
        return "device %d (%d twice), gateway %d (%d twice)" % (
            len(device), len(device) - len(set(device)), len(gateway), len(gateway) - len(set(gateway)))

    def cut_done(self):
        try:
            log = self.rig.read_json("sim/gateway-log.json")
        except (OSError, ValueError):
            return False
        return any((c.get("end") or "").startswith("cut: ") for c in log.get("connections", []))

    def gateway_frames(self):
        """Per sync command of the run, how many frames the gateway sent
        for it (its ACK, then the reply's messages)."""
        frames = {}
        try:
            log = self.rig.read_json("sim/gateway-log.json")
        except (OSError, ValueError):
            return frames
        for connection in log.get("connections", []):
            for entry in connection.get("messages", []):
                if "gateway_frames" in entry:
                    frames[entry["command"]] = entry["gateway_frames"]
        return frames


def inbox_positions():
    """The numbers (in the simulator's count of sync commands) of the
    inbox's commands in the first sync and in the later one, and of the
    first sync's last command, from a run without faults, and the
    gateway's frames for each."""
    run = Run()
    try:
        if not run.sign_on():
            raise rig.Failure("no sign-on" + run.story())
        first = run.level()
        if first:
            raise rig.Failure("\n".join(first) + run.story())
        later = run.level()
        if later:
            raise rig.Failure("\n".join(later) + run.story())
        inbox = mailboxfile.Mailbox.load(run.rig.path("sim/mailbox.json")).folder(INBOX)["server_id"]
        positions = {"first": [], "later": []}
        session = 0
        for number, c in enumerate(run.commands(), start=1):
            start = c["command"] == "StartSessionRequest2"
            session += 1 if start else 0
            if session in (1, 2) and (start or (c.get("body") or {}).get("folder_id") == inbox):
                positions["first" if session == 1 else "later"].append(number)
            if session == 1:
                positions["first_last"] = number
        if not positions["first"] or not positions["later"]:
            raise rig.Failure("the inbox's commands were not found in both syncs: %r" % positions)
        positions["frames"] = run.gateway_frames()
        return positions
    finally:
        run.close()


class FaultMatrix(unittest.TestCase):
    positions = None

    @classmethod
    def setUpClass(cls):
        if FaultMatrix.positions is None:
            FaultMatrix.positions = inbox_positions()
            print("inbox commands: %r" % FaultMatrix.positions, file=sys.stderr)

    def run_case(self, fault, sync, number):
        at = None if fault == "kill" else {str(number): fault}
        run = Run(at)
        try:
            self.assertTrue(run.sign_on(), run.story())
            if sync == "later":
                self.assertEqual(run.level(), [], "first sync" + run.story())
            if fault == "kill":
                # Killed once the command is in the gateway's log.
                run.sync_all()
                run.rig.wait_for(lambda: len(run.commands()) >= number, SYNC_SECONDS, step=0.02)
                run.rig.stop_process("corvaned", signal.SIGKILL)
                run.rig.start_daemon()
                self.assertTrue(run.sign_on(2), run.story())
            else:
                run.sync_all()
                run.rig.wait_for(lambda: len(run.commands()) >= number, SYNC_SECONDS, step=0.1)
            problems = run.level()
            self.assertEqual(problems, [], "%s at command %d of the %s sync\n%s%s" %
                             (fault, number, sync, "\n".join(problems[:20]), run.story()))
            # One more sync, after which nothing may be off. A sync that a
            # gateway fault's after-effects end early (the connection still
            # backing off) is asked for again, as the user would.
            problems = run.level()
            self.assertEqual(problems, [], "%s at command %d of the %s sync, quiet sync\n%s%s" %
                             (fault, number, sync, "\n".join(problems[:20]), run.story()))
            print("%s at command %d of the %s sync: %s" % (fault, number, sync, run.counts()), file=sys.stderr)
        finally:
            run.close()

    def run_fault(self, fault):
        for sync in ("first", "later"):
            # The start of the session is the inbox's too; for a kill the
            # gateway's log is written at starts and added keys only.
            for number in self.positions[sync]:
                with self.subTest(fault=fault, sync=sync, command=number):
                    self.run_case(fault, sync, number)


for _fault in FAULTS:
    setattr(FaultMatrix, "test_" + _fault, lambda self, fault=_fault: self.run_fault(fault))


class LostAnswerTest(unittest.TestCase):
    """The connection goes down right after the gateway acknowledged the
    device's first request (the profile request of the first sync): the
    answer is gone with it. The sync goes on after the partial reconnect,
    whether the gateway kept its sessions (it sends the answer again, to a
    session the device has ended) or lost them."""

    def test_profile_answer_lost(self):
        for reconnect in RECONNECTS:
            with self.subTest(reconnect=reconnect):
                run = Run(layer={"reconnect": reconnect,
                                 "cut": {"how": "reset", "service": PROFILE_SERVICE, "command": 1, "after": 1}})
                try:
                    self.assertTrue(run.sign_on(), run.story())
                    started = time.monotonic()
                    problems = run.level()
                    self.assertEqual(problems, [], "\n".join(problems[:20]) + run.story())
                    self.assertTrue(run.cut_done(), "no cut" + run.story())
                    print("%s gateway: level %.0f s after the sync was asked for: %s" % (
                        reconnect, time.monotonic() - started, run.counts()), file=sys.stderr)
                    self.assertEqual(run.level(), [], "quiet sync" + run.story())
                finally:
                    run.close()


# A dropped connection: at each of the device's frames of the inbox's
# commands (the command is lost) and after each of the gateway's frames for
# them (its ACK, then the reply), in the inbox's first sync and in a later
# one; against a gateway that keeps its sessions over the partial
# reconnect that follows and against one that loses them (and refuses the
# sync session it no longer has).
CUTS = ("reset", "stall")
# Places per sync: the inbox's n-th command, and the gateway's frames
# before the cut. Places the measured run does not have are skipped.
MAX_COMMANDS = 6
MAX_AFTER = 4
# A gateway that loses its place in the folder but takes the cut sync
# session's next command, serving the folder again from its first batch:
# in the first sync, where the device holds what it stored of that session.
RESTART = ("restart", "first")


class CutMatrix(unittest.TestCase):
    positions = None

    @classmethod
    def setUpClass(cls):
        if CutMatrix.positions is None:
            CutMatrix.positions = inbox_positions()
            print("inbox commands: %r" % CutMatrix.positions, file=sys.stderr)

    def run_cut(self, reconnect, how, sync, index, after):
        commands = self.positions[sync]
        if index >= len(commands):
            self.skipTest("the %s sync has %d inbox commands" % (sync, len(commands)))
        number = commands[index]
        frames = self.positions["frames"].get(number, self.positions["frames"].get(str(number), 0))
        if after > frames:
            self.skipTest("the gateway sends %d frames for command %d" % (frames, number))
        run = Run(layer={"reconnect": reconnect, "cut": {"how": how, "command": number, "after": after}})
        place = "%s cut at command %d after %d gateway frames of the %s sync, %s gateway" % (
            how, number, after, sync, reconnect)
        try:
            self.assertTrue(run.sign_on(), run.story())
            if sync == "later":
                self.assertEqual(run.level(), [], "first sync" + run.story())
            problems = run.level()
            self.assertEqual(problems, [], "%s\n%s%s" % (place, "\n".join(problems[:20]), run.story()))
            problems = run.level()
            self.assertEqual(problems, [], "%s, quiet sync\n%s%s" % (place, "\n".join(problems[:20]), run.story()))
            if not run.cut_done():
                # On a loaded machine an answer may take longer than the
                # short answer wait these runs give the device, which then
                # starts its session again: the measured run's commands may
                # then be placed differently from this run's. A place this
                # run never reached is not a fault.
                sent = run.gateway_frames().get(number)
                if sent is None or sent < after:
                    self.skipTest("%s: this run's gateway sent %s frames for it" % (
                        place, "no" if sent is None else sent))
            self.assertTrue(run.cut_done(), "no cut: " + place + run.story())
            print("%s: %s" % (place, run.counts()), file=sys.stderr)
        finally:
            run.close()


for _reconnect, _syncs in [(r, ("first", "later")) for r in RECONNECTS] + [(RESTART[0], RESTART[1:])]:
    for _how in CUTS:
        for _sync in _syncs:
            for _index in range(MAX_COMMANDS):
                for _after in range(MAX_AFTER + 1):
                    _name = "test_%s_%s_%s_%d_%d" % (_reconnect, _how, _sync, _index + 1, _after)

                    def _case(self, reconnect=_reconnect, how=_how, sync=_sync, index=_index, after=_after):
                        self.run_cut(reconnect, how, sync, index, after)
                    setattr(CutMatrix, _name, _case)

if __name__ == "__main__":
    unittest.main()
