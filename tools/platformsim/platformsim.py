#!/usr/bin/python3
"""Stand-in for the device's platform services on a private D-Bus bus.

It owns the names of the phone services (SIM, SSC, network), the call
server, the connectivity daemon, the battery device and the time service,
and answers their methods with plausible default values. Tests change any
answer, make a method fail with a D-Bus error or stay silent, drop or take
back a name, and have signals sent, through its control interface or a
script file given at start. See README.md for the interface.

It prints "platformsim ready" once every name is owned, and ends by itself
after --lifetime seconds, when the bus goes away, or when the process named
by --parent ends.
"""

import argparse
import json
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

CONTROL_NAME = "org.corvane.PlatformSim"
CONTROL_PATH = "/org/corvane/PlatformSim"
CONTROL_INTERFACE = "org.corvane.PlatformSim"

NAMES = [
    "com.velmar.phone.SIM",
    "com.velmar.phone.SSC",
    "com.velmar.phone.net",
    "com.velmar.csd.Call",
    "com.velmar.icd",
    "org.freedesktop.Hal",
    "com.velmar.time",
]

# Where each service's objects live, for the signals that tests ask for by
# service.
SIGNAL_SOURCES = {
    "com.velmar.icd": ("/com/velmar/icd", "com.velmar.icd"),
    "com.velmar.phone.SSC": ("/com/velmar/phone/SSC", "com.velmar.phone.SSC"),
    "Phone.Net": ("/com/velmar/phone/net", "Phone.Net"),
    "com.velmar.csd.Call": ("/com/velmar/csd/call", "com.velmar.csd.Call"),
    "com.velmar.time": ("/com/velmar/time", "com.velmar.time"),
}

# Default answers, keyed by "interface.member": the reply's signature and
# values, as a device with a SIM, registered on a 3G network, with no call
# and no data connection would give them.
DEFAULT_REPLIES = {
    "Phone.Sim.Security.get_imei": {"signature": "si", "values": ["490154203237518", 0]},
    "Phone.Sim.get_imsi": {"signature": "si", "values": ["234100123456789", 0]},
    "Phone.Sim.read_hplmn": {"signature": "ayi", "values": [[0x32, 0xF4, 0x01], 0]},
    "Phone.Sim.Phonebook.read": {"signature": "ssii", "values": ["Own number", "+44 7700 900123", 0, 0]},
    "com.velmar.phone.SSC.get_modem_state": {"signature": "s", "values": ["online"]},
    "Phone.Net.get_registration_status": {"signature": "yuuuuyyi", "values": [1, 0x1234, 0x5678, 10, 234, 2, 7, 0]},
    "Phone.Net.get_radio_access_technology": {"signature": "yi", "values": [2, 0]},
    "Phone.Net.get_current_cell_info": {"signature": "yuuuuyyi", "values": [0, 0x1234, 0x5678, 10, 234, 1, 0, 0]},
    "com.velmar.csd.Call.GetCallInstances": {"signature": "a(ou)", "values": [[]]},
    "com.velmar.icd.get_state": {"signature": "u", "values": [0]},
    "com.velmar.icd.connect": {"signature": "s", "values": ["stand-in IAP"]},
}

# The battery device answers per property.
DEFAULT_PROPERTIES = {
    "battery.rechargeable.is_charging": ("b", False),
    "battery.charge_level.percentage": ("i", 80),
}


def struct_values(signature, value):
    """JSON lists become the tuples that dbus-python sends as structures."""
    sigs = list(dbus.Signature(signature))
    if len(sigs) != 1:
        return value
    sig = sigs[0]
    if sig.startswith("(") and isinstance(value, list):
        inner = list(dbus.Signature(sig[1:-1]))
        return tuple(struct_values(s, v) for s, v in zip(inner, value))
    if sig.startswith("a{") and isinstance(value, dict):
        key, val = list(dbus.Signature(sig[2:-1]))
        return {k: struct_values(val, v) for k, v in value.items()}
    if sig.startswith("a") and sig != "ay" and isinstance(value, list):
        return [struct_values(sig[1:], v) for v in value]
    if sig == "ay" and isinstance(value, list):
        return dbus.ByteArray(bytes(value)) if value else dbus.Array([], signature="y")
    return value


def append_values(message, signature, values):
    sigs = list(dbus.Signature(signature))
    if len(sigs) != len(values):
        raise ValueError("signature %r needs %d values, got %d" % (signature, len(sigs), len(values)))
    for sig, value in zip(sigs, values):
        message.append(struct_values(sig, value), signature=sig)


def plain(value):
    """A received D-Bus value as JSON-friendly data."""
    if isinstance(value, (dbus.Array, list, dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (int, float)):
        return value
    return str(value)


class PlatformSim:
    def __init__(self, bus, script):
        self.bus = bus
        self.replies = dict(script.get("replies", {}))
        self.absent = set(script.get("absent", []))
        self.calls = []
        self.held = set()
        bus.add_message_filter(self.on_message)

    # -- names -------------------------------------------------------------

    def acquire(self, name):
        flags = dbus.bus.NAME_FLAG_DO_NOT_QUEUE
        result = self.bus.request_name(name, flags)
        if result in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
            self.held.add(name)
            return True
        return False

    def release(self, name):
        if name in self.held:
            self.bus.release_name(name)
            self.held.discard(name)

    def start(self):
        ok = self.acquire(CONTROL_NAME)
        for name in NAMES:
            if name not in self.absent:
                ok = self.acquire(name) and ok
        return ok

    # -- dispatch ----------------------------------------------------------

    def on_message(self, bus, message):
        if message.get_type() != dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        interface = message.get_interface() or ""
        member = message.get_member() or ""
        if interface == "org.freedesktop.DBus":
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        try:
            if interface == CONTROL_INTERFACE:
                self.control(message, member)
            else:
                self.answer(message, interface, member)
        except Exception as e:  # a bad script entry answers an error, never ends the stand-in
            self.send(dbus.lowlevel.ErrorMessage(message, "org.corvane.PlatformSim.Error.BadScript", str(e)))
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def send(self, reply):
        self.bus.send_message(reply)

    def answer(self, message, interface, member):
        key = interface + "." + member
        args = message.get_args_list()
        self.calls.append(json.dumps([key, message.get_signature(), plain(args)]))
        spec = self.replies.get(key)
        if spec is None:
            spec = self.default(key, args)
        if spec is None:
            self.send(dbus.lowlevel.ErrorMessage(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No method %s" % key))
            return
        if spec.get("silent"):
            return
        if "error" in spec:
            self.send(dbus.lowlevel.ErrorMessage(message, spec["error"], spec.get("message", "")))
            return
        reply = dbus.lowlevel.MethodReturnMessage(message)
        append_values(reply, spec.get("signature", ""), spec.get("values", []))
        self.send(reply)

    def default(self, key, args):
        if key in DEFAULT_REPLIES:
            return DEFAULT_REPLIES[key]
        if key in ("org.freedesktop.Hal.Device.GetPropertyBoolean", "org.freedesktop.Hal.Device.GetPropertyInteger"):
            prop = str(args[0]) if args else ""
            if prop in DEFAULT_PROPERTIES:
                sig, value = DEFAULT_PROPERTIES[prop]
                return {"signature": sig, "values": [value]}
            return {"error": "org.freedesktop.Hal.NoSuchProperty", "message": "No property " + prop}
        return None

    # -- control -----------------------------------------------------------

    def control(self, message, member):
        args = [str(a) for a in message.get_args_list()]
        reply = dbus.lowlevel.MethodReturnMessage(message)
        if member == "SetReply" and len(args) == 2:
            # key, JSON answer: {"signature", "values"} | {"error", "message"} | {"silent": true}
            self.replies[args[0]] = json.loads(args[1])
        elif member == "ClearReply" and len(args) == 1:
            self.replies.pop(args[0], None)
        elif member == "Reset" and not args:
            self.replies.clear()
            self.calls = []
            for name in NAMES:
                if name not in self.held:
                    self.acquire(name)
        elif member == "Emit" and len(args) == 5:
            # path, interface, member, signature, JSON array of values
            signal = dbus.lowlevel.SignalMessage(args[0], args[1], args[2])
            append_values(signal, args[3], json.loads(args[4]))
            self.send(signal)
        elif member == "EmitFrom" and len(args) == 4:
            # service (a key of SIGNAL_SOURCES), member, signature, JSON values
            path, interface = SIGNAL_SOURCES[args[0]]
            signal = dbus.lowlevel.SignalMessage(path, interface, args[1])
            append_values(signal, args[2], json.loads(args[3]))
            self.send(signal)
        elif member == "Release" and len(args) == 1:
            self.release(args[0])
        elif member == "Acquire" and len(args) == 1:
            if not self.acquire(args[0]):
                raise ValueError("cannot own " + args[0])
        elif member == "Calls" and not args:
            reply.append(dbus.Array(self.calls, signature="s"), signature="as")
        elif member == "ClearCalls" and not args:
            self.calls = []
        else:
            self.send(dbus.lowlevel.ErrorMessage(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "No control method %s(%s)" % (member, message.get_signature())))
            return
        self.send(reply)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", help="bus address (default: DBUS_SYSTEM_BUS_ADDRESS)")
    parser.add_argument("--script", help="JSON file: {\"replies\": {key: answer}, \"absent\": [names]}")
    parser.add_argument("--lifetime", type=float, default=600, help="seconds until the stand-in ends by itself")
    parser.add_argument("--parent", type=int, help="end as soon as this process is no longer the parent")
    options = parser.parse_args()

    script = {}
    if options.script:
        with open(options.script) as f:
            script = json.load(f)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    if options.address:
        bus = dbus.bus.BusConnection(options.address)
    else:
        bus = dbus.SystemBus()
    sim = PlatformSim(bus, script)
    if not sim.start():
        print("platformsim: cannot own every name", file=sys.stderr)
        return 1

    loop = GLib.MainLoop()
    GLib.timeout_add(int(options.lifetime * 1000), loop.quit)
    bus.call_on_disconnection(lambda _bus: loop.quit())
    if options.parent:
        def parent_alive():
            if os.getppid() != options.parent:
                loop.quit()
                return False
            return True
        GLib.timeout_add(250, parent_alive)
    for sig in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: (loop.quit(), False)[1])
    print("platformsim ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
