#!/bin/sh
# Installs the dependencies, builds the release tree and runs the daemon's
# main job on its embedded defaults, with its device paths under ./run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)"

export CORVANED_ROOT="$PWD/run"
mkdir -p "$CORVANED_ROOT"
if [ -x build/release/daemon/corvaned ]; then
    # The device's platform services (phone, connectivity, battery, time)
    # stand in on a private bus that the daemon takes for the system bus.
    BUS="unix:path=$CORVANED_ROOT/platform-bus"
    rm -f "$CORVANED_ROOT/platform-bus"
    timeout 86400 dbus-daemon --config-file=tools/platformsim/bus.conf --nofork --address="$BUS" &
    sleep 1
    /usr/bin/python3 tools/platformsim/platformsim.py --address "$BUS" --lifetime 86400 &
    export DBUS_SYSTEM_BUS_ADDRESS="$BUS"
    exec build/release/daemon/corvaned
fi
echo "Built everything in build/release; the daemon itself does not run yet."
