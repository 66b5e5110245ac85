#!/usr/bin/python3
"""How long the mail application waits on the bus while large mail bodies
arrive: corvaned as a process syncs an inbox of two messages whose bodies
are BYTES long each from the gateway simulator over TCP on 127.0.0.1, while
GetStatus is called one call after the other. Prints the longest wait for
an answer (the SyncAllFolders call included) until both messages are held,
then, in a second run, how long a SIGTERM sent while a call has been
waiting for HOLD_SECONDS (the main loop is held) takes to end the daemon.

    large_body_wait_benchmark --corvaned EXE [--bytes 16000000]
                              [--log-level 0] [--seed 5]

The daemon runs at the log level given (0, its default, unless asked).
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "gatewaysim"))

import bench_mailbox  # noqa: E402
import mailboxfile as mb  # noqa: E402
import rig  # noqa: E402

MESSAGES = 2
HOLD_SECONDS = 0.6


def make_mailbox(path, size, seed):
    rng = random.Random(seed)
    box = bench_mailbox.empty_box(path)
    for n in range(MESSAGES):
        m = box.new_message(1)
        m["subject"] = "Large body %d" % n
        m["from"] = "sender%d@example.test" % n
        m["to"] = "bench@example.test"
        m["date"] = mb.BASE_DATE_MS - n * 60000
        m["read"] = 0
        m["body"] = bench_mailbox.text(rng, size)
    box.save(path)


def held(r):
    rows = r.database_rows("select count(*) from MAILFIELDS where FOLDER = 1")
    return rows[0][0] if rows else 0


def run(args, mailbox, stop_in_hold):
    """(longest bus-call wait, calls answered, whether both messages came,
    stop delay, exit status). With stop_in_hold, SIGTERM goes as soon as a
    call has waited HOLD_SECONDS (the loop is held), and the delay runs from
    then to the daemon's end."""
    root = tempfile.mkdtemp(prefix="corvane-largebody-")
    r = rig.Rig(root, transport="tcp", daemon=args.corvaned, messages=MESSAGES, mailbox=mailbox,
                log_level=args.log_level)
    try:
        r.start()
        r.connect()
        start = time.monotonic()
        status, text = r.mail_call("SyncAllFolders", "true")
        if status != 0:
            raise rig.Failure("SyncAllFolders: " + text)
        state = {"longest": time.monotonic() - start, "calls": 0, "since": None, "done": False}

        def caller():
            while not state["done"]:
                state["since"] = time.monotonic()
                status, _ = r.mail_call("GetStatus")
                state["longest"] = max(state["longest"], time.monotonic() - state["since"])
                state["since"] = None
                state["calls"] += status == 0
        thread = threading.Thread(target=caller, daemon=True)
        thread.start()
        end = start + rig.OUTCOME_SECONDS
        signalled = None
        while time.monotonic() < end and held(r) < MESSAGES:
            since = state["since"]
            if stop_in_hold and since is not None and time.monotonic() - since >= HOLD_SECONDS:
                signalled = time.monotonic()
                break
            time.sleep(0.01)
        arrived = held(r) >= MESSAGES
        if signalled is None:
            signalled = time.monotonic()
        process = r.processes["corvaned"]
        process.send_signal(signal.SIGTERM)
        try:
            code = process.wait(rig.OUTCOME_SECONDS)
        except subprocess.TimeoutExpired:
            code = None
        delay = time.monotonic() - signalled
        state["done"] = True
        thread.join(rig.OUTCOME_SECONDS)
        return state["longest"], state["calls"], arrived, delay, code
    finally:
        r.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corvaned", required=True)
    parser.add_argument("--bytes", type=int, default=16000000)
    parser.add_argument("--log-level", type=int, default=0)
    parser.add_argument("--seed", type=int, default=5)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="corvane-largebody-box-")
    try:
        mailbox = os.path.join(scratch, "mailbox.json")
        make_mailbox(mailbox, args.bytes, args.seed)
        longest, calls, arrived, delay, code = run(args, mailbox, False)
        print("bodies %d x %d bytes, log level %d" % (MESSAGES, args.bytes, args.log_level))
        print("sync: longest bus-call wait %.2f s over %d calls; both messages held: %s; stop %.2f s, exit %s"
              % (longest, calls, "yes" if arrived else "NO", delay, code))
        whole = arrived
        longest, calls, arrived, delay, code = run(args, mailbox, True)
        print("stop while a call has waited %.1f s: stop delay %.2f s, exit %s%s"
              % (HOLD_SECONDS, delay, code, "" if not arrived else " (both messages were held first)"))
        return 0 if whole else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
