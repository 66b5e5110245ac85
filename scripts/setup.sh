#!/bin/sh
# Installs the dependencies, builds the release tree and starts the daemon
# offline (it never connects to the gateway) with its device paths under
# ./run, on a private bus with the platform services standing in.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)"

# Absolute: the daemon changes to / when it daemonizes.
export CORVANED_ROOT="$PWD/run"
LOG="./run/home/user/.corvaned/log/corvaned_curnt.log"
PIDFILE="$CORVANED_ROOT/var/run/corvaned.pid"
HELPERS="$CORVANED_ROOT/helpers.pid"

# A running daemon holds the lock on its pid file.
running() { [ -s "$PIDFILE" ] && ! flock -n "$PIDFILE" true 2>/dev/null; }
if running; then
    echo "corvaned already runs (pid $(cat "$PIDFILE")); log: $LOG"
    echo "stop: kill $(cat "$PIDFILE") $(cat "$HELPERS" 2>/dev/null || true)"
    exit 0
fi
# What an earlier run left: its pid, and its bus and stand-in.
rm -f "$PIDFILE"
if [ -s "$HELPERS" ]; then
    kill $(cat "$HELPERS") 2>/dev/null || true
    rm -f "$HELPERS"
fi

mkdir -p "$CORVANED_ROOT/var/run" "$CORVANED_ROOT/var/tmp" "$CORVANED_ROOT/tmp" \
         "$CORVANED_ROOT/etc" "$CORVANED_ROOT/usr/share/corvane"
cp Fernhook/plugin/email2.sql "$CORVANED_ROOT/usr/share/corvane/email2.sql"
# Logging is set by the configuration file alone; kept when it exists.
if [ ! -e "$CORVANED_ROOT/etc/corvane.conf" ]; then
    printf '[Server]\nloglevel=2\nlogfile=1\nlogout=0\n' > "$CORVANED_ROOT/etc/corvane.conf"
fi
# Without an account the daemon hibernates and ends: give it one.
grep -q '^username=' "$CORVANED_ROOT/etc/corvane.conf" || echo 'username=demo' >> "$CORVANED_ROOT/etc/corvane.conf"

# The device's platform services (phone, connectivity, battery, time) stand
# in on a private bus that the daemon takes for the system bus.
BUS="unix:path=$CORVANED_ROOT/platform-bus"
rm -f "$CORVANED_ROOT/platform-bus"
setsid timeout 86400 dbus-daemon --config-file=tools/platformsim/bus.conf --nofork --address="$BUS" \
    > "$CORVANED_ROOT/bus.log" 2>&1 &
BUS_PID=$!
i=0
while [ ! -S "$CORVANED_ROOT/platform-bus" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
setsid /usr/bin/python3 tools/platformsim/platformsim.py --address "$BUS" --lifetime 86400 \
    > "$CORVANED_ROOT/platformsim.log" 2>&1 &
SIM_PID=$!
echo "$SIM_PID $BUS_PID" > "$HELPERS"
i=0
while ! grep -q "platformsim ready" "$CORVANED_ROOT/platformsim.log" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1; i=$((i + 1))
done
export DBUS_SYSTEM_BUS_ADDRESS="$BUS"

# The start line of this run is the log's next "Initialized".
starts() { if [ -e "$LOG" ]; then grep -c "Initialized" "$LOG" || true; else echo 0; fi; }
STARTS=$(starts)
build/release/daemon/corvaned/corvaned -d -o
i=0
# The pid file is written just after the start line.
while { [ "$(starts)" = "$STARTS" ] || [ ! -s "$PIDFILE" ]; } && [ $i -lt 300 ]; do
    sleep 0.1; i=$((i + 1))
done
if ! running; then
    echo "corvaned did not start; see $LOG and $CORVANED_ROOT/var/tmp/fhsyncd.err" >&2
    kill $SIM_PID $BUS_PID 2>/dev/null || true
    exit 1
fi
tail -n 5 "$LOG"
echo "corvaned runs offline, pid $(cat "$PIDFILE")"
echo "log: $LOG"
echo "stop: kill $(cat "$PIDFILE") $SIM_PID $BUS_PID"
