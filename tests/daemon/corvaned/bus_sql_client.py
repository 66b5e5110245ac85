#!/usr/bin/python3
"""The mail application's side of the daemon's SQL methods, on the bus that
DBUS_SYSTEM_BUS_ADDRESS names.

table ARG...: each ARG is "sql:TEXT" (ExecSql) or "page:TEXT" (ExecStatement,
  then GiveMore for --pages more pages); prints one line per ARG:
  "ok ROWS MORE" or "error NAME MESSAGE".
two: two callers page through results of their own at once; prints
  "A ROWS RIGHT" and "B ROWS RIGHT" (RIGHT: 1 when every row was the caller's,
  in order).
leave N: N callers in turn each leave a paged result open and leave the bus;
  then N new callers each open one, retrying while the daemon still holds the
  old ones; prints "held N" when all N got theirs.
"""

import os
import sys
import time

import dbus
import dbus.bus

DEST = "com.velmar.email.CV"
PATH = "/com/velmar/email/CV"
IFACE = "com.velmar.email.CV"


def connect():
    return dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])


def call(bus, member, *args):
    signature = "s" * len(args)
    return bus.call_blocking(DEST, PATH, IFACE, member, signature, args, timeout=600)


def rows_of(answer):
    # A lone INT32 comes back unwrapped.
    if not isinstance(answer, tuple):
        return [], int(answer)
    return [list(row) for row in answer[:-1]], int(answer[-1])


def numbers(first, count):
    return ("with recursive c(x) as (select %d union all select x + 1 from c where x < %d) select x from c"
            % (first, first + count - 1))


def table(args, pages):
    for arg in args:
        kind, _, sql = arg.partition(":")
        bus = connect()
        try:
            if kind == "sql":
                rows, more = rows_of(call(bus, "ExecSql", sql))
                print("ok %d %d" % (len(rows), more), flush=True)
            else:
                rows, more = rows_of(call(bus, "ExecStatement", sql))
                count = len(rows)
                for _ in range(pages):
                    if not more:
                        break
                    rows, more = rows_of(call(bus, "GiveMore"))
                    count += len(rows)
                print("ok %d %d" % (count, more), flush=True)
        except dbus.exceptions.DBusException as e:
            print("error %s %s" % (e.get_dbus_name(), e.get_dbus_message()), flush=True)
        finally:
            bus.close()


def two():
    callers = {"A": (connect(), 1, 45), "B": (connect(), 1000, 30)}
    got = {name: [] for name in callers}
    more = {}
    for name, (bus, first, count) in callers.items():
        rows, more[name] = rows_of(call(bus, "ExecStatement", numbers(first, count)))
        got[name] += rows
    while any(more.values()):
        for name, (bus, _, _) in callers.items():
            if more[name]:
                rows, more[name] = rows_of(call(bus, "GiveMore"))
                got[name] += rows
    for name, (bus, first, count) in callers.items():
        right = got[name] == [[str(first + i)] for i in range(count)]
        print("%s %d %d" % (name, len(got[name]), 1 if right else 0), flush=True)
        bus.close()


def leave(count):
    for _ in range(count):
        bus = connect()
        _, more = rows_of(call(bus, "ExecStatement", numbers(1, 45)))
        assert more == 1
        bus.close()
    held = []
    deadline = time.monotonic() + 120
    while len(held) < count and time.monotonic() < deadline:
        bus = connect()
        try:
            _, more = rows_of(call(bus, "ExecStatement", numbers(1, 45)))
            held.append(bus)
        except dbus.exceptions.DBusException as e:
            bus.close()
            if e.get_dbus_name() != "org.freedesktop.DBus.Error.LimitsExceeded":
                raise
            time.sleep(0.1)
    print("held %d" % len(held), flush=True)


def main():
    mode = sys.argv[1]
    if mode == "table":
        args = sys.argv[2:]
        pages = 0
        if args and args[0].startswith("--pages="):
            pages = int(args[0].split("=", 1)[1])
            args = args[1:]
        table(args, pages)
    elif mode == "two":
        two()
    elif mode == "leave":
        leave(int(sys.argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
