#!/bin/sh
# Installs every Debian 12 package the build, the daemon and the tests need.
# The one list of dependencies: setup, tests and CI all call this script.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config clang ccache
  libglib2.0-dev libdbus-1-dev libdbus-glib-1-dev
  libsqlite3-dev libexpat1-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  gcc-arm-linux-gnueabi g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user
  debian-archive-keyring
  python3 python3-cryptography python3-dbus python3-gi sqlite3 dbus openssl valgrind strace
  lighttpd lighttpd-mod-openssl
"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
