#!/usr/bin/python3
"""corvaned end to end: the real daemon in a fresh device root against the
gateway simulator over TCP, HTTP and HTTPS: sign-on, whole syncs checked
against the simulator's mailbox, pushes, sending, the server profile, the
bus methods, and a killed daemon, a dropped connection and garbage replies.

Run one class: test_e2e.py FullSyncTcpTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import email
import email.message
import email.policy
import os
import re
import shutil
import signal
import sqlite3
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402

sys.path.insert(0, os.path.join(rig.SOURCE, "tests", "Fernhook", "plugin"))
sys.path.insert(0, os.path.join(rig.SOURCE, "tools", "gatewaysim"))

import engine_check  # noqa: E402
import mailboxfile  # noqa: E402

SIGN_ON_SECONDS = rig.OUTCOME_SECONDS
SYNC_SECONDS = rig.OUTCOME_SECONDS


def story(the_rig, lines=40, log_lines=40):
    """What to show when a check on a rig fails: the tails of the daemon's
    output, its log file and the gateway's log."""
    return "\n--- daemon ---\n%s\n--- gateway ---\n%s" % (
        the_rig.tail(the_rig.daemon_out, lines) + "\n" + the_rig.tail(the_rig.path(rig.LOG), log_lines),
        the_rig.tail(the_rig.path("sim/gateway-log.json"), lines))


def discard_root(root):
    """A root done with goes, unless E2E_KEEP asks to keep it."""
    if os.environ.get("E2E_KEEP"):
        print("kept " + root, file=sys.stderr)
    else:
        shutil.rmtree(root, ignore_errors=True)


class SyncsToLevel:
    """Syncs asked for until the device is level with the gateway, for a
    case or a run that has a rig and problems() (what keeps every message
    from being there once on each side)."""
    # A sync asked for again this often while the device is not level: the
    # daemon may still be ending the broken one when the first request comes.
    retry_seconds = 20

    def sync_ends(self):
        return self.rig.read(self.rig.mailapp_out).count("call EndSyncNotification")

    def sync_all(self):
        """Asked for whatever the answer: the daemon may still be ending a
        broken sync."""
        self.rig.mail_call("SyncAllFolders", "true")

    def level(self):
        """Syncs until a sync has ended and the device is level with the
        gateway; the problems left when the deadline passes. The ended sync
        counts: without it a device already level would pass before the
        sync asked for had even begun. Only an end that came after the
        device was last seen short counts: a sync that failed early ends
        before the one still filling the device, which is then not done
        (a later sync asked for at once would find it still running). The
        deadline moves on each time the device comes nearer the gateway than
        it has been: a download cut again and again on a loaded machine goes
        on slowly, one that stopped does not."""
        problems = []
        asked = [0]
        ends = [self.sync_ends()]

        def done():
            # Read before the device: an end that follows a short device
            # is never counted with it.
            seen = self.sync_ends()
            problems[:] = self.problems()
            if problems:
                ends[0] = seen
            asked[0] += 1
            if (problems or self.sync_ends() == ends[0]) and asked[0] % int(self.retry_seconds / 0.5) == 0:
                self.sync_all()
            return not problems and self.sync_ends() > ends[0]

        # Only a new low counts as advance: a sync asked for again, or a
        # read that met the daemon's write, makes the count go up and down
        # by itself.
        fewest = [None]

        def measure():
            finished = done()
            if not any(p.startswith("unreadable") for p in problems):
                fewest[0] = len(problems) if fewest[0] is None else min(fewest[0], len(problems))
            return finished, fewest[0]
        self.sync_all()
        if not self.rig.wait_progress(measure, SYNC_SECONDS, step=0.5) and self.sync_ends() == ends[0]:
            problems.append("no sync ended")
        return problems


class RigTest(unittest.TestCase):
    """A case on a rig of its own in a fresh root, made from the class's
    settings: the rig's class, the transport, the mailbox's size, a
    misbehaving gateway, the daemon's test-only environment."""
    rig_class = rig.Rig
    root_prefix = "corvane-e2e-"
    transport = "tcp"
    trust = "own"
    messages = 40
    arguments = ()
    sync_extra = None
    hostile = None
    daemon_env = None
    gateway_password = None
    # Lines of the daemon's log file a failure shows.
    story_log_lines = 40

    def setUp(self):
        self.start_rig()

    def rig_options(self):
        return {"transport": self.transport, "trust": self.trust, "messages": self.messages,
                "sync_extra": self.sync_extra, "hostile": self.hostile, "daemon_env": self.daemon_env,
                "gateway_password": self.gateway_password}

    def start_rig(self):
        self.root = tempfile.mkdtemp(prefix=self.root_prefix)
        self.rig = self.rig_class(self.root, **self.rig_options())
        self.rig.start(self.arguments)

    def tearDown(self):
        # A case that starts its rig itself may end before it has one.
        if getattr(self, "rig", None) is None:
            return
        self.rig.stop()
        discard_root(self.root)

    def story(self):
        """What to show when a check fails."""
        return story(self.rig, log_lines=self.story_log_lines)

    def sign_on(self, count=1):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(lambda: self.rig.signed_on(count), SIGN_ON_SECONDS), self.story())

    def sync_all(self):
        """The user starts a sync of every folder."""
        status, text = self.call("SyncAllFolders", "true")
        self.assertEqual((status, text.split("\n")[0]), (0, "(0,)"), text)

    def call(self, method, *arguments):
        return self.rig.mail_call(method, *arguments)

    def assert_clean_end(self):
        """Nothing of a broken sync is left: no edit-log rows, no attachment
        file without its row, no message twice."""
        self.assertEqual(self.rig.database_rows("select count(*) from EDITLOG"), [(0,)])
        self.assertEqual(engine_check.attachments(self.database(), self.rig.path(rig.HOME)), [])

    # The mailbox against the database

    def database(self):
        return self.rig.path(rig.DATABASE)

    def inbox_rows(self):
        return (self.rig.database_rows("select count(*) from MAILFIELDS where FOLDER = 1") or [(0,)])[0][0]

    def wait_inbox(self, rows):
        """Waits until the sync has brought at least rows of the Inbox."""
        self.assertTrue(self.rig.wait_for(lambda: self.inbox_rows() >= rows, SYNC_SECONDS, step=0.02), self.story())

    def mailbox(self):
        return self.rig.path("sim/mailbox.json")

    def differences(self):
        """What keeps the database from equalling the simulator's mailbox,
        per folder: keys, subjects, senders, read marks and attachment
        bytes (engine_check), and addresses, dates and bodies."""
        try:
            box = mailboxfile.Mailbox.load(self.mailbox())
            held = {row[0] for row in self.rig.database_rows("select ID from FOLDERS") or []}
            problems = ["folder %d not on the device" % f["id"] for f in box.data["folders"] if f["id"] not in held]
            database = self.rig.snapshot()
            problems += engine_check.compare(database, self.rig.path(rig.HOME), self.mailbox())
            problems += engine_check.attachments(database, self.rig.path(rig.HOME))
            problems += self.field_differences(database)
        except Exception as error:  # the files may be half written while the run goes on
            problems = ["unreadable: %r" % error]
        return problems

    def field_differences(self, database):
        box = mailboxfile.Mailbox.load(self.mailbox())
        connection = sqlite3.connect(database)
        problems = []
        try:
            for folder in box.export()["folders"].values():
                for message in folder["messages"]:
                    if message["client_key"] is None:
                        continue
                    key = int(message["client_key"])
                    row = connection.execute("select emlTo, emlCC from MAILFIELDS where ID = ?", (key,)).fetchone()
                    if row is None or (row[0], row[1]) != (message.get("to", ""), message.get("cc", "")):
                        problems.append("item %d addresses %r" % (key, row))
                    body = self.rig.read(self.rig.path("%s/body/%d" % (rig.HOME, key)))
                    if body != message.get("body", ""):
                        problems.append("item %d body %r" % (key, body[:80]))
        finally:
            connection.close()
        return problems

    def wait_synced(self, seconds=SYNC_SECONDS, progress=None):
        """Waits until the database equals the mailbox. With progress (a
        function whose answer changes as the sync goes on), the deadline
        moves on each time it does: a sync slowed by a loaded machine is
        waited for, one that stopped is not."""
        problems = []

        def synced():
            problems[:] = self.differences()
            return not problems
        if progress is None:
            done = self.rig.wait_for(synced, seconds, step=0.5)
        else:
            done = self.rig.wait_progress(lambda: (synced(), progress()), seconds, step=0.5)
        self.assertTrue(done, "\n".join(problems[:20]) + self.story())

    def sync_commands(self):
        return [c["command"] for c in self.rig.read_json("sim/sync-log.json").get("commands", []) if c["dir"] == "in"]

    def assert_no_secret_in_logs(self):
        logs = self.rig.daemon_logs()
        self.assertTrue(logs)
        for path in logs:
            text = self.rig.read(path)
            for secret in rig.Rig.secrets():
                self.assertNotIn(secret, text, path)


class SignOnTcpTest(RigTest):
    """Connect, authenticate and exchange keys; the gateway read the keyed
    sign-on in order; nothing the daemon logs holds the password."""

    def test_signs_on(self):
        self.sign_on()
        connection = self.rig.read_json("sim/gateway-log.json")["connections"][-1]
        self.assertEqual(connection["errors"], [], self.story())
        kinds = [(frame["render"].split("(", 1)[0], frame["state"]) for frame in connection["frames"]]
        self.assertEqual(kinds[:2], [("CON", "connected"), ("AUTH", "verified")], self.story())
        self.assert_no_secret_in_logs()


class SignOnHttpTest(SignOnTcpTest):
    transport = "http"


class SignOnHttpsTest(SignOnTcpTest):
    transport = "https"


class FullSyncTcpTest(RigTest):
    """A fresh device syncs every folder of the sample mailbox: the database
    equals the simulator's mailbox, no attachment file lacks its row, no
    edit of the sync is left, and the password is in no log."""
    messages = 300
    def test_syncs_every_folder(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()
        self.assert_no_secret_in_logs()
        self.assert_folder_info()

    def assert_folder_info(self):
        """The mail application's folder summary per account, counted again
        here from the database: messages and unread ones per folder outside
        the subfolders, and per subfolder."""
        status, text = self.call("GetMailboxFolderInfo", "-1", "-1", "0")
        self.assertEqual(status, 0, text)
        lines = re.findall(r"'([^']*)'", text)
        self.assertTrue(lines, text)
        subfolder = "(select CONTENT from SFIELDS where SITEM = M.ID and SFTYPE = 254)"
        for line in lines:
            fields = line.split(",")
            if fields[1] == "-2":
                want = self.rig.database_rows(
                    "select count(*), sum(emlRead = 0) from MAILFIELDS M where emlSource = ? and %s = ?" % subfolder,
                    (int(fields[0]), fields[5]))
            else:
                want = self.rig.database_rows(
                    "select count(*), coalesce(sum(emlRead = 0), 0) from MAILFIELDS M where emlSource = ? and "
                    "FOLDER = ? and coalesce(%s, '') = ''" % subfolder, (int(fields[0]), int(fields[1])))
            self.assertEqual((int(fields[3]), int(fields[4])), want[0], line)


class FullSyncHttpTest(FullSyncTcpTest):
    transport = "http"


class FullSyncHttpsTest(FullSyncTcpTest):
    transport = "https"


PUSHED = {"folder": 1, "subject": "Pushed: grüße from the gateway", "from": "Zoë <zoe@example.test>",
          "to": "user@example.test", "date": 1793491200000, "read": 0, "body": "Ein Grüß, pushed.\n"}


class PushAndSendTest(RigTest):
    """After the first sync, a message the gateway adds and pushes reaches
    the database and the mail application hears of it; a mail sent over
    the bus with an attachment reaches the gateway whole."""
    sync_extra = {"pushes": [{"idle": 3, "edit": {"add": [PUSHED]}, "push": {"folder": 1}}]}

    def test_push_then_send(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        pushed = "select count(*) from MAILFIELDS where emlSubject = ?"
        self.assertTrue(self.rig.wait_for(lambda: self.rig.database_rows(pushed, (PUSHED["subject"],)) == [(1,)],
                                          SYNC_SECONDS), self.story())
        self.wait_synced()
        self.assertTrue(self.rig.wait_for(lambda: "call NewEmailMessages" in self.rig.read(self.rig.mailapp_out),
                                          SIGN_ON_SECONDS), self.rig.read(self.rig.mailapp_out))
        self.send_with_attachment()

    def send_with_attachment(self):
        """A file and a forwarded message go out with a mail; the gateway
        gets the file's bytes, and the message, which the device sends with
        CRLF line ends, reads back with Python's email package as written."""
        data = bytes(range(256)) * 40 + "Ünïcode tail".encode()
        forwarded = email.message.EmailMessage()
        forwarded["From"] = "Zoë <zoe@example.test>"
        forwarded["To"] = "ann@example.test"
        forwarded["Subject"] = "Weitergeleitet: Grüße"
        forwarded.set_content("Grüße aus Köln.\nZweite Zeile.\n")
        files = {"report.bin": data, "forwarded.eml": forwarded.as_bytes(policy=email.policy.default)}
        for name, content in files.items():
            with open(self.rig.path("tmp/" + name), "wb") as out:
                out.write(content)
        status, text = self.call("SendMail", "emlTo", "Ann <ann@example.test>", "emlSubject", "Sent with ünïcode",
                                 "emlBody", "The report, attached.\n",
                                 "Att", self.rig.path("tmp/report.bin"), "report.bin", "application/octet-stream",
                                 "Att", self.rig.path("tmp/forwarded.eml"), "forwarded.eml", "message/rfc822")
        # The answer is the stored message's id.
        self.assertEqual(status, 0, text)
        self.assertGreater(int(re.match(r"\((-?\d+),\)", text).group(1)), 0, text)

        def sent():
            box = mailboxfile.Mailbox.load(self.mailbox())
            return [m for m in box.data["messages"] if m.get("subject") == "Sent with ünïcode"]
        self.assertTrue(self.rig.wait_for(lambda: sent(), SYNC_SECONDS, step=0.5), self.story())
        self.assertEqual(len(sent()), 1)
        message = sent()[0]
        box = mailboxfile.Mailbox.load(self.mailbox())
        self.assertEqual((message["folder"], message["to"], message["body"]),
                         (2, "Ann <ann@example.test>", "The report, attached.\n"))
        received = {a["name"]: box.attachment_data(a) for a in message["attachments"]}
        self.assertEqual(sorted(received), ["forwarded.eml", "report.bin"])
        self.assertEqual(received["report.bin"], data)
        self.assertNotIn(b"\n", received["forwarded.eml"].replace(b"\r\n", b""))
        parsed = email.message_from_bytes(received["forwarded.eml"], policy=email.policy.default)
        for header in ("From", "To", "Subject"):
            self.assertEqual(parsed[header], forwarded[header])
        self.assertEqual(parsed.get_content().replace("\r\n", "\n"), forwarded.get_content())


class UserSyncTest(RigTest):
    """Syncs the user starts over the bus each reach the gateway in a
    session and carry a profile request; the profile's sync interval reads
    back from the daemon's settings."""

    def profile_requests(self):
        return [m for c in self.rig.read_json("sim/gateway-log.json").get("connections", [])
                for m in c.get("messages", []) if "profile_request" in m]

    def test_each_user_sync_brings_the_profile(self):
        self.sign_on()
        self.assertEqual(self.call("SyncFolder", "1", "true")[1].split("\n")[0], "(0,)")
        self.assertTrue(self.rig.wait_for(lambda: len(self.profile_requests()) == 1, SIGN_ON_SECONDS), self.story())
        self.assertEqual(self.profile_requests()[0]["profile_request"][0], {"category": 1})
        self.assertTrue(self.rig.wait_for(
            lambda: self.call("GetServerSettingLong", "0x41000012")[1].startswith("(%d,)" % rig.PROFILE_INTERVAL),
            SIGN_ON_SECONDS), self.call("GetServerSettingLong", "0x41000012"))
        # The next sync the user starts, once this one has ended.
        self.assertTrue(self.rig.wait_for(lambda: "call EndSyncNotification" in self.rig.read(self.rig.mailapp_out),
                                          SYNC_SECONDS), self.story())
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: len(self.profile_requests()) == 2, SIGN_ON_SECONDS), self.story())


class DroppedConnectionTest(RigTest):
    """The gateway drops the connection in the middle of a folder; the next
    sync brings the database level with the mailbox, nothing twice."""
    messages = 120
    sync_extra = {"at": {"4": "drop"}}

    def test_next_sync_completes(self):
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(
            lambda: any(c["end"] for c in self.rig.read_json("sim/gateway-log.json").get("connections", [])),
            SYNC_SECONDS), self.story())
        self.sign_on(count=2)
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()


class KilledDaemonTest(RigTest):
    """The daemon is killed in the middle of a folder and started again on
    the same root: the database ends level with the mailbox, and a mail
    queued before the kill reaches the gateway once."""
    messages = 120

    def test_restart_completes(self):
        self.sign_on()
        self.sync_all()
        self.wait_inbox(1)
        self.call("SendMail", "emlTo", "bob@example.test", "emlSubject", "Queued before the kill", "emlBody", "Once.\n")
        self.rig.stop_process("corvaned", signal.SIGKILL)
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()

        def queued():
            box = mailboxfile.Mailbox.load(self.mailbox())
            return [m for m in box.data["messages"] if m.get("subject") == "Queued before the kill"]
        self.assertTrue(self.rig.wait_for(lambda: queued(), SYNC_SECONDS, step=0.5), self.story())
        self.assertEqual(len(queued()), 1)


class KilledFirstSyncTest(RigTest):
    """The first sync the user asked for is killed part way into the Inbox:
    the next start takes it up by itself, with no call of the mail
    application, and the database ends level with the mailbox."""
    messages = 300

    def test_next_start_goes_on(self):
        self.sign_on()
        self.sync_all()
        self.wait_inbox(100)
        self.rig.stop_process("corvaned", signal.SIGKILL)
        self.assertLess(self.inbox_rows(), self.messages, "the sync ended before the kill")
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.wait_synced(progress=self.inbox_rows)
        self.assert_clean_end()


class DamagedDatabaseTest(RigTest):
    """After a whole sync the database file is damaged while the daemon is
    stopped (its first 4 KiB written over): the next start keeps the damaged
    file aside, says in its log and in GetStatus that the database was made
    anew, and the mail comes back with no step of the user's beyond the
    sync the mail application asks for."""
    messages = 60

    @staticmethod
    def damage(path):
        with open(path, "r+b") as database:
            database.write(b"\xa5" * 4096)

    def test_mail_comes_back(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.rig.stop_process("corvaned")
        database = self.database()
        self.damage(database)
        with open(database, "rb") as damaged:
            damaged_bytes = damaged.read()
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.sync_all()
        self.wait_synced()
        with open(database + ".damaged", "rb") as kept:
            self.assertEqual(kept.read(), damaged_bytes)
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertIn('"db_remade", "1"', text.replace("'", '"'))
        # The log file, or an archive it was rotated into.
        logs = [path for path in self.rig.daemon_logs() if os.path.dirname(path) == self.rig.path(rig.HOME + "/log")]
        self.assertTrue(any("Mail database found damaged and made anew" in self.rig.read(path) for path in logs),
                        self.story())


class CutDatabaseTest(DamagedDatabaseTest):
    """The same with the database file cut to half its size."""

    @staticmethod
    def damage(path):
        os.truncate(path, os.path.getsize(path) // 2)


class GarbageTest(RigTest):
    """A reply that does not inflate in the middle of a sync ends that
    session with a logged error; the daemon lives and the next sync
    completes."""
    messages = 120
    sync_extra = {"at": {"4": "garbage"}}

    def test_next_sync_completes(self):
        self.sign_on()
        self.sync_all()
        self.assertTrue(self.rig.wait_for(lambda: len(self.sync_commands()) >= 4, SYNC_SECONDS), self.story())
        self.assertTrue(self.rig.wait_for(lambda: "External error ending sync" in self.rig.output(), SYNC_SECONDS),
                        self.story())
        self.assertIn("COMPRESSION_FAILURE", self.rig.output())
        self.assertIsNone(self.rig.processes["corvaned"].poll())
        self.sync_all()
        self.wait_synced()
        self.assert_clean_end()


class ForeignAuthorityTest(RigTest):
    """A gateway whose certificate another authority signed is refused
    during the handshake: no request, no byte of the pipe reaches it, and
    GetStatus names the failure once a round has failed, with no sync
    asked for."""
    transport = "https"
    trust = "other"

    def test_refused_before_any_request(self):
        self.rig.connect()
        self.assertTrue(self.rig.wait_for(
            lambda: self.rig.read_json("sim/gateway-log.json").get("http_errors"), SIGN_ON_SECONDS), self.story())
        seen = []

        def failure_named():
            status, text = self.call("GetStatus")
            seen.append(text)
            named = re.search(r"['\"]fwerror['\"],\s*['\"](\d+)['\"]", text)
            return status == 0 and named is not None and named.group(1) != "0"
        self.assertTrue(self.rig.wait_for(failure_named, SIGN_ON_SECONDS, step=1.0),
                        "%s%s" % (seen[-1:], self.story()))
        log = self.rig.read_json("sim/gateway-log.json")
        self.assertTrue(all(error.startswith("TLS") for error in log["http_errors"]), self.story())
        self.assertEqual(log["connections"], [], self.story())
        self.assertNotIn(rig.AUTHENTICATED, self.rig.output())
        self.assert_no_secret_in_logs()


class BusTest(RigTest):
    """The daemon's interface on the bus reads as a D-Bus introspection
    document."""

    def test_introspection_parses(self):
        status, text = self.rig.gdbus(["introspect", "--xml", "--dest", "com.velmar.email.CV", "--object-path",
                                       "/com/velmar/email/CV"])
        self.assertEqual(status, 0, text)
        document = ElementTree.fromstring(text)
        interfaces = [node.get("name") for node in document.iter("interface")]
        self.assertIn("org.freedesktop.DBus.Introspectable", interfaces)
        methods = [node.get("name") for node in document.iter("method")]
        self.assertTrue(methods, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
