#!/usr/bin/python3
"""A fake of the daemon's own service com.velmar.email.CV on the bus that
DBUS_SYSTEM_BUS_ADDRESS names, for the plugin's bus client tests.

It owns the name, prints "ready", then one line per message to the
interface com.velmar.email.CV:
    call <member> <destination> <path> <interface> <signature> <json args> <reply|noreply>
    signal <member> <destination or -> <path> <interface> <signature> <json args>
(strings in the JSON are ASCII-escaped, so U+FFFD shows as \\ufffd).
"Auth" is answered as --auth says (ok: an empty return, error, silent);
every other call as --answer says: int:N, uint:N, string:TEXT, empty (a
return without arguments), error or silent (never answered). It ends by
itself after --lifetime seconds or when the bus goes away.
"""

import argparse
import json
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "com.velmar.email.CV"


def plain(value):
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, int)):
        return int(value)
    return str(value)


def say(text):
    print(text, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--auth", default="ok", choices=["ok", "error", "silent"])
    parser.add_argument("--answer", default="int:0")
    parser.add_argument("--lifetime", type=float, default=600.0)
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    loop = GLib.MainLoop()
    held = []

    def answer(message, how):
        if how == "silent":
            held.append(message)
            return
        if how == "error":
            bus.send_message(dbus.lowlevel.ErrorMessage(message, NAME + ".Error.Scripted", "scripted"))
            return
        reply = dbus.lowlevel.MethodReturnMessage(message)
        kind, _, value = how.partition(":")
        if kind == "int":
            reply.append(dbus.Int32(int(value)))
        elif kind == "uint":
            reply.append(dbus.UInt32(int(value)))
        elif kind == "string":
            reply.append(dbus.String(value))
        bus.send_message(reply)

    def on_message(_bus, message):
        if message.get_interface() != NAME:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        args = json.dumps(plain(message.get_args_list(byte_arrays=False)), separators=(",", ":"))
        signature = message.get_signature() or "-"
        if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_SIGNAL:
            say("signal %s %s %s %s %s %s" % (message.get_member(), message.get_destination() or "-",
                                              message.get_path(), NAME, signature, args))
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        wants = "noreply" if message.get_no_reply() else "reply"
        say("call %s %s %s %s %s %s %s" % (message.get_member(), message.get_destination(), message.get_path(),
                                           message.get_interface(), signature, args, wants))
        if not message.get_no_reply():
            answer(message, options.auth if message.get_member() == "Auth" else options.answer)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(on_message)
    bus.add_match_string("type='signal',interface='%s'" % NAME)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say("cannot own " + NAME)
        return 1
    GLib.timeout_add(int(options.lifetime * 1000), loop.quit)
    bus.call_on_disconnection(lambda _bus: loop.quit())
    for sig in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    say("ready")
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
