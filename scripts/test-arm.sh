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
# Its preset leaves out what cannot run emulated (labels native and e2e) and
# what scripts/test.sh runs emulated already: a label filter given beside a
# preset's own would not take its place.
ctest --preset arm-units -j "$jobs"
