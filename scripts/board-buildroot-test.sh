#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The BR2_EXTERNAL tree through Buildroot itself (the tree
# scripts/board-trees.sh unpacks), on a copy of this checkout's files with
# the leftovers of builds in place (build/, rootfs/, objects) added:
# utils/check-package on the package; qemu_mips32r2el_malta_defconfig with
# board/README.md's fragment, and without C++ (the package goes); the
# package's show-info and printvars (dependencies, the kernel-module hooks,
# the users table); and make <pkg>-extract, which copies the sources and
# none of the leftovers. Building needs downloads: not run here.
# Usage: scripts/board-buildroot-test.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/report.sh
scratch_dir board-buildroot
plan 5
br=$(scripts/board-trees.sh buildroot-2026.02.3)
pkg=stm32f030f4-i2c
src=$scratch/src
checkout_copy "$src"
mkdir -p "$src/build/deb" "$src/rootfs/lib"
: >"$src/build/deb/big.deb"
: >"$src/rootfs/lib/x.ko"
: >"$src/module/mcu_main.o"
ext=$src/board/buildroot
out=$scratch/out
brmake() { make --no-print-directory -C "$br" O="$out" BR2_EXTERNAL="$ext" "$@"; }

case=buildroot/check-package
# check-package imports python3-magic: Debian's python3, not another in PATH.
if out_=$(cd "$br" && /usr/bin/python3 utils/check-package -b "$ext"/Config.in "$ext"/external.* \
	"$ext"/package/*/* 2>&1) && echo "$out_" | grep -q '^0 warnings generated$'; then
	pass "$case" "$(echo "$out_" | tr '\n' ' ')"
else
	fail "$case" "$out_"
fi

# The fragment board/README.md gives, as written there.
fragment=$(sed -n '/^      # buildroot defconfig fragment$/,/^$/{s/^      //p}' board/README.md)
case=buildroot/defconfig
if [ -z "$fragment" ]; then fail "$case" "no defconfig fragment in board/README.md"
elif ! brmake qemu_mips32r2el_malta_defconfig >"$scratch/defconfig.log" 2>&1; then
	fail "$case" "$(tail -n 5 "$scratch/defconfig.log")"
else
	cp "$out/.config" "$scratch/no-cxx.config"
	echo "$fragment" >>"$out/.config"
	why=
	brmake olddefconfig >>"$scratch/defconfig.log" 2>&1 || why="$why; olddefconfig: $(tail -n 5 "$scratch/defconfig.log")"
	for o in BR2_INSTALL_LIBSTDCPP BR2_PACKAGE_STM32F030F4_I2C BR2_PACKAGE_STM32F030F4_I2C_MCUCTL \
		BR2_PACKAGE_CLI11 BR2_PACKAGE_JSON_FOR_MODERN_CPP; do
		grep -qx "$o=y" "$out/.config" || why="$why; $o is not set"
	done
	# Without C++ (the defconfig's own toolchain) the package cannot be had.
	mkdir -p "$scratch/nocxx"
	{ cat "$scratch/no-cxx.config"; echo "$fragment" | grep -v CXX; } >"$scratch/nocxx/.config"
	make -C "$br" O="$scratch/nocxx" BR2_EXTERNAL="$ext" olddefconfig >/dev/null 2>&1 || why="$why; olddefconfig without C++ failed"
	grep -q '^BR2_PACKAGE_STM32F030F4_I2C=y' "$scratch/nocxx/.config" && why="$why; selected without a C++ toolchain"
	report "$case" "${why#; }" "qemu_mips32r2el_malta_defconfig and the README's fragment; without C++ not selectable"
fi

case=buildroot/show-info
if info=$(brmake -s "$pkg-show-info" 2>&1); then
	why=
	deps=$(echo "$info" | /usr/bin/python3 -c 'import json,sys; i=json.load(sys.stdin)["'$pkg'"]; print(" ".join(sorted(i["dependencies"])), "|", i["version"], "|", i["licenses"], "|", i["type"])')
	for d in linux cli11 json-for-modern-cpp toolchain; do
		case " $deps " in *" $d "*) ;; *) why="$why; no dependency $d ($deps)" ;; esac
	done
	case $deps in *"| $(cat VERSION) | GPL-2.0-only | target") ;; *) why="$why; version, licence, type: $deps" ;; esac
	report "$case" "${why#; }" "$deps"
else
	fail "$case" "$info"
fi

case=buildroot/printvars
if vars=$(brmake -s printvars VARS='STM32F030F4_I2C_POST_BUILD_HOOKS STM32F030F4_I2C_POST_INSTALL_TARGET_HOOKS STM32F030F4_I2C_USERS STM32F030F4_I2C_DEPENDENCIES STM32F030F4_I2C_SITE_METHOD' 2>&1); then
	why=
	echo "$vars" | grep -q '^STM32F030F4_I2C_POST_BUILD_HOOKS=.*STM32F030F4_I2C_KERNEL_MODULES_BUILD' || why="$why; no kernel-module build hook"
	echo "$vars" | grep -q '^STM32F030F4_I2C_POST_INSTALL_TARGET_HOOKS=.*STM32F030F4_I2C_KERNEL_MODULES_INSTALL' || why="$why; no kernel-module install hook"
	echo "$vars" | grep -q '^STM32F030F4_I2C_USERS=[[:space:]]*- -1 mcu -1 - - - - -' || why="$why; users table"
	echo "$vars" | grep -q '^STM32F030F4_I2C_DEPENDENCIES=.*linux' || why="$why; no linux dependency"
	report "$case" "${why:+${why#; }: $vars}" "kernel-module hooks, group mcu, depends on linux"
else
	fail "$case" "$vars"
fi

case=buildroot/extract
if brmake "$pkg-extract" >"$scratch/extract.log" 2>&1; then
	d=$out/build/$pkg-$(cat VERSION)
	why=
	[ -f "$d/module/mcu_main.c" ] && [ -f "$d/Kbuild" ] || why="$why; no sources in ${d#"$out"/}"
	for f in build rootfs module/mcu_main.o; do [ ! -e "$d/$f" ] || why="$why; $f copied"; done
	# the config the package installs declares nothing until edited
	c=$(scripts/conf-declares.sh "$d/board/stm32f030f4_i2c.conf" 2>&1) || why="$why; the config it installs declares: $c"
	report "$case" "${why#; }" "the sources, no build/, rootfs/ or objects; its config declares nothing"
else
	fail "$case" "$(tail -n 5 "$scratch/extract.log")"
fi

summary
