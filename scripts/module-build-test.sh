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
. scripts/report.sh
kdir=$1
scratch_dir module-build-test
err=$scratch/err
# the 3 bad KDIRs, the failing make, module-tree.sh after it
plan 5

empty=$scratch/empty
mkdir "$empty"
for bad in /nonexistent "$empty" ""; do
	scripts/module-build.sh "$bad" >/dev/null 2>"$err"
	rc=$?
	name="KDIR='${bad#"$scratch"/}'"
	if [ "$rc" = 0 ]; then fail "$name" "exit 0"
	elif ! grep -q "holds no configured kernel build tree" "$err"; then fail "$name" "no message ($(tr '\n' ' ' <"$err"))"
	elif grep -q "Entering directory" "$err"; then fail "$name" "make ran"
	else pass "$name" "exit $rc, its message, no make"; fi
done

# a compiler that does not exist: the kernel's make fails with 2, and a
# line says what to do
scripts/module-build.sh "$kdir" CROSS_COMPILE=/nonexistent/ >/dev/null 2>"$err"
rc=$?
if [ "$rc" != 2 ]; then fail "a missing compiler" "exit $rc, want make's 2"
elif ! grep -q "^module-build: a program the build of $kdir runs is missing.*install it" "$err"; then
	fail "a missing compiler" "no line saying what to do ($(tail -n 1 "$err"))"
else pass "a missing compiler" "make's 2, and what to do"; fi
scripts/module-build.sh --clean "$kdir" >/dev/null 2>&1

# a failing build where an earlier one left its module: scripts/module-tree.sh
# reports the failure, and nothing of the old module
name="module-tree.sh after a failing build"
touch stm32f030f4_i2c.ko
if scripts/module-tree.sh stale "$kdir" CROSS_COMPILE=/nonexistent/ >/dev/null 2>"$err"; then fail "$name" "exit 0"
elif [ "$(grep -c '^module-tree: ' "$err")" != 1 ] || ! grep -q 'make module failed' "$err"; then
	fail "$name" "reported: $(grep '^module-tree: ' "$err" | tr '\n' ' ')"
elif [ -e stm32f030f4_i2c.ko ]; then fail "$name" "left a module"
else pass "$name" "the failure alone, no module left"; fi
rm -f stm32f030f4_i2c.ko

summary
