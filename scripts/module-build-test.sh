#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# What the module build (scripts/module-build.sh, as `make module` runs it)
# does with a bad KDIR or a failing build: a clear
# message and a non-zero exit for a directory without a kernel build tree,
# make's own status when the kernel's make fails.
# Usage: scripts/module-build-test.sh KDIR   (a configured kernel build tree)
set -u
cd "$(dirname "$0")/.." || exit 2
kdir=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
fails=0
fail() { echo "module-build-test: $*" >&2; fails=$((fails + 1)); }

empty=$(mktemp -d)
for bad in /nonexistent "$empty" ""; do
	scripts/module-build.sh "$bad" >/dev/null 2>"$err"
	rc=$?
	[ "$rc" != 0 ] || fail "KDIR='$bad': exit 0"
	grep -q "holds no configured kernel build tree" "$err" ||
		fail "KDIR='$bad': no message ($(tr '\n' ' ' <"$err"))"
	! grep -q "Entering directory" "$err" || fail "KDIR='$bad': make ran"
done
rmdir "$empty"

# a compiler that does not exist: the kernel's make fails with 2
scripts/module-build.sh "$kdir" CROSS_COMPILE=/nonexistent/ >/dev/null 2>&1
rc=$?
[ "$rc" = 2 ] || fail "failing make: exit $rc, want make's 2"
scripts/module-build.sh --clean "$kdir" >/dev/null 2>&1

[ "$fails" = 0 ] && echo "module-build-test: 4 cases as expected"
[ "$fails" = 0 ]
