#!/bin/sh
# Installs the dependencies, builds the release tree and runs the whole
# system under ./run: a sample mailbox in the gateway simulator, a private
# bus with the platform stand-in and the mail-application stand-in, and
# corvaned, which signs on at the simulator and syncs every folder. Shows the
# progress per folder and a summary from the daemon's database, and leaves
# everything running with one stop command.
set -eu
cd "$(dirname "$0")/.."

# Absolute: the daemon's device paths go under it.
export CORVANED_ROOT="$PWD/run"
LOG="./run/home/user/.corvaned/log/corvaned_curnt.log"
PIDS="$CORVANED_ROOT/pids"
BUS="$CORVANED_ROOT/bus-address"
RIG="/usr/bin/python3 tests/e2e/rig.py"
SYNC_SECONDS=${SYNC_SECONDS:-600}

STOP='kill $(cat run/pids)'
# How to talk to the running daemon, as the mail application does.
show_access() {
    echo "bus: $(cat "$BUS" 2>/dev/null || echo "unknown (started by an older setup.sh)")"
    echo "status: gdbus call --address \"\$(cat run/bus-address)\" --dest com.velmar.email.CV" \
        "--object-path /com/velmar/email/CV --method com.velmar.email.CV.GetStatus"
    echo "log: $LOG (the daemon's output: run/corvaned.out)"
    echo "stop: $STOP"
}
# Ends what an earlier start left running: only processes working in ./run
# (a pid of the file may since belong to another program).
stop_all() {
    if [ -s "$PIDS" ]; then
        for pid in $(cat "$PIDS"); do
            [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$CORVANED_ROOT" ] && kill "$pid" 2>/dev/null || true
        done
        rm -f "$PIDS"
    fi
}
# A running daemon holds the lock on its pid file.
running() {
    [ -s "$CORVANED_ROOT/var/run/corvaned.pid" ] && ! flock -n "$CORVANED_ROOT/var/run/corvaned.pid" true 2>/dev/null
}
if [ -s "$PIDS" ] && running; then
    echo "corvaned already runs"
    show_access
    exit 0
fi

sh scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target corvaned

stop_all

fail() {
    echo "setup failed: $1" >&2
    stop_all
    echo "--- the end of $LOG ---" >&2
    tail -n 30 "$LOG" >&2 2>/dev/null || tail -n 30 "$CORVANED_ROOT/corvaned.out" >&2 2>/dev/null || true
    exit 1
}

echo "Starting the bus, the stand-ins, the gateway simulator and corvaned under ./run"
mkdir -p "$CORVANED_ROOT"
UP=$($RIG up "$CORVANED_ROOT" tcp "$PWD/build/release/daemon/corvaned/corvaned") || fail "the pieces did not start"
echo "$UP" | /usr/bin/python3 -c 'import json, sys; print(" ".join(str(p) for p in reversed(list(json.load(sys.stdin)["pids"].values()))))' \
    > "$PIDS"
echo "$UP" | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["bus"])' > "$BUS"

echo "Syncing the sample mailbox:"
$RIG watch "$CORVANED_ROOT" "$SYNC_SECONDS" || fail "the mailbox was not synced within $SYNC_SECONDS s"

echo "The daemon's database:"
$RIG summary "$CORVANED_ROOT"
show_access
