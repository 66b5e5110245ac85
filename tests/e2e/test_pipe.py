#!/usr/bin/python3
"""corvaned end to end: the gateway connection's own recovery, with no call
of the user: a gateway started anew behind the same address, which knows
none of the keys the device's partial reconnect relies on.

Run one class: test_pipe.py GatewayRestartTest (CORVANED_EXE names the
daemon; E2E_KEEP=1 keeps the roots)."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import rig  # noqa: E402
import test_e2e  # noqa: E402

PUSHED = {"folder": 1, "subject": "Pushed after the gateway's restart", "from": "Zoë <zoe@example.test>",
          "to": "user@example.test", "date": 1793491200000, "read": 0, "body": "Pushed anew.\n"}


def restart_gateway(the_rig, log):
    """Stops the simulator and starts a new one on the same port, with the
    same scenario, mailbox and front (plain or HTTP) and its own log."""
    port = int(the_rig.url.rsplit(":", 1)[1])
    the_rig.stop_process("gateway", seconds=rig.OUTCOME_SECONDS)
    argv = [rig.PYTHON, rig.GATEWAYSIM, "serve", "--scenario", the_rig.path("sim/scenario.json"), "--log",
            the_rig.path(log), "--time-limit", str(the_rig.lifetime), "--port", str(port)]
    if the_rig.transport == "http":
        argv.append("--http")
    ready = json.loads(the_rig.spawn_ready("gateway", argv, the_rig.path("sim/gateway-2.out")))
    if ready.get("port") != port:
        raise rig.Failure("the new gateway took port %r, not %d" % (ready.get("port"), port))


class GatewayRestartTest(test_e2e.RigTest):
    """The gateway restarts while the device is signed on. Its partial
    reconnect meets a gateway without the keys, which closes it; the device
    signs on in full and takes the push the new gateway sends, with no call
    of the user after the restart."""
    # The push waits for the test's word: the first gateway never sends it.
    def rig_options(self):
        options = super().rig_options()
        self.trigger = os.path.join(self.root, "sim", "push-now")
        options["sync_extra"] = {"pushes": [{"idle": 2, "file": self.trigger, "edit": {"add": [PUSHED]},
                                             "push": {"folder": 1}}]}
        return options

    def test_signs_on_in_full_and_takes_a_push(self):
        self.sign_on()
        self.sync_all()
        self.wait_synced()
        restart_gateway(self.rig, "sim/gateway-log-2.json")
        with open(self.trigger, "w"):
            pass
        pushed = "select count(*) from MAILFIELDS where emlSubject = ?"
        self.assertTrue(self.rig.wait_for(lambda: self.rig.database_rows(pushed, (PUSHED["subject"],)) == [(1,)],
                                          test_e2e.SYNC_SECONDS),
                        self.story() + "\n--- new gateway ---\n" + self.rig.tail(self.rig.path("sim/gateway-log-2.json"), 60))
        self.assertTrue(self.rig.signed_on(2), self.story())
        # The new gateway closed a partial reconnect, then took a full one.
        log = self.rig.read_json("sim/gateway-log-2.json")
        ends = [connection.get("end") for connection in log.get("connections", [])]
        signs = [frame["render"] for connection in log.get("connections", [])
                 for frame in connection.get("frames", []) if frame.get("render", "").startswith("AUTH")]
        print("\nfigure: new gateway's connections ended %r; %d sign-ons" % (ends, len(signs)), file=sys.stderr)
        self.assertIn("no keys for a partial reconnect", ends, json.dumps(log)[:2000])


class GatewayRestartHttpTest(GatewayRestartTest):
    transport = "http"


if __name__ == "__main__":
    unittest.main()
