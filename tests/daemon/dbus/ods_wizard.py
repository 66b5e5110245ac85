#!/usr/bin/python3
"""A stand-in for the setup wizard in the daemon's bus tests.

Owns org.corvane.TestWizard on the bus DBUS_SYSTEM_BUS_ADDRESS names, takes
every method call on any path and interface, prints "ready", then for each
call one line: "call <member> <path> <interface> <signature> <args as JSON>".
--answer reply (default: int32 1 and a string), error (the error
org.corvane.TestWizard.Error.Refused) or silent (never answers). Ends by
itself after --lifetime seconds.
"""

import argparse
import json
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.corvane.TestWizard"


def say(text):
    print(text, flush=True)


def plain(value):
    if isinstance(value, dbus.Dictionary):
        return [[plain(k), plain(v)] for k, v in value.items()]
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Int32, int)):
        return int(value)
    return str(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--answer", choices=["reply", "error", "silent"], default="reply")
    parser.add_argument("--lifetime", type=float, default=600.0)
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    loop = GLib.MainLoop()
    GLib.timeout_add(int(options.lifetime * 1000), loop.quit)
    bus.call_on_disconnection(lambda _bus: loop.quit())
    for sig in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    held = []

    def on_message(_bus, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or message.get_destination() != NAME:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        args = plain(message.get_args_list())
        say("call %s %s %s %s %s" % (message.get_member(), message.get_path(), message.get_interface(),
                                     message.get_signature(), json.dumps(args, ensure_ascii=False)))
        if options.answer == "reply":
            reply = dbus.lowlevel.MethodReturnMessage(message)
            reply.append(dbus.Int32(1))
            reply.append("taken")
            bus.send_message(reply)
        elif options.answer == "error":
            bus.send_message(dbus.lowlevel.ErrorMessage(message, NAME + ".Error.Refused", "refused"))
        else:
            held.append(message)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(on_message)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say("cannot own " + NAME)
        return 1
    say("ready")
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
