#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Builds stm32f030f4_i2c.ko out of tree and fails on any warning from the
# compiler, objtool or modpost. Exits with make's own status when make fails.
# Usage: scripts/module-build.sh KDIR [make arguments...]
set -e
kdir=$1
shift
if [ -z "$kdir" ] || [ ! -f "$kdir/Makefile" ] ||
	[ ! -f "$kdir/include/config/auto.conf" ]; then
	echo "module-build: KDIR='$kdir' holds no configured kernel build tree" \
		"(no Makefile or include/config/auto.conf);" \
		"give KDIR=<the kernel's build directory>" >&2
	exit 2
fi
log=$(mktemp)
trap 'rm -f "$log" "$log.rc"' EXIT
{
	rc=0
	make -C "$kdir" M="$(pwd)" "$@" modules 2>&1 || rc=$?
	echo "$rc" >"$log.rc"
} | tee "$log"
rc=$(cat "$log.rc")
if [ "$rc" -ne 0 ]; then
	exit "$rc"
fi
if grep -qiE 'warning|error' "$log"; then
	echo "module build printed warnings or errors" >&2
	exit 1
fi
