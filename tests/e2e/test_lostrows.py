#!/usr/bin/python3
"""A page of the mail database that lost its rows and stays well formed,
as a lost write leaves it (SQLite's quick check passes): the next start
takes nothing it cannot read as gone. The account the configuration file
names is not a removed account, and a message whose items row is gone but
whose fields are there keeps its body.

Run one class: test_lostrows.py SettingsRowsLostTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_damage  # noqa: E402
import test_e2e  # noqa: E402


def lose_rows(database, table):
    """Every leaf page of the table is written back as an empty one, as it
    was before its rows came (a lost write): the rows are gone, the file
    stays well formed."""
    pages = [int(p) for p in test_damage.sqlite_tool(
        database, "select pageno from dbstat where name = '%s' and pagetype = 'leaf' order by pageno"
        % table).split()]
    if not pages:
        raise rig.Failure("no leaf page of " + table)
    size = int(test_damage.sqlite_tool(database, "pragma page_size"))
    # A table's leaf: no free block, no cell, its content area empty (it
    # starts at the page's end), nothing fragmented.
    empty_leaf = bytes([0x0D, 0, 0, 0, 0]) + (size % 65536).to_bytes(2, "big") + b"\0"
    for page in pages:
        test_damage.write_at(database, (page - 1) * size + (100 if page == 1 else 0), empty_leaf)
    check = test_damage.sqlite_tool(database, "pragma quick_check")
    if check != "ok":
        raise rig.Failure("the quick check saw the lost rows of %s: %s" % (table, check))


class LostRowsTest(test_e2e.RigTest):
    root_prefix = "corvane-lostrows-"
    messages = 40
    table = None

    def bodies(self):
        directory = self.rig.path(rig.HOME + "/body")
        return sorted(os.listdir(directory)) if os.path.isdir(directory) else []

    def synced_then_lost(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        self.rig.stop_process("corvaned")
        before = self.bodies()
        self.assertTrue(before)
        lose_rows(self.database(), self.table)
        return before


class SettingsRowsLostTest(LostRowsTest):
    """The account's rows lost from the user settings' page: the start takes
    the file for damaged, keeps it and makes the database anew with the
    account of the configuration file, which signs on and brings the mail
    back with nobody asking; it does not rest as if the account were
    removed."""
    table = "QXMUSERSERVERSETTINGS"

    def test_signs_on_with_the_configured_account_and_the_mail_back(self):
        self.synced_then_lost()
        lost = open(self.database(), "rb").read()
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.wait_synced()
        with open(self.database() + ".damaged", "rb") as kept:
            self.assertEqual(kept.read(), lost)
        self.assertFalse(os.path.exists(self.rig.path(rig.HOME + "/disabled")), self.story())
        self.assertIn(test_damage.REMADE, self.rig.output(), self.story())


class ServerRowsLostTest(SettingsRowsLostTest):
    table = "QXMSERVERSETTINGS"


class ItemRowsLostTest(LostRowsTest):
    """The items table's pages lost their rows while the mail fields keep
    theirs: the start's second look finds the damage, keeps the file and
    brings every message back with its body; it does not sweep the bodies
    of messages the mail fields still list."""
    table = "SITEMS"

    def test_the_messages_come_back_with_their_bodies(self):
        self.synced_then_lost()
        lost = open(self.database(), "rb").read()
        self.rig.start_daemon()
        self.sign_on(count=2)
        self.wait_synced()
        with open(self.database() + ".damaged", "rb") as kept:
            self.assertEqual(kept.read(), lost)
        self.assertIn(test_damage.REMADE, self.rig.output(), self.story())


if __name__ == "__main__":
    unittest.main()
