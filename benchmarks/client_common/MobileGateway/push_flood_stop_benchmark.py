#!/usr/bin/python3
"""How late a stop is obeyed after a flood of pushes: corvaned as a process
signs on to the gateway simulator over TCP on 127.0.0.1, which pushes up to
PUSHES times as fast as the device lets it, each push adding a message to
the inbox in a gateway-started global session of its own. The daemon is
held (SIGSTOP) for ASLEEP seconds meanwhile, as a device that sleeps while
the gateway goes on; AFTER seconds after it wakes, SIGTERM goes. Printed
per run: how long the daemon took to end, its exit status and how many
global sessions it ended at its stop; then, in one more run watched by
strace, the disk syncs (fsync, fdatasync, syncfs) and removals (unlink,
rmdir) the stop made.

    push_flood_stop_benchmark --corvaned EXE [--pushes 2000] [--asleep 20]
                              [--after 0.3] [--runs 3] [--log-level 3]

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


def flood(count):
    return [{"idle": 0, "edit": {"add": [{"folder": 1, "subject": "Flood %d" % n}]}, "push": {"folder": 1}}
            for n in range(count)]


def run(args, watch):
    """(stop delay, exit status, global sessions ended at the stop, {system
    call: count} of the stop when watched)."""
    root = tempfile.mkdtemp(prefix="corvane-pushflood-")
    r = rig.Rig(root, transport="tcp", daemon=args.corvaned, messages=5, log_level=args.log_level,
                sync_extra={"pushes": flood(args.pushes)})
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
        return delay, code, (r.output().count(ENDED_AT_STOP) - before) // 2, counts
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
    parser.add_argument("--asleep", type=float, default=20.0)
    parser.add_argument("--after", type=float, default=0.3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--log-level", type=int, default=3)
    args = parser.parse_args()
    args.corvaned = os.path.abspath(args.corvaned)
    print("%d pushes, the daemon held %.0f s, SIGTERM %.1f s after it wakes, log level %d, load %.1f"
          % (args.pushes, args.asleep, args.after, args.log_level, os.getloadavg()[0]))
    delays = []
    for n in range(args.runs):
        delay, code, ended, _ = run(args, False)
        delays.append(delay)
        print("run %d: stop %.2f s, exit %s, %d global sessions ended at the stop, load %.1f"
              % (n + 1, delay, code, ended, os.getloadavg()[0]))
    if delays:
        print("stop delay: best %.2f s, worst %.2f s" % (min(delays), max(delays)))
    if shutil.which("strace"):
        delay, code, ended, counts = run(args, True)
        print("under strace: stop %.2f s, exit %s, %d global sessions ended; the stop's disk syncs %d, removals %d (%s)"
              % (delay, code, ended, sum(counts.get(c, 0) for c in SYNCS), sum(counts.get(c, 0) for c in REMOVALS),
                 ", ".join("%s %d" % item for item in sorted(counts.items())) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
