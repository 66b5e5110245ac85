#!/bin/sh
# Installs the dependencies, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer (the tests' own sources under the first alone)
# and runs every test; then cross-builds the daemon
# and the crypto library for 32-bit ARM against a sysroot of Debian's armel
# libraries and runs the cross build's own checks (tests/arm: the sysroot,
# the daemon's libraries, the daemon under qemu-arm) and the crypto library's
# tests under qemu-arm; last gives each
# libFuzzer target of the parsers of outside data a few seconds from its corpus.
# The daemon's other unit tests under emulation (a second whole build, then
# every case emulated) would take the command past its time budget on a
# two-core machine: scripts/test-arm.sh runs them.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

jobs=$(nproc)
# A compiler cache kept from an earlier run (in ~/.cache, like the ARM
# sysroot) spares the builds most of their time; a fresh machine pays only
# its bookkeeping. Build folders reached by another path still hit it.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$(pwd)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake --preset asan
cmake --build --preset asan -j "$jobs"
# Most cases spend their time waiting on a peer process, a socket or the
# daemon's own timers, so four at a time per core keep the cores busy. The
# end-to-end cases start first and sit out minutes of the daemon's real
# back-off each, nearly idle: they get slots of their own beside those.
ctest --preset asan -j "$((jobs * 4 + 24))"

sh scripts/arm-sysroot.sh
cmake --preset arm
# The checks need the daemon, the crypto library and its tests; the daemon's
# unit tests' executables are built by scripts/test-arm.sh.
cmake --build --preset arm -j "$jobs" --target corvaned wrxkvt57 cryptolib_tests
ctest --preset arm -L '^(arm|crypto)$' -j "$jobs"

# Secret-dependent branches and table reads in the crypto library, found by
# valgrind's memcheck with the secrets marked undefined (it cannot run
# sanitized code, so this is a plain native build of the library alone).
cmake --preset ct
cmake --build --preset ct -j "$jobs"
ctest --preset ct

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
