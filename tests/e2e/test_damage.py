#!/usr/bin/python3
"""corvaned's mail database damaged as a power cut or a failing card leaves
it, after a whole sync: a page in the middle of a table (the mail fields,
the server keys, the folders) or of an index, or a writer's hot journal
spoiled. The next start finds it, or a push meets it while the daemon runs;
either way the damaged file is kept aside, the status and the log tell it,
and the mail comes back with no step of the user's. A second damage keeps
the copy that holds the mail.

Pages are found with SQLite's dbstat table through the sqlite3 tool and
written over in place.

Run one class: test_damage.py MailFieldsPageTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

# Found through the path the cases above set up.
import mailboxfile  # noqa: E402

REMADE = "Mail database found damaged and made anew"


def sqlite_tool(database, sql):
    # The running daemon may hold a write for a moment: the tool waits it out.
    result = subprocess.run(["sqlite3", "-batch", "-cmd", ".timeout %d" % (rig.OUTCOME_SECONDS * 1000), database, sql],
                            capture_output=True, text=True, timeout=rig.OUTCOME_SECONDS)
    if result.returncode != 0:
        raise rig.Failure("sqlite3: %s: %s" % (sql, result.stderr))
    return result.stdout.strip()


def write_at(path, offset, data):
    with open(path, "r+b") as out:
        out.seek(offset)
        out.write(data)


def spoil_middle_leaf(database, name, zero_cells, first=False):
    """Writes over a leaf page in the middle of a table's or an index's
    b-tree (or its first one): random bytes, or its count of cells zeroed.
    Answers where the bytes written start, and the bytes."""
    pages = [int(p) for p in sqlite_tool(database, "select pageno from dbstat where name = '%s' and "
                                                   "pagetype = 'leaf' order by pageno" % name).split()]
    if not pages:
        raise rig.Failure("no leaf page of " + name)
    size = int(sqlite_tool(database, "pragma page_size"))
    page = pages[0 if first else len(pages) // 2]
    start = (page - 1) * size
    if zero_cells:
        spoiled = (start + (100 if page == 1 else 0) + 3, b"\0\0")
    else:
        spoiled = (start, os.urandom(size))
    write_at(database, *spoiled)
    return spoiled


def bump_change_counter(database):
    """Another hand wrote the file: a connection open on it reads its pages
    again at its next transaction."""
    with open(database, "r+b") as out:
        out.seek(24)
        counter = int.from_bytes(out.read(4), "big")
        out.seek(24)
        out.write(((counter + 1) % (1 << 32)).to_bytes(4, "big"))


def spoil_hot_journal(database):
    """A writer killed inside a deletion once SQLite wrote some of its pages
    to the file, the header of its hot journal then written over."""
    writer = subprocess.run([rig.PYTHON, "-c", "import os, signal, sqlite3, sys\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('pragma cache_size = 2')\n"
                             "c.execute('begin')\n"
                             "c.execute('delete from MAILFIELDS where ID % 3 = 0')\n"
                             "c.execute('delete from SITEMS where ID % 3 = 0')\n"
                             "os.kill(os.getpid(), signal.SIGKILL)\n", database], timeout=rig.OUTCOME_SECONDS)
    if writer.returncode != -signal.SIGKILL or os.path.getsize(database + "-journal") < 512:
        raise rig.Failure("no hot journal left by the writer")
    write_at(database + "-journal", 0, b"\xa5" * 28)


class DamageTest(test_e2e.RigTest):
    """After a whole sync the daemon stops, the database is damaged, and the
    daemon starts again: the damage is found and the mail comes back by
    itself."""
    root_prefix = "corvane-damage-"
    messages = 60

    def damage(self, database):
        raise NotImplementedError

    def kept_and_told(self, damaged_bytes):
        with open(self.database() + ".damaged", "rb") as kept:
            self.assertEqual(kept.read(), damaged_bytes)
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertIn('"db_remade", "1"', text.replace("'", '"'))
        self.assertIn(REMADE, self.rig.output(), self.story())

    def test_found_at_start_and_the_mail_back(self):
        self.found_at_start()

    def found_at_start(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.rig.stop_process("corvaned")
        database = self.database()
        self.damage(database)
        with open(database, "rb") as damaged:
            damaged_bytes = damaged.read()
        self.rig.start_daemon()
        # Nobody asks for a sync: the start that made the database anew does.
        self.sign_on(count=2)
        self.wait_synced()
        self.kept_and_told(damaged_bytes)
        self.assert_clean_end()


class MailFieldsPageTest(DamageTest):
    def damage(self, database):
        spoil_middle_leaf(database, "MAILFIELDS", zero_cells=False)


class ServerKeysPageTest(DamageTest):
    def damage(self, database):
        spoil_middle_leaf(database, "SERVERKEYS", zero_cells=False)


class SourceIndexPageTest(DamageTest):
    def damage(self, database):
        spoil_middle_leaf(database, "MAILFIELDS_SOURCE", zero_cells=True)


class HotJournalTest(DamageTest):
    def damage(self, database):
        spoil_hot_journal(database)


class FoldersPageTest(DamageTest):
    """The folders' own page, then, once the mail is back, the new file
    damaged too: the first kept copy, which holds the mail, stays."""

    test_found_at_start_and_the_mail_back = None

    def damage(self, database):
        spoil_middle_leaf(database, "FOLDERS", zero_cells=False)

    def test_a_second_damage_keeps_the_first_copy(self):
        self.found_at_start()
        with open(self.database() + ".damaged", "rb") as kept:
            first = kept.read()
        self.rig.stop_process("corvaned")
        write_at(self.database(), 0, os.urandom(4096))
        with open(self.database(), "rb") as damaged:
            second = damaged.read()
        self.rig.start_daemon()
        self.sign_on(count=3)
        self.wait_synced()
        with open(self.database() + ".damaged", "rb") as kept:
            self.assertEqual(kept.read(), first)
        with open(self.database() + ".damaged.other", "rb") as other:
            self.assertEqual(other.read(), second)


# The gateway's push once the damage lies in the file: 21 changes, 5
# deletions and 5 new messages; it waits for the test's word (a file).
PUSH_EDIT = {"update": [{"server_key": "S%d" % n, "subject": "Changed %d" % n} for n in range(1, 22)],
             "delete": ["S%d" % n for n in range(22, 27)],
             "add": [{"folder": 1, "subject": "New %d" % n} for n in range(5)]}


class RunningDamageTest(test_e2e.RigTest):
    """The daemon runs, level with the gateway, when the page of the mail
    fields that holds the first messages is spoiled under it; the gateway's
    next push, which changes them, meets it. The
    running daemon takes the same road: the damaged file kept, the status
    and the log telling it, and every message back with the push's changes,
    nobody asking."""
    root_prefix = "corvane-damage-"
    messages = 60

    def rig_options(self):
        options = super().rig_options()
        self.trigger = os.path.join(self.root, "sim", "push")
        options["sync_extra"] = {"pushes": [{"idle": 0, "file": self.trigger, "edit": PUSH_EDIT,
                                             "push": {"folder": 1}}]}
        return options

    def test_met_by_a_push_and_the_mail_back(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        database = self.database()
        spoiled_at, spoiled = spoil_middle_leaf(database, "MAILFIELDS", zero_cells=False, first=True)
        bump_change_counter(database)
        with open(self.trigger, "w"):
            pass
        self.assertTrue(self.rig.wait_for(lambda: REMADE in self.rig.output(), test_e2e.SYNC_SECONDS),
                        self.story())
        self.wait_synced()
        # The page as spoiled: the daemon may have written other pages
        # before it met the damage.
        with open(database + ".damaged", "rb") as kept:
            kept.seek(spoiled_at)
            self.assertEqual(kept.read(len(spoiled)), spoiled)
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertIn('"db_remade", "1"', text.replace("'", '"'))
        subjects = self.rig.database_rows("select count(*) from MAILFIELDS where emlSubject like 'Changed %' "
                                          "or emlSubject like 'New %'")
        self.assertGreater(subjects[0][0], 5, self.story())
        self.assert_clean_end()


def lose_rows(database, name):
    """The write that gave a table's or an index's only leaf its rows lost
    by the card: the page back without cells, well formed, while the rest
    of the file (an index that names them) kept its writes."""
    pages = [int(p) for p in sqlite_tool(database, "select pageno from dbstat where name = '%s' and "
                                                   "pagetype = 'leaf'" % name).split()]
    if len(pages) != 1:
        raise rig.Failure("%s has %d leaves, not one" % (name, len(pages)))
    size = int(sqlite_tool(database, "pragma page_size"))
    start = (pages[0] - 1) * size + (100 if pages[0] == 1 else 0)
    write_at(database, start + 1, b"\0\0\0\0" + (size % 65536).to_bytes(2, "big") + b"\0")
    if sqlite_tool(database, "pragma quick_check") != "ok":
        raise rig.Failure("the page of %s does not look well formed" % name)


class RunningLostWriteTest(RunningDamageTest):
    """The daemon runs, level with the gateway, when the folders' settings
    lose their rows under it, a write the card lost: every page stays well
    formed, and only their index still names the rows. The push's sync meets
    it; the second look, which holds the indexes against their tables, finds
    it, and the daemon takes the damage road: the file kept, the status and
    the log telling it (with the folders whose settings were lost), and every
    folder back, Sent Items and Deleted Items too, the Inbox with the push's
    changes."""

    def sync_ends(self):
        return rig.Rig.read(self.rig.mailapp_out).count("call EndSyncNotification")

    def test_met_by_a_push_and_the_mail_back(self):
        self.sign_on()
        ends = self.sync_ends()
        self.sync_all()
        self.wait_synced()
        # The folders' settings are the sync's last writes: rows lost before
        # they are done would come back with them.
        self.assertTrue(self.rig.wait_for(lambda: self.sync_ends() > ends, test_e2e.SYNC_SECONDS), self.story())
        database = self.database()
        lose_rows(database, "FOLDERSETTINGS")
        bump_change_counter(database)
        self.assertNotEqual(sqlite_tool(database, "pragma integrity_check(1)"), "ok")
        with open(self.trigger, "w"):
            pass
        self.assertTrue(self.rig.wait_for(lambda: REMADE in self.rig.output(), test_e2e.SYNC_SECONDS),
                        self.story())
        self.assertIn("the full whole-file check found", self.rig.output())
        self.assertIn("the folder settings of Sent Items, Deleted Items were lost", self.rig.output())
        # The Inbox comes back with the push's changes, and the folders that
        # sync by their settings come back with the rest.
        box = mailboxfile.Mailbox.load(self.mailbox())
        expected = sum(1 for m in box.data["messages"]
                       if m.get("folder") == 1 and m.get("subject", "").startswith(("Changed ", "New ")))
        self.assertGreater(expected, 5)
        pushed = ("select count(*) from MAILFIELDS where FOLDER = 1 and (emlSubject like 'Changed %' or "
                  "emlSubject like 'New %')")
        self.assertTrue(self.rig.wait_for(lambda: self.rig.database_rows(pushed) == [(expected,)],
                                          test_e2e.SYNC_SECONDS, step=0.5), self.story())
        self.assertTrue(any(m.get("folder") in (5, 6) for m in box.data["messages"]))
        self.wait_synced()
        status, text = self.call("GetStatus")
        self.assertEqual(status, 0, text)
        self.assertIn('"db_remade", "1"', text.replace("'", '"'))
        self.assertIn('"db_remade_why", "damaged"', text.replace("'", '"'))
        self.assert_clean_end()


if __name__ == "__main__":
    unittest.main(verbosity=2)
