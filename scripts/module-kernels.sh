#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# `make module` against every guest kernel's tree in turn, each
# warning-free, with its .BTF section and addr2line in C++ code checked
# (scripts/module-tree.sh): Debian's 6.1 amd64 and 4kc-malta headers,
# Debian's 6.12 amd64 and rt-amd64 headers (module BTF), Linux 4.9.337
# Malta and 7.1.5 amd64 and Malta from their kits.
# Then the compiler naming (scripts/cxx-compiler-test.sh) and a bad KDIR and
# a failing build (scripts/module-build-test.sh).
set -eu
# make, the compilers and pahole (the 6.12 trees run it over the module)
scripts/install-deps.sh module
here=$(cd "$(dirname "$0")/../vm" && pwd)
. "$here/cache.sh"
load_cache_env
need_mips49
need_kit "$KIT_NAME_AMD64_71" "$KDIR_AMD64_71" "$KERNEL_AMD64_71"
need_kit "$KIT_NAME_MIPS71" "$KDIR_MIPS71" "$KERNEL_MIPS71"
mips="ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-"
trees=0 fails=0
# each tree built and checked by scripts/module-tree.sh
while read -r name kdir args; do
	trees=$((trees + 1))
	# shellcheck disable=SC2086
	scripts/module-tree.sh "$name" "$kdir" $args || fails=$((fails + 1))
done <<EOT
debian-6.1-amd64 $KDIR_AMD64
debian-6.1-4kc-malta $KDIR_MIPS $mips
debian-6.12-amd64 $KDIR_AMD64_612
debian-6.12-rt-amd64 $KDIR_RT_612
linux-4.9.337-malta $KDIR_MIPS49 $mips
linux-7.1.5-amd64 $KDIR_AMD64_71
linux-7.1.5-malta $KDIR_MIPS71 $mips
EOT
[ "$fails" = 0 ] || { echo "module-kernels: $fails failures" >&2; exit 1; }
echo "module-kernels: $trees kernel trees built warning-free"
scripts/cxx-compiler-test.sh "$KDIR_MIPS71"
scripts/module-build-test.sh "$KDIR_AMD64"
