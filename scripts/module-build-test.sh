#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# What the module build (scripts/module-build.sh, as `make module` runs it)
# does with a bad KDIR or a failing build: a clear
# message and a non-zero exit for a directory without a kernel build tree,
# make's own status when the kernel's make fails, and scripts/module-tree.sh
# reporting that failure alone where an earlier build left a module.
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

# a compiler that does not exist: the kernel's make fails with 2, and a
# line says what to do
scripts/module-build.sh "$kdir" CROSS_COMPILE=/nonexistent/ >/dev/null 2>"$err"
rc=$?
[ "$rc" = 2 ] || fail "failing make: exit $rc, want make's 2"
grep -q "^module-build: a program the build of $kdir runs is missing.*install it" "$err" ||
	fail "missing compiler: no line saying what to do ($(tail -n 1 "$err"))"
scripts/module-build.sh --clean "$kdir" >/dev/null 2>&1

# a failing build where an earlier one left its module: scripts/module-tree.sh
# reports the failure, and nothing of the old module
touch stm32f030f4_i2c.ko
scripts/module-tree.sh stale "$kdir" CROSS_COMPILE=/nonexistent/ >/dev/null 2>"$err" &&
	fail "module-tree.sh after a failing build: exit 0"
[ "$(grep -c '^module-tree: ' "$err")" = 1 ] && grep -q 'make module failed' "$err" ||
	fail "module-tree.sh after a failing build reported: $(grep '^module-tree: ' "$err" | tr '\n' ' ')"
[ ! -e stm32f030f4_i2c.ko ] || { fail "module-tree.sh left a module"; rm -f stm32f030f4_i2c.ko; }

[ "$fails" = 0 ] && echo "module-build-test: 6 cases as expected"
[ "$fails" = 0 ]
