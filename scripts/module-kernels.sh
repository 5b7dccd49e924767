#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The module build (scripts/module-build.sh, as `make module` runs it)
# against the kernel tree of every guest that runs "module" (vm/guests) in
# turn, each warning-free, the objects cleaned after each. After each
# build, the module as a user meets it: where the kernel builds module BTF
# (and its headers carry vmlinux, without which kbuild skips it, as on
# Debian's 6.1) the .ko has its .BTF section, and where it has debug
# information addr2line names the C++ source file and line of an address
# inside a C++ function (link/mcu_link.cpp, its outermost frame when the
# address is in code inlined there).
# Then the compiler naming (scripts/cxx-compiler-test.sh) and a bad KDIR and
# a failing build (scripts/module-build-test.sh).
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu
# make, the compilers and pahole (the 6.12 trees run it over the module)
scripts/install-deps.sh module
cd "$(dirname "$0")/.."
ko=stm32f030f4_i2c.ko
trees=0 fails=0
fail() { echo "module-kernels: $*" >&2; fails=$((fails + 1)); }

# config KDIR NAME: the value of CONFIG_NAME in the tree's auto.conf
config() { sed -n "s/^CONFIG_$2=//p" "$1/include/config/auto.conf"; }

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

for guest in $(vm/guests.sh list module); do
	env=$(vm/guests.sh env "$guest") || { fail "$guest: no kernel tree"; continue; }
	eval "$env"
	name=$g_tree kdir=$g_kdir args=$g_make
	echo "== $name: make module KDIR=$kdir $args"
	trees=$((trees + 1))
	# shellcheck disable=SC2086 # ARCH= CROSS_COMPILE=, or nothing
	if ! scripts/module-build.sh "$kdir" $args; then
		fail "$name: make module failed"
	elif [ "$(config "$kdir" DEBUG_INFO_BTF_MODULES)" = y ] && [ -e "$kdir/vmlinux" ]; then
		if readelf -S "$ko" | grep -q ' \.BTF '; then
			echo "$name: $ko has its .BTF section"
		else
			fail "$name: $ko has no .BTF section"
		fi
	fi
	if [ -e "$ko" ] && [ "$(config "$kdir" DEBUG_INFO)" = y ]; then
		where=$(cxx_line "$g_cross")
		case $where in
		*/link/mcu_link.cpp:[1-9]*) echo "$name: addr2line in C++ code: $where" ;;
		*) fail "$name: addr2line in C++ code gives '$where', want link/mcu_link.cpp:LINE" ;;
		esac
	fi
	# shellcheck disable=SC2086
	scripts/module-build.sh --clean "$kdir" $args >/dev/null
done
[ "$fails" = 0 ] || { echo "module-kernels: $fails failures" >&2; exit 1; }
echo "module-kernels: $trees kernel trees built warning-free"
# the C++ compiler's naming against the last MIPS tree, a bad KDIR and a
# failing build against the first tree
# shellcheck disable=SC2046 # one word per guest
set -- $(vm/guests.sh list module)
mips=
for guest; do [ "$(vm/guests.sh get "$guest" karch)" != mips ] || mips=$guest; done
eval "$(vm/guests.sh env "$mips")"
scripts/cxx-compiler-test.sh "$g_kdir"
eval "$(vm/guests.sh env "$1")"
scripts/module-build-test.sh "$g_kdir"
