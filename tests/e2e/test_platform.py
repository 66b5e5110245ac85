#!/usr/bin/python3
"""corvaned end to end: the platform around the daemon changes under it.

- The system bus restarts at the same address while the daemon is signed
  on: the daemon takes its name back on the new bus, and the platform's
  next connectivity signal, which has it ask the phone services on the new
  bus, finds it serving: GetStatus answers, a pushed message arrives and
  the mail application on the new bus hears of it.

Run one class: test_platform.py BusRestartTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402


class BusRestartTest(test_e2e.RigTest):
    """The bus, the platform stand-in and the mail application stop and
    start again on the same socket; the daemon lives through it."""

    def rig_options(self):
        options = super().rig_options()
        # The push waits for the test's word: the bus has restarted first.
        self.trigger = os.path.join(self.root, "sim", "push")
        options["sync_extra"] = {"pushes": [{"idle": 0, "file": self.trigger, "edit": {"add": [test_e2e.PUSHED]},
                                             "push": {"folder": 1}}]}
        return options

    def restart_bus(self):
        for name in ("mailapp", "platformsim", "bus"):
            self.rig.stop_process(name)
        self.rig.start_bus()

    def daemon_running(self):
        return self.rig.processes["corvaned"].poll() is None

    def pushed(self):
        return self.rig.database_rows("select count(*) from MAILFIELDS where emlSubject = ?",
                                      (test_e2e.PUSHED["subject"],))

    def test_serves_on_after_the_bus_restarts(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()

        self.restart_bus()
        # The daemon's name is back when its status is answered on the new bus.
        self.assertTrue(self.rig.wait_for(lambda: self.call("GetStatus")[0] == 0 or not self.daemon_running(),
                                          rig.OUTCOME_SECONDS, step=0.5), self.story())
        self.assertTrue(self.daemon_running(), self.story())

        # The link goes and a cellular one comes, as the platform tells it
        # after its bus is up again: the pipe asks the phone services on the
        # new bus about the network.
        for link in ('["lo", "WLAN", "DISCONNECTED"]', '["gprs0", "GPRS", "CONNECTED"]'):
            status, text = self.rig.platform("Emit", "/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                                             link)
            self.assertEqual(status, 0, text)
        with open(self.trigger, "w"):
            pass
        self.assertTrue(self.rig.wait_for(lambda: self.pushed() == [(1,)] or not self.daemon_running(),
                                          rig.OUTCOME_SECONDS), "the pushed message did not come" + self.story())
        self.assertTrue(self.daemon_running(), self.story())
        self.assertEqual(self.pushed(), [(1,)], self.story())
        answers = []

        def connected():
            answers[:] = [self.call("GetStatus")]
            return answers[0][0] == 0 and "'connected', '1'" in answers[0][1]
        self.assertTrue(self.rig.wait_for(connected, rig.OUTCOME_SECONDS, step=0.5), "%r%s" % (answers, self.story()))
        self.assertTrue(self.rig.wait_for(lambda: "call NewEmailMessages" in self.rig.read(self.rig.mailapp_out),
                                          rig.OUTCOME_SECONDS), self.rig.read(self.rig.mailapp_out))
        self.wait_synced()


if __name__ == "__main__":
    unittest.main()
