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
end the sync through the daemon's answer wait, which the rig shortens."""

import json
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tests", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402
import mailboxfile  # noqa: E402

SIGN_ON_SECONDS = rig.OUTCOME_SECONDS
SYNC_SECONDS = rig.OUTCOME_SECONDS
# A sync asked for again this often while the device is not level: the
# daemon may still be ending the broken one when the first request comes.
RETRY_SECONDS = 20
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


class Run:
    """One rig: the daemon against the simulator with one fault placed."""

    def __init__(self, at=None):
        self.root = tempfile.mkdtemp(prefix="corvane-faults-")
        os.makedirs(os.path.join(self.root, "sim"), exist_ok=True)
        script = os.path.join(self.root, "sim", "script.json")
        with open(script, "w") as out:
            json.dump({"steps": [{"when": "StartSessionRequest2", "count": 2, "edit": {"add": LATER}}]}, out)
        extra = {"script": script}
        if at:
            extra["at"] = at
        self.rig = rig.Rig(self.root, messages=MESSAGES, sync_extra=extra, daemon_env=ANSWER_WAIT)
        self.rig.start()
        self.original = self.rig.path("sim/mailbox.orig.json")
        shutil.copyfile(self.rig.path("sim/mailbox.json"), self.original)

    def close(self):
        self.rig.stop()
        if os.environ.get("E2E_KEEP"):
            print("kept " + self.root, file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def story(self):
        return "\n--- daemon ---\n%s\n--- gateway ---\n%s" % (
            self.rig.tail(self.rig.daemon_out, 30) + "\n" + self.rig.tail(self.rig.path(rig.LOG), 30),
            self.rig.tail(self.rig.path("sim/gateway-log.json"), 30))

    def sign_on(self, count=1):
        self.rig.connect()
        return self.rig.wait_for(lambda: self.rig.signed_on(count), SIGN_ON_SECONDS)

    def sync_all(self):
        self.rig.mail_call("SyncAllFolders", "true")

    def commands(self):
        """Every command the device sent, taken or not: the simulator counts
        them alike when it places a fault."""
        try:
            return [c for c in self.rig.read_json("sim/sync-log.json").get("commands", []) if c["dir"] == "in"]
        except (OSError, ValueError):
            return []

    def starts(self):
        return sum(1 for c in self.commands() if c["command"] == "StartSessionRequest2" and "refused" not in c)

    def sync_ends(self):
        return self.rig.read(self.rig.mailapp_out).count("call EndSyncNotification")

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
            problems = engine_check.compare(self.rig.path(rig.DATABASE), self.rig.path(rig.HOME),
                                            self.rig.path("sim/mailbox.json"))
            problems += engine_check.attachments(self.rig.path(rig.DATABASE), self.rig.path(rig.HOME))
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

    def level(self):
        """Syncs until a sync has ended and the device is level with the
        gateway; the problems left when the deadline passes. The ended sync
        counts: without it a device already level would pass before the
        sync asked for had even begun."""
        problems = []
        asked = [0]
        ends = self.sync_ends()

        def done():
            problems[:] = self.problems()
            asked[0] += 1
            if (problems or self.sync_ends() == ends) and asked[0] % int(RETRY_SECONDS / 0.5) == 0:
                self.sync_all()
            return not problems and self.sync_ends() > ends
        self.sync_all()
        if not self.rig.wait_for(done, SYNC_SECONDS, step=0.5) and self.sync_ends() == ends:
            problems.append("no sync ended")
        return problems


def inbox_positions():
    """The numbers (in the simulator's count of sync commands) of the
    inbox's commands in the first sync and in the later one, from a run
    without faults."""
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
        if not positions["first"] or not positions["later"]:
            raise rig.Failure("the inbox's commands were not found in both syncs: %r" % positions)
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

if __name__ == "__main__":
    unittest.main()
