#!/bin/sh
# Builds stm32f030f4_i2c.ko out of tree and fails on any warning from the
# compiler, objtool or modpost.
# Usage: scripts/module-build.sh KDIR [make arguments...]
set -e
kdir=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
make -C "$kdir" M="$(pwd)" "$@" modules 2>&1 | tee "$log"
status=$(grep -ciE 'warning|error' "$log" || true)
if [ "$status" -ne 0 ]; then
	echo "module build printed warnings or errors" >&2
	exit 1
fi
