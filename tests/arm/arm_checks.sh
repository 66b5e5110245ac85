#!/bin/sh
# Checks of the ARM cross build against its sysroot.
#   arm_checks.sh pkgconfig SYSROOT MODULES FOUND...   every flag pkg-config gives for the
#       modules, and every path the configure step found, lies in the sysroot and exists
#   arm_checks.sh needed SYSROOT ELF OWN...            the file is 32-bit ARM EABI and its
#       loader and every library it needs are in the sysroot or among our own libraries OWN
#   arm_checks.sh create SYSROOT CORVANED SCHEMA       corvaned -c under qemu-arm makes the
#       database the sqlite3 tool makes from the same schema, and obeys none of the
#       test builds' switches (a file its reads would fail by is left as it is, and no
#       switch's name is in the file for it to look up)
set -eu
check="$1"
SYSROOT="$2"
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }

inside() {
    case "$1" in
        "$SYSROOT"/*) [ -e "$1" ] || fail "$1 does not exist" ;;
        *) fail "$1 lies outside the sysroot $SYSROOT" ;;
    esac
}

case "$check" in
pkgconfig)
    modules="$1"
    shift
    [ -n "${PKG_CONFIG_LIBDIR:-}" ] && [ "${PKG_CONFIG_SYSROOT_DIR:-}" = "$SYSROOT" ] ||
        fail "pkg-config is not pointed at the sysroot"
    # shellcheck disable=SC2086
    flags=$(pkg-config --cflags --libs $modules) || fail "pkg-config does not resolve: $modules"
    paths=0
    for flag in $flags; do
        case "$flag" in
            -I*|-L*) inside "${flag#-?}"; paths=$((paths + 1)) ;;
        esac
    done
    # Flags that name no folder would leave the compiler to search the host's.
    [ "$paths" -gt 0 ] || fail "pkg-config gave no paths: $flags"
    for module in $modules; do
        inside "$(pkg-config --variable=pcfiledir "$module")"
    done
    for path in "$@"; do
        [ -n "$path" ] && inside "$path"
    done
    echo "pkg-config and the configure step resolve through $SYSROOT"
    ;;
needed)
    elf="$1"
    shift
    header=$(arm-linux-gnueabi-readelf -h "$elf")
    echo "$header" | grep -q 'Class:[[:space:]]*ELF32' || fail "$elf is not 32-bit"
    echo "$header" | grep -q 'Machine:[[:space:]]*ARM' || fail "$elf is not ARM"
    echo "$header" | grep -q 'Version5 EABI, soft-float ABI' || fail "$elf is not EABI soft-float"
    interp=$(arm-linux-gnueabi-readelf -l "$elf" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    [ -n "$interp" ] || fail "$elf names no loader"
    inside "$SYSROOT$interp"
    needed=$(arm-linux-gnueabi-readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "$elf needs no library"
    for lib in $needed; do
        found=""
        for own in "$@"; do
            [ "$(basename "$own")" = "$lib" ] && [ -e "$own" ] && found="$own (our own)"
        done
        for dir in lib/arm-linux-gnueabi usr/lib/arm-linux-gnueabi lib usr/lib; do
            [ -z "$found" ] && [ -e "$SYSROOT/$dir/$lib" ] && found="$dir/$lib"
        done
        [ -n "$found" ] || fail "$lib, needed by $elf, is not in the sysroot"
        echo "$lib: $found"
    done
    ;;
create)
    corvaned="$1"
    schema="$2"
    # The switches are looked up in the environment by name: a daemon that
    # holds none of the names (the answer wait, the inbound cap, the failing
    # reads) obeys none of them.
    switches=$(grep -a -o 'CORVANED_TEST_[A-Z_]*' "$corvaned" | sort -u) || true
    [ -z "$switches" ] || fail "corvaned holds the test builds' switches: $(echo "$switches" | tr "\n" " ")"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/root"
    # A test build fails the database's first read by this file and removes it.
    echo 1 > "$work/read-fault"
    CORVANED_ROOT="$work/root" CORVANED_TEST_DB_READ_FAULT="$work/read-fault" \
        timeout 480 qemu-arm -L "$SYSROOT" "$corvaned" -c "$schema" \
        > "$work/out" 2>&1 || { cat "$work/out"; fail "corvaned -c under qemu-arm failed"; }
    [ -e "$work/read-fault" ] || fail "corvaned obeyed the test builds' read-fault switch"
    db="$work/root/home/user/.corvaned/kplex_mailstore.db"
    [ -s "$db" ] || { cat "$work/out"; fail "no database at $db"; }
    [ "$(sqlite3 "$db" 'PRAGMA integrity_check')" = ok ] || fail "the database is damaged"
    sqlite3 "$work/reference.db" < "$schema"
    query='SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name'
    sqlite3 "$db" "$query" > "$work/made"
    sqlite3 "$work/reference.db" "$query" > "$work/expected"
    [ -s "$work/expected" ] || fail "the schema makes no tables"
    cmp -s "$work/made" "$work/expected" ||
        { diff "$work/expected" "$work/made" || true; fail "the ARM daemon's database differs from the schema's"; }
    echo "corvaned -c under qemu-arm made $(wc -l < "$work/made") schema objects"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
