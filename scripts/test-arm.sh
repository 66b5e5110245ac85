#!/bin/sh
# The unit tests of the 32-bit ARM cross build under qemu-arm: builds every
# target of the `arm` preset against the armel sysroot and runs its tests but
# the cross build's own checks and the crypto tests (labels `arm`, `crypto`),
# which scripts/test.sh runs.
# Apart from the test command, whose time budget on a two-core machine a
# second whole build and every case emulated would exceed.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

jobs=$(nproc)
sh scripts/arm-sysroot.sh
cmake --preset arm
cmake --build --preset arm -j "$jobs"
# The preset leaves out what cannot run emulated (labels native and e2e); a
# label filter given here takes the preset's place, so it names them again.
ctest --preset arm -LE '^(native|e2e|arm|crypto)$' -j "$jobs"
