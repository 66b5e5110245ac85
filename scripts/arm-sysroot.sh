#!/bin/sh
# Makes the sysroot the daemon cross-builds and runs its tests against: the
# armel libraries of Debian 12 at the versions pinned in arm-sysroot.list,
# unpacked as they are (no maintainer scripts), absolute symbolic links made
# relative so they stay inside the sysroot.
#
# The device's libraries are armel builds, and on Debian 12 the armel and host
# versions of a Multi-Arch: same library may differ, so the packages come
# through an apt state of our own (own sources, lists and cache; the host's
# dpkg is never asked to add a foreign architecture).
#
#   scripts/arm-sysroot.sh          make the sysroot unless it exists; print its path
#   scripts/arm-sysroot.sh --pin    write arm-sysroot.list anew from the current archive
#
# The sysroot lives in $CORVANE_ARM_CACHE (default ~/.cache/corvane), in a
# folder keyed by the list's checksum: every tree and CI run with the same
# list shares it, and a changed list makes a new one.
# For tests only: the main archive alone, without security updates.
set -eu
cd "$(dirname "$0")/.."
LIST="$PWD/scripts/arm-sysroot.list"
CACHE="${CORVANE_ARM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}"
MIRROR="${CORVANE_ARM_MIRROR:-http://deb.debian.org/debian}"
TRIPLET=arm-linux-gnueabi

# What the build links and the tests load; their dependencies follow.
ROOTS="
  libglib2.0-dev libdbus-1-dev libdbus-glib-1-dev libsqlite3-dev libssl-dev
  libexpat1-dev zlib1g-dev libgtest-dev libstdc++6
"
# Tools, interpreters, data and the C library's headers (the cross compiler
# brings its own) that the dependencies name but neither link nor run needs.
SKIP="
  dpkg tar sed install-info perl perl-base perl-modules-5.36 libperl5.36
  python3 python3-minimal python3.11 python3.11-minimal libpython3-stdlib
  libpython3.11-minimal libpython3.11-stdlib python3-distutils python3-lib2to3
  pkg-config pkgconf pkgconf-bin libpkgconf3 libglib2.0-bin libglib2.0-dev-bin
  libglib2.0-data libdbus-glib-1-dev-bin googletest xml-core sgml-base
  mailcap media-types mime-support libc6-dev libc-dev-bin linux-libc-dev
  libcrypt-dev libnsl-dev libtirpc-dev rpcsvc-proto libgdbm6 libgdbm-compat4
  libdb5.3 readline-common libreadline8 libncursesw6 libtinfo6
"

# apt_setup: the private apt state of armel packages.
. "$PWD/scripts/arm-apt.sh"

# Writes the list anew: the roots and everything they depend on (the first of
# each set of alternatives), less the skipped, each at its candidate version.
pin() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    apt_setup "$work/apt"
    export APT_CONFIG="$work/apt/apt.conf"
    todo=$(echo $ROOTS)
    seen=" $(echo $SKIP) "
    : > "$work/names"
    while [ -n "$todo" ]; do
        next=""
        for p in $todo; do
            case "$seen" in *" $p "*) continue ;; esac
            seen="$seen$p "
            echo "$p" >> "$work/names"
            deps=$(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
                       --no-replaces --no-enhances "$p" |
                   awk '/^ *\|?(Pre)?Depends:/ {
                            alt = ($1 ~ /^\|/); name = $2
                            if (!skip && name !~ /^</) print name
                            skip = alt
                        }')
            next="$next $deps"
        done
        todo=$next
    done
    {
        echo "# armel packages of the ARM sysroot, made by scripts/arm-sysroot.sh --pin"
        sort -u "$work/names" | while read -r p; do
            echo "$p $(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')"
        done
    } > "$LIST"
    echo "wrote $LIST"
}

if [ "${1:-}" = "--pin" ]; then
    pin
    exit 0
fi

KEY=$(sha256sum "$LIST" | cut -c1-16)
SYSROOT="$CACHE/arm-sysroot-$KEY"
if [ -e "$SYSROOT/.complete" ]; then
    echo "$SYSROOT"
    exit 0
fi

mkdir -p "$CACHE"
work=$(mktemp -d "$CACHE/arm-sysroot-$KEY.XXXXXX")
trap 'rm -rf "$work"' EXIT
apt_setup "$work/apt" >&2
mkdir "$work/debs" "$work/root"
# shellcheck disable=SC2046
(cd "$work/debs" &&
 APT_CONFIG="$work/apt/apt.conf" apt-get download -qq \
     $(grep -v '^#' "$LIST" | awk 'NF == 2 {print $1 "=" $2}')) >&2
for deb in "$work/debs"/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
done

# A link to /lib/... would leave the sysroot for the host's own files.
find "$work/root" -type l | while read -r link; do
    target=$(readlink "$link")
    case "$target" in
        /*) ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$work/root$target")" "$link" ;;
    esac
done

# The libraries must exist where pkg-config and the loader look for them.
for f in usr/lib/$TRIPLET/pkgconfig/glib-2.0.pc usr/lib/$TRIPLET/libsqlite3.so lib/ld-linux.so.3; do
    [ -e "$work/root/$f" ] || { echo "arm-sysroot: $f missing after unpacking" >&2; exit 1; }
done

touch "$work/root/.complete"
# Another run may have made the same sysroot meanwhile: either one serves.
mv -T "$work/root" "$SYSROOT" 2>/dev/null || [ -e "$SYSROOT/.complete" ]
echo "$SYSROOT"
