#!/bin/sh
# The crypto library's benchmarks on the device's processor: the drivers
# built for 32-bit ARM (EABI) with the arm toolchain, in build/arm-bench (the
# arm preset builds no benchmarks), and run under qemu-arm against the armel
# sysroot's OpenSSL. Both sides are emulated, so their ratio compares the two
# libraries' code for that processor, not the emulator. OpenSSL runs its
# baseline code (OPENSSL_armcap=0: no NEON or crypto extensions), as the
# drivers run it on x86-64 (OPENSSL_ia32cap=0).
#
#   scripts/arm-crypto-bench.sh [DRIVER...]   builds and runs the drivers
#                                             (default: all but modular
#                                             exponentiation), printing each
#
# The hash, cipher and HMAC driver uses Google Benchmark, which the sysroot
# does not hold: its armel packages are fetched once, through an apt state of
# their own, beside the sysroot ($CORVANE_ARM_CACHE, default ~/.cache/corvane).
# Not part of the test command.
set -eu
cd "$(dirname "$0")/.."
SYSROOT=$(scripts/arm-sysroot.sh)
CACHE="${CORVANE_ARM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
MIRROR="${CORVANE_ARM_MIRROR:-http://deb.debian.org/debian}"
TRIPLET=arm-linux-gnueabi
BENCHLIB="$CACHE/arm-google-benchmark-bookworm"
BUILD=build/arm-bench
. "$PWD/scripts/arm-apt.sh"

if [ ! -e "$BENCHLIB/.complete" ]; then
    work=$(mktemp -d "$CACHE/arm-google-benchmark.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    state="$work/apt"
    mkdir -p "$work/debs" "$work/root"
    apt_setup "$state" >&2
    (cd "$work/debs" && APT_CONFIG="$state/apt.conf" apt-get download -qq libbenchmark-dev libbenchmark1debian) >&2
    for deb in "$work/debs"/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
    done
    touch "$work/root/.complete"
    mv -T "$work/root" "$BENCHLIB" 2>/dev/null || [ -e "$BENCHLIB/.complete" ]
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabi.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCHMARKS=ON -DCORVANE_CRYPTO_ONLY=ON \
    -Dbenchmark_DIR="$BENCHLIB/usr/lib/$TRIPLET/cmake/benchmark" > /dev/null
DRIVERS="${*:-cryptolib_benchmark cryptolib_rsa_bench cryptolib_eca_bench cryptolib_ecc_bench}"
# shellcheck disable=SC2086
cmake --build "$BUILD" -j3 --target $DRIVERS >&2

echo "qemu-arm $(qemu-arm --version | head -n 1 | awk '{print $3}'), OpenSSL of the armel sysroot," \
     "load $(cut -d' ' -f1-3 /proc/loadavg)"
for driver in $DRIVERS; do
    echo "== $driver"
    OPENSSL_armcap=0 OPENSSL_ia32cap=0 qemu-arm -L "$SYSROOT" \
        -E LD_LIBRARY_PATH="$BENCHLIB/usr/lib/$TRIPLET" "$BUILD/benchmarks/cryptolib/$driver"
done
