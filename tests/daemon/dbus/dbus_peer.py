#!/usr/bin/python3
"""A D-Bus peer of the daemon's bus tests, on the bus DBUS_SYSTEM_BUS_ADDRESS names.

serve: owns org.corvane.TestPeer and answers, on any path, the interface
  org.corvane.TestPeer: Answer(i) -> i + 1, Fail -> the error
  org.corvane.TestPeer.Error.Scripted, Silent -> no answer ever. Prints
  "ready", then "call <member> <sender> <signature>" for each call.
call DEST PATH IFACE MEMBER [--ints N] [--strings N] [--typed ARG...] [--no-wait]:
  prints "ready", then makes the call (N INT32 arguments, then an array of
  N STRINGs, then each typed argument: i:N an INT32, u:N a UINT32, s:TEXT a
  STRING, d:K=V,K=V an a{is} dictionary, n:COUNT:TEXT an a{is} of the keys
  0 to COUNT-1, each with TEXT) and
  prints "reply <signature> <values>" or "error <name> <message>"; with
  --no-wait it sends the call and ends at once, before any answer.
Either mode ends by itself after --lifetime seconds; --address names
another bus.
"""

import argparse
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.corvane.TestPeer"


def say(text):
    print(text, flush=True)


def serve(bus, loop):
    silent = []

    def on_message(_bus, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL or message.get_interface() != NAME:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        member = message.get_member()
        say("call %s %s %s" % (member, message.get_sender(), message.get_signature()))
        if member == "Answer":
            reply = dbus.lowlevel.MethodReturnMessage(message)
            args = message.get_args_list()
            reply.append(dbus.Int32(int(args[0]) + 1 if args else 0))
            bus.send_message(reply)
        elif member == "Fail":
            bus.send_message(dbus.lowlevel.ErrorMessage(message, NAME + ".Error.Scripted", "scripted failure"))
        else:
            silent.append(message)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    bus.add_message_filter(on_message)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say("cannot own " + NAME)
        return 1
    say("ready")
    loop.run()
    return 0


def call(bus, loop, options):
    message = dbus.lowlevel.MethodCallMessage(options.dest, options.path, options.iface, options.member)
    for i in range(options.ints):
        message.append(dbus.Int32(i))
    if options.strings:
        message.append(dbus.Array(["s%d" % i for i in range(options.strings)], signature="s"))
    for arg in options.typed:
        kind, _, value = arg.partition(":")
        if kind == "i":
            message.append(dbus.Int32(int(value, 0)))
        elif kind == "u":
            message.append(dbus.UInt32(int(value, 0)))
        elif kind == "s":
            message.append(dbus.String(value))
        elif kind == "d":
            pairs = [item.partition("=") for item in value.split(",") if item]
            message.append(dbus.Dictionary({dbus.Int32(int(k)): dbus.String(v) for k, _, v in pairs},
                                           signature="is"))
        elif kind == "n":
            count, _, text = value.partition(":")
            message.append(dbus.Dictionary({dbus.Int32(k): dbus.String(text) for k in range(int(count))},
                                           signature="is"))
        else:
            raise SystemExit("unknown argument " + arg)
    say("ready")
    if options.no_wait:
        bus.send_message(message)
        bus.flush()
        return 0

    def done(reply):
        if reply.get_type() == dbus.lowlevel.MESSAGE_TYPE_ERROR:
            args = reply.get_args_list()
            say("error %s %s" % (reply.get_error_name(), args[0] if args else ""))
        else:
            say("reply %s %s" % (reply.get_signature(), " ".join(str(a) for a in reply.get_args_list())))
        loop.quit()

    bus.send_message_with_reply(message, done, options.timeout)
    loop.run()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=["serve", "call"])
    parser.add_argument("dest", nargs="?")
    parser.add_argument("path", nargs="?")
    parser.add_argument("iface", nargs="?")
    parser.add_argument("member", nargs="?")
    parser.add_argument("--ints", type=int, default=0)
    parser.add_argument("--strings", type=int, default=0)
    parser.add_argument("--typed", nargs="*", default=[])
    parser.add_argument("--no-wait", action="store_true")
    parser.add_argument("--timeout", type=float, default=240.0)
    parser.add_argument("--lifetime", type=float, default=600.0)
    parser.add_argument("--address", help="bus address (default: DBUS_SYSTEM_BUS_ADDRESS)")
    options = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(options.address or os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    loop = GLib.MainLoop()
    GLib.timeout_add(int(options.lifetime * 1000), loop.quit)
    bus.call_on_disconnection(lambda _bus: loop.quit())
    for sig in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    if options.mode == "serve":
        return serve(bus, loop)
    return call(bus, loop, options)


if __name__ == "__main__":
    sys.exit(main())
