#!/usr/bin/python3
"""How late a stop is obeyed after a flood of pushes: corvaned as a process
signs on to the gateway simulator over TCP on 127.0.0.1, which pushes up to
PUSHES times as fast as the device lets it (BURST of them back to back each
time the device has been quiet for a moment), each push adding a message to
the inbox in a gateway-started global session of its own (with --empty,
pushes with nothing new). The daemon is held (SIGSTOP) for ASLEEP seconds
meanwhile, as a device that sleeps while the gateway goes on; AFTER seconds
after it wakes, SIGTERM goes. Printed per run: how long the daemon took to
end, its exit status and how many global sessions it ended at its stop;
then, in one more run watched by strace, the disk syncs (fsync, fdatasync,
syncfs) and removals (unlink, rmdir) the stop made.

With --settle, each run instead waits after the wake until the daemon is
idle (under IDLE_SHARE of a core over WINDOW seconds, at most SETTLE_LIMIT
seconds) and prints the CPU seconds it spent from the wake, how long that
took, the pushes the gateway sent and those the device answered or ended,
and the daemon's resident size; SIGTERM follows.

    push_flood_stop_benchmark --corvaned EXE [--pushes 2000] [--burst 1]
                              [--empty] [--asleep 20] [--after 0.3]
                              [--settle] [--runs 3] [--log-level 3]

The sign-on is read from the daemon's log, which needs level 3.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import rig  # noqa: E402

# Every global session the daemon ends logs this line, with the code 0 at
# its stop (to its log file and to its output).
ENDED_AT_STOP = "MGEndGlobalSessionRequest:0"
SYNCS = ("fsync", "fdatasync", "syncfs")
REMOVALS = ("unlink", "unlinkat", "rmdir")


# Idle: under this share of a core over the window.
IDLE_SHARE = 0.03
WINDOW = 3.0
SETTLE_LIMIT = 300.0


def flood(count, empty):
    if empty:
        return [{"idle": 0, "push": {"folder": 1}} for _ in range(count)]
    return [{"idle": 0, "edit": {"add": [{"folder": 1, "subject": "Flood %d" % n}]}, "push": {"folder": 1}}
            for n in range(count)]


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open("/proc/%d/stat" % pid) as source:
        fields = source.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as source:
        for line in source:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def settle(pid):
    """(CPU seconds from now until the process is idle, seconds that took);
    the limit when it never is."""
    start, began = cpu_seconds(pid), time.monotonic()
    samples = [(began, start)]
    while time.monotonic() - began < SETTLE_LIMIT:
        time.sleep(0.25)
        now, used = time.monotonic(), cpu_seconds(pid)
        samples.append((now, used))
        old = [sample for sample in samples if now - sample[0] >= WINDOW]
        if old and (used - old[-1][1]) / (now - old[-1][0]) < IDLE_SHARE:
            # The idle window itself is not the flood's.
            return old[-1][1] - start, old[-1][0] - began
    return cpu_seconds(pid) - start, time.monotonic() - began


def pushes(r):
    """(pushes the gateway sent, those the device answered or ended)."""
    log = r.read_json("sim/gateway-log.json")
    sent = answered = 0
    for connection in log.get("connections", []):
        for session in connection.get("sessions", []):
            if session.get("by") == "gateway":
                sent += 1
                if session.get("streams_in", 0) > 0 or session.get("state") == "ended by the device":
                    answered += 1
    return sent, answered


def run(args, watch):
    """(stop delay, exit status, global sessions ended at the stop, {system
    call: count} of the stop when watched, the settling's figures or None)."""
    root = tempfile.mkdtemp(prefix="corvane-pushflood-")
    r = rig.Rig(root, transport="tcp", daemon=args.corvaned, messages=5, log_level=args.log_level,
                sync_extra={"pushes": flood(args.pushes, args.empty), "push_burst": args.burst})
    settled = None
    tracer = None
    try:
        r.start()
        r.connect()
        if not r.wait_for(r.signed_on, rig.OUTCOME_SECONDS):
            raise rig.Failure("no sign-on:\n" + r.tail(r.daemon_out))
        process = r.processes["corvaned"]
        process.send_signal(signal.SIGSTOP)
        time.sleep(args.asleep)
        process.send_signal(signal.SIGCONT)
        if args.settle and not watch:
            cpu, took = settle(process.pid)
            settled = (cpu, took) + pushes(r) + (resident_kib(process.pid),)
        time.sleep(args.after)
        before = r.output().count(ENDED_AT_STOP)
        counts = {}
        if watch:
            trace = os.path.join(root, "stop.strace")
            tracer = subprocess.Popen(["strace", "-f", "-c", "-o", trace, "-e",
                                       "trace=" + ",".join(SYNCS + REMOVALS), "-p", str(process.pid)],
                                      stderr=subprocess.DEVNULL)
            # strace says nothing once attached; its first stop of the
            # daemon shows in the daemon's status.
            r.wait_for(lambda: "TracerPid:\t0" not in r.read("/proc/%d/status" % process.pid), rig.OUTCOME_SECONDS)
        signalled = time.monotonic()
        process.send_signal(signal.SIGTERM)
        try:
            code = process.wait(rig.OUTCOME_SECONDS)
        except subprocess.TimeoutExpired:
            code = None
        delay = time.monotonic() - signalled
        if tracer is not None:
            tracer.wait(rig.OUTCOME_SECONDS)
            for line in r.read(trace).splitlines():
                fields = line.split()
                if len(fields) >= 5 and fields[-1] in SYNCS + REMOVALS and re.match(r"\d+$", fields[3]):
                    counts[fields[-1]] = int(fields[3])
        # Both the log file and the output carry each line.
        return delay, code, (r.output().count(ENDED_AT_STOP) - before) // 2, counts, settled
    finally:
        if tracer is not None and tracer.poll() is None:
            tracer.kill()
            tracer.wait()
        r.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvaned", required=True)
    parser.add_argument("--pushes", type=int, default=2000)
    parser.add_argument("--burst", type=int, default=1)
    parser.add_argument("--empty", action="store_true")
    parser.add_argument("--settle", action="store_true")
    parser.add_argument("--asleep", type=float, default=20.0)
    parser.add_argument("--after", type=float, default=0.3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--log-level", type=int, default=3)
    args = parser.parse_args()
    args.corvaned = os.path.abspath(args.corvaned)
    print("%d pushes%s, %d back to back, the daemon held %.0f s, SIGTERM %.1f s after it %s, log level %d, "
          "load %.1f" % (args.pushes, " with nothing new" if args.empty else "", args.burst, args.asleep, args.after,
                         "is idle again" if args.settle else "wakes", args.log_level, os.getloadavg()[0]))
    delays = []
    for n in range(args.runs):
        delay, code, ended, _, settled = run(args, False)
        delays.append(delay)
        if settled:
            print("run %d: %.1f CPU-seconds over %.1f s until idle, pushes sent %d, answered or ended %d, "
                  "resident %d KiB" % ((n + 1,) + settled))
        print("run %d: stop %.2f s, exit %s, %d global sessions ended at the stop, load %.1f"
              % (n + 1, delay, code, ended, os.getloadavg()[0]))
    if delays:
        print("stop delay: best %.2f s, worst %.2f s" % (min(delays), max(delays)))
    if shutil.which("strace"):
        delay, code, ended, counts, _ = run(args, True)
        print("under strace: stop %.2f s, exit %s, %d global sessions ended; the stop's disk syncs %d, removals %d (%s)"
              % (delay, code, ended, sum(counts.get(c, 0) for c in SYNCS), sum(counts.get(c, 0) for c in REMOVALS),
                 ", ".join("%s %d" % item for item in sorted(counts.items())) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
