#!/usr/bin/python3
"""A setup wizard on a private bus, for tests of the daemon's account setup.

Owns a bus name and answers the daemon's ODSShow, ODSAbort and ODSQuery calls
at /wizard (interface org.corvane.test.Wizard) normally, with an error, late
or never; every call it gets is written as one JSON line to the record file
([member, [[key, value], ...]]), and so is every answer it gets to its own
calls (["reply:" + member, result] or ["error:" + member, name]).

The script (JSON) is a list of steps run in order:
  ["call", member, {key: value}]   one of the five ODS methods, its value set
                                   as int32/string pairs; an ODSStart gets
                                   the wizard's own address (keys 7, 8, 9)
                                   unless the set names keys 7..9 itself
  ["dict", member, {key: value}]   the same, the set sent as one a{is}
  ["raw", member, [args]]          any arguments, as python-dbus guesses them
  ["wait", member, count]          until that many calls of the member came
  ["screen", state]                until an ODSShow of that state (key 5, no
                                   key 10: a screen, not a request) came
                                   after the screens an earlier step waited for
  ["mode", mode]                   answers from now: normal, error, late, never
  ["leave"]                        disconnects from the bus at once
  ["file", path, text]             writes the text to the file (a peer that
                                   reads how to answer from a file)
The wizard ends after the last step, or when a wait runs out (status 3): it
waits WAIT_SECONDS, a time only a hang reaches, however slow the machine.
"""
import argparse
import json
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

PATH = "/wizard"
INTERFACE = "org.corvane.test.Wizard"
DAEMON = ("com.velmar.email.CV", "/com/velmar/email/CV", "com.velmar.email.CV")
LATE_MS = 1500
# How long a wait step, and a call for the daemon's answer, may take: far
# beyond any healthy run, so only a hang reaches it.
WAIT_SECONDS = 240


class Wizard:
    def __init__(self, bus, name, record, mode):
        self.bus = bus
        self.name = name
        self.record = open(record, "a", buffering=1)
        self.mode = mode
        self.counts = {}
        self.screens = []
        self.screens_seen = 0
        bus.add_message_filter(self.on_message)

    def write(self, entry):
        self.record.write(json.dumps(entry) + "\n")

    def on_message(self, bus, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or message.get_path() != PATH:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        member = message.get_member() or ""
        args = [str(a) if isinstance(a, dbus.String) else int(a) if isinstance(a, (int,)) else str(a)
                for a in message.get_args_list()]
        pairs = [[args[i], args[i + 1]] for i in range(0, len(args) - 1, 2)]
        self.write([member, pairs])
        self.counts[member] = self.counts.get(member, 0) + 1
        keys = [k for k, _ in pairs]
        if member == "ODSShow" and 5 in keys and 10 not in keys:
            self.screens.append(dict(pairs)[5])
        if self.mode == "normal":
            self.reply(message)
        elif self.mode == "error":
            bus.send_message(dbus.lowlevel.ErrorMessage(message, "org.corvane.test.Wizard.Refused", "refused"))
        elif self.mode == "late":
            GLib.timeout_add(LATE_MS, lambda: (self.reply(message), False)[1])
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def reply(self, message):
        answer = dbus.lowlevel.MethodReturnMessage(message)
        answer.append(dbus.Int32(1))
        self.bus.send_message(answer)

    def call(self, member, args, done):
        def ok(*result):
            self.write(["reply:" + member, [int(r) if isinstance(r, int) else str(r) for r in result]])
            done()

        def failed(error):
            self.write(["error:" + member, error.get_dbus_name()])
            done()
        proxy = self.bus.get_object(DAEMON[0], DAEMON[1], introspect=False)
        proxy.get_dbus_method(member, DAEMON[2])(*args, reply_handler=ok, error_handler=failed,
                                                            timeout=WAIT_SECONDS)

    def value_set(self, member, values, as_dict):
        values = {int(k): str(v) for k, v in values.items()}
        if member == "ODSStart" and not any(k in values for k in (7, 8, 9)):
            values.update({7: self.name, 8: PATH, 9: INTERFACE})
        if as_dict:
            return [dbus.Dictionary({dbus.Int32(k): dbus.String(v) for k, v in sorted(values.items())},
                                    signature="is")]
        args = []
        for k, v in sorted(values.items()):
            args += [dbus.Int32(k), dbus.String(v)]
        return args


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", required=True)
    parser.add_argument("--name", default="org.corvane.test.Wizard")
    parser.add_argument("--record", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--mode", default="normal", choices=["normal", "error", "late", "never"])
    parser.add_argument("--lifetime", type=float, default=600)
    options = parser.parse_args()
    with open(options.script) as f:
        steps = json.load(f)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address)
    if bus.request_name(options.name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("odswizard: cannot own " + options.name, file=sys.stderr)
        return 1
    wizard = Wizard(bus, options.name, options.record, options.mode)
    loop = GLib.MainLoop()
    status = [0]

    def run(index):
        if index >= len(steps):
            loop.quit()
            return
        step = steps[index]
        kind = step[0]
        following = lambda: GLib.idle_add(lambda: (run(index + 1), False)[1])
        if kind in ("call", "dict"):
            wizard.call(step[1], wizard.value_set(step[1], step[2], kind == "dict"), following)
        elif kind == "raw":
            wizard.call(step[1], step[2], following)
        elif kind == "mode":
            wizard.mode = step[1]
            following()
        elif kind == "file":
            with open(step[1], "w") as out:
                out.write(step[2])
            following()
        elif kind == "leave":
            bus.close()
            loop.quit()
        elif kind in ("wait", "screen"):
            if kind == "wait":
                member, count = step[1], step[2]
                reached = lambda: wizard.counts.get(member, 0) >= count
            else:
                member = "screen %s" % step[1]

                def reached():
                    for at in range(wizard.screens_seen, len(wizard.screens)):
                        if wizard.screens[at] == str(step[1]):
                            wizard.screens_seen = at + 1
                            return True
                    return False
            deadline = GLib.get_monotonic_time() + WAIT_SECONDS * 1000000

            def poll():
                if reached():
                    following()
                    return False
                if GLib.get_monotonic_time() > deadline:
                    wizard.write(["timeout", member])
                    status[0] = 3
                    loop.quit()
                    return False
                return True
            GLib.timeout_add(20, poll)
        else:
            raise ValueError("unknown step " + kind)

    GLib.idle_add(lambda: (run(0), False)[1])
    GLib.timeout_add(int(options.lifetime * 1000), loop.quit)
    for sig in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    loop.run()
    return status[0]


if __name__ == "__main__":
    sys.exit(main())
