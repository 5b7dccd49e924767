#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The module build against one kernel tree, as `make module` runs it and
# as the tests that build against several trees do: stm32f030f4_i2c.ko out of
# tree, failing on any warning from the compiler, objtool or modpost, with
# make's own status when make fails. --clean: kbuild's clean of the objects.
# Usage: scripts/module-build.sh [--clean] KDIR [make arguments...]
set -e
goal=modules
[ "${1:-}" != --clean ] || { goal=clean; shift; }
kdir=${1:-}
[ $# = 0 ] || shift
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "$kdir" ] || [ ! -f "$kdir/Makefile" ] ||
	[ ! -f "$kdir/include/config/auto.conf" ]; then
	echo "module-build: KDIR='$kdir' holds no configured kernel build tree" \
		"(no Makefile or include/config/auto.conf);" \
		"give KDIR=<the kernel's build directory>" >&2
	exit 2
fi
# with the compiler that built the tree (here, or in Debian 12's chroot)
kmake() { "$repo/scripts/toolchain.sh" "$kdir" make -C "$kdir" M="$repo" "$@"; }
if [ "$goal" = clean ]; then
	kmake "$@" clean
	exit
fi
log=$(mktemp)
trap 'rm -f "$log" "$log.rc"' EXIT
{
	rc=0
	kmake "$@" modules 2>&1 || rc=$?
	echo "$rc" >"$log.rc"
} | tee "$log"
rc=$(cat "$log.rc")
if [ "$rc" -ne 0 ]; then
	! grep -q ': not found' "$log" ||
		echo "module-build: a program the build of $kdir runs is missing (above):" \
			"its compiler is $(sed -n 's/^CONFIG_CC_VERSION_TEXT=//p' \
			"$kdir/include/config/auto.conf"); install it (scripts/install-deps.sh)" \
			"or give KDIR= a tree this machine's compiler built" >&2
	exit "$rc"
fi
if grep -qiE 'warning|error' "$log"; then
	echo "module build printed warnings or errors" >&2
	exit 1
fi
