#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The module build against one kernel tree (scripts/module-build.sh, as
# `make module` runs it), warning-free, and the module as a
# user meets it: where the kernel builds module BTF (and its headers carry
# vmlinux, without which kbuild skips it, as on Debian's 6.1) the .ko has
# its .BTF section, and where it has debug information addr2line names the
# C++ source file and line of an address inside a C++ function
# (link/mcu_link.cpp, its outermost frame when the address is in code
# inlined there). Then the same build with W=1, the extra warnings kernel
# developers build with, warning-free too. The objects are cleaned after.
# Usage: scripts/module-tree.sh NAME KDIR [ARCH=... CROSS_COMPILE=...]
# Exit status 1 when a check failed (each says which).
set -eu
cd "$(dirname "$0")/.."
name=$1 kdir=$2
shift 2
ko=stm32f030f4_i2c.ko
fails=0
fail() { echo "module-tree: $name: $*" >&2; fails=$((fails + 1)); }

# config NAME: the value of CONFIG_NAME in the tree's auto.conf
config() { sed -n "s/^CONFIG_$1=//p" "$kdir/include/config/auto.conf"; }

# cxx_line CROSS: file:line that addr2line gives for an address 8 bytes into
# the largest function of the C++ object link/mcu_link.o, in the .ko's
# .text: the function's own, after the frames of what is inlined there; with
# the target's binutils (CROSS: its prefix), which alone read its relocations
cxx_line() {
	fn=$("${1}nm" -S --size-sort --defined-only link/mcu_link.o | awk '$3 ~ /^[tT]$/ { f = $4 } END { print f }')
	addr=$("${1}nm" --defined-only "$ko" | awk -v f="$fn" '$3 == f { print $1; exit }')
	[ -n "$addr" ] || { echo "no $fn in $ko"; return; }
	"${1}addr2line" -i -j .text -e "$ko" "$(printf '0x%x' $((0x$addr + 8)))" | tail -n 1
}

echo "== $name: make module KDIR=$kdir $*"
# the checks read this build's module only, not one an earlier build left
rm -f "$ko"
if ! scripts/module-build.sh "$kdir" "$@"; then
	fail "make module failed"
	scripts/module-build.sh --clean "$kdir" "$@" >/dev/null 2>&1 || true
	exit 1
fi
if [ "$(config DEBUG_INFO_BTF_MODULES)" = y ] && [ -e "$kdir/vmlinux" ]; then
	if readelf -S "$ko" | grep -q ' \.BTF '; then
		echo "$name: $ko has its .BTF section"
	else
		fail "$ko has no .BTF section"
	fi
fi
if [ "$(config DEBUG_INFO)" = y ]; then
	where=$(cxx_line "$(printf '%s\n' "$*" | sed -n 's/.*CROSS_COMPILE=\([^ ]*\).*/\1/p')")
	case $where in
	*/link/mcu_link.cpp:[1-9]*) echo "$name: addr2line in C++ code: $where" ;;
	*) fail "addr2line in C++ code gives '$where', want link/mcu_link.cpp:LINE" ;;
	esac
fi
# the flags change, so kbuild builds every object again
echo "== $name: make module KDIR=$kdir $* W=1"
scripts/module-build.sh "$kdir" "$@" W=1 || fail "make module W=1 failed"
scripts/module-build.sh --clean "$kdir" "$@" >/dev/null
[ "$fails" = 0 ]
