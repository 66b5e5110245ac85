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
    exec build/release/daemon/corvaned
fi
echo "Built everything in build/release; the daemon itself does not run yet."
