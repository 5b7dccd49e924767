#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# `make module` (scripts/module-build.sh), plain and with W=1, against the
# kernel tree of every guest that runs "module" (vm/guests) in turn, each
# warning-free, with its .BTF section and addr2line in C++ code checked
# (scripts/module-tree.sh).
# Then the compiler naming (scripts/cxx-compiler-test.sh) and a bad KDIR and
# a failing build (scripts/module-build-test.sh).
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu
cd "$(dirname "$0")/.."
# make, the compilers and pahole (the 6.12 trees run it over the module)
scripts/install-deps.sh module
trees=0 fails=0
for guest in $(vm/guests.sh list module); do
	trees=$((trees + 1))
	env=$(vm/guests.sh env "$guest") ||
		{ echo "module-kernels: $guest: no kernel tree" >&2; fails=$((fails + 1)); continue; }
	eval "$env"
	# where the tree's compiler is (scripts/toolchain.sh), with its binutils
	# for the checks (testing has no mipsel ones)
	# shellcheck disable=SC2086 # ARCH= CROSS_COMPILE=, or nothing
	scripts/toolchain.sh "$g_kdir" scripts/module-tree.sh "$g_tree" "$g_kdir" $g_make ||
		fails=$((fails + 1))
done
[ "$fails" = 0 ] || { echo "module-kernels: $fails failures" >&2; exit 1; }
echo "module-kernels: $trees kernel trees built warning-free"
# the C++ compiler's naming against the last MIPS tree, a bad KDIR and a
# failing build against the first tree
# shellcheck disable=SC2046 # one word per guest
set -- $(vm/guests.sh list module)
mips=
for guest; do [ "$(vm/guests.sh get "$guest" karch)" != mips ] || mips=$guest; done
# (both where the tree's compiler is: their compilers stand in for it)
eval "$(vm/guests.sh env "$mips")"
scripts/toolchain.sh "$g_kdir" scripts/cxx-compiler-test.sh "$g_kdir"
eval "$(vm/guests.sh env "$1")"
scripts/toolchain.sh "$g_kdir" scripts/module-build-test.sh "$g_kdir"
