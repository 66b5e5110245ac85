#!/usr/bin/python3
"""Stand-in for the mail application on a private D-Bus bus.

It owns "com.velmar.email.CL" and takes every method call to it, printing
one line per call on standard output:
    call <member> <signature> <arguments, space-separated> <reply|noreply>
(whether the caller wanted an answer). A call that wants one is answered
with no arguments. It prints "mailapp ready" once the name is owned, and
ends by itself after --lifetime seconds or when the bus goes away.
"""

import argparse
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "com.velmar.email.CL"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", help="bus address (default: DBUS_SYSTEM_BUS_ADDRESS)")
    parser.add_argument("--lifetime", type=float, default=600, help="seconds until it ends by itself")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address) if options.address else dbus.SystemBus()

    def on_message(_bus, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or message.get_destination() != NAME:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        args = " ".join(str(a) for a in message.get_args_list())
        wants = "noreply" if message.get_no_reply() else "reply"
        print("call %s %s %s %s" % (message.get_member(), message.get_signature(), args, wants), flush=True)
        if not message.get_no_reply():
            bus.send_message(dbus.lowlevel.MethodReturnMessage(message))
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(on_message)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("mailapp: cannot own " + NAME, file=sys.stderr)
        return 1
    loop = GLib.MainLoop()
    GLib.timeout_add(int(options.lifetime * 1000), loop.quit)
    bus.call_on_disconnection(lambda _bus: loop.quit())
    for sig in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    print("mailapp ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
