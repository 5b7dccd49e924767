#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The C++ compiler of the module build (kbuild/cxx.mk): named after CC as
# kbuild/cxx-name.sh says, or given outright with KBUILD_CXX.
# First the naming on its own (a table of CC values), then builds against
# a MIPS kernel tree (scripts/module-build.sh, as `make module` runs it)
# with what users give: a vendor toolchain kept under a
# directory whose name holds "gcc" (a symlink farm of the Debian cross
# tools), CC with arguments as Yocto gives it, KBUILD_CXX naming the
# compiler, and a CC no C++ compiler can be named after.
# Usage: scripts/cxx-compiler-test.sh KDIR   (a MIPS kernel build tree)
set -u
cd "$(dirname "$0")/.." || exit 2
. scripts/report.sh
kdir=$1
# the 13 names, the 3 builds and what ran of the third, the CC without one
plan $((13 + 3 + 1 + 1))

while IFS='|' read -r cc want; do
	[ -n "$cc" ] || continue
	# shellcheck disable=SC2086
	got=$(kbuild/cxx-name.sh $cc)
	if [ "$got" = "$want" ]; then pass "CC='$cc'" "${got:-no C++ compiler}"
	else fail "CC='$cc'" "C++ compiler '$got', want '$want'"; fi
done <<'EOT'
gcc|g++
gcc-12|g++-12
mipsel-linux-gnu-gcc|mipsel-linux-gnu-g++
x86_64-linux-gnu-gcc-12|x86_64-linux-gnu-g++-12
/opt/mips-gcc720-glibc/bin/mipsel-linux-gnu-gcc|/opt/mips-gcc720-glibc/bin/mipsel-linux-gnu-g++
/opt/gcc-12/bin/gcc|/opt/gcc-12/bin/g++
mipsel-poky-linux-gcc -fuse-ld=bfd --sysroot=/work/gcc-sysroot|mipsel-poky-linux-g++ -fuse-ld=bfd --sysroot=/work/gcc-sysroot
ccache mipsel-linux-gnu-gcc -mno-gccfix|ccache mipsel-linux-gnu-g++ -mno-gccfix
clang|clang++
clang-15|clang++-15
cc|c++
/usr/lib/gcc-cross/tcc|
gcc-ar|
EOT

scratch_dir cxx-compiler-test
tmp=$scratch
on_exit() { scripts/module-build.sh --clean "$kdir" ARCH=mips >/dev/null 2>&1; }
farm=$tmp/opt/mips-gcc720-glibc/bin
mkdir -p "$farm" "$tmp/bin"
for t in gcc g++ cpp as ld ld.bfd ar nm objcopy objdump readelf strip gcc-ar gcc-nm; do
	ln -s "$(command -v "mipsel-linux-gnu-$t")" "$farm/mipsel-linux-gnu-$t"
done
# a C++ compiler given outright, recording that it was the one run; a C
# compiler named so that no C++ compiler follows from its name
printf '#!/bin/sh\necho "$*" >>%s/cxx.log\nexec mipsel-linux-gnu-g++ "$@"\n' "$tmp" >"$tmp/bin/board-cxx"
printf '#!/bin/sh\nexec mipsel-linux-gnu-gcc "$@"\n' >"$tmp/bin/vendorcc7"
chmod +x "$tmp/bin/board-cxx" "$tmp/bin/vendorcc7"

cmd=link/.mcu_link.o.cmd
# build NAME WANT-CXX MAKE-ARGS...: the module build passes, and the C++ object's
# command line starts with WANT-CXX
build() {
	name=$1 want=$2
	shift 2
	scripts/module-build.sh --clean "$kdir" ARCH=mips >/dev/null 2>&1
	if ! scripts/module-build.sh "$kdir" ARCH=mips "$@" >"$tmp/out" 2>&1; then
		fail "$name" "make module failed: $(tail -n 20 "$tmp/out")"
	elif grep -q "^savedcmd_link/mcu_link.o := $want \|^cmd_link/mcu_link.o := $want " "$cmd"; then
		pass "$name" "$want"
	else
		fail "$name" "C++ object not built by '$want': $(head -c 200 "$cmd")"
	fi
}
build "toolchain under ${farm#"$tmp"}" "$farm/mipsel-linux-gnu-g++" CROSS_COMPILE="$farm/mipsel-linux-gnu-"
build "CC with arguments" "$farm/mipsel-linux-gnu-g++ -fuse-ld=bfd" \
	CROSS_COMPILE="$farm/mipsel-linux-gnu-" CC="$farm/mipsel-linux-gnu-gcc -fuse-ld=bfd"
build "KBUILD_CXX given" "$tmp/bin/board-cxx" \
	CROSS_COMPILE=mipsel-linux-gnu- CC="$tmp/bin/vendorcc7" KBUILD_CXX="$tmp/bin/board-cxx"
if [ -s "$tmp/cxx.log" ]; then pass "KBUILD_CXX given: it ran"; else fail "KBUILD_CXX given: it ran" "$tmp/bin/board-cxx never ran"; fi

# no C++ compiler follows from CC and none is given: the build stops and
# says how to name one
name="CC=vendorcc7 without KBUILD_CXX"
scripts/module-build.sh --clean "$kdir" ARCH=mips >/dev/null 2>&1
if scripts/module-build.sh "$kdir" ARCH=mips CROSS_COMPILE=mipsel-linux-gnu- \
	CC="$tmp/bin/vendorcc7" >"$tmp/out" 2>&1; then
	fail "$name" "make module passed"
elif ! grep -q "no C++ compiler to go with CC=$tmp/bin/vendorcc7: name it with KBUILD_CXX=" "$tmp/out"; then
	fail "$name" "no message ($(tail -n 3 "$tmp/out" | tr '\n' ' '))"
else
	pass "$name" "the build stops, naming KBUILD_CXX"
fi

summary
