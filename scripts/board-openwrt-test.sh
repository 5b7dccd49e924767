#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The OpenWrt packages through OpenWrt itself, 24.10.8 and 25.12.5 (the trees
# scripts/board-trees.sh unpacks), for the malta (mipsel) target, on a copy
# of this checkout's files: as a feed (src-link, scripts/feeds update and
# install) and copied into package/; make defconfig, the metadata dump
# scripts/metadata runs, and make package/<name>/{check,download,prepare}.
# Checked: the packages' metadata (the kmod and its dependency, Require-User,
# the conffile), the sources prepare copies (again after a source changes),
# the git source of a copy, mcuctl's build dependency and its MIPS32 flags.
# Compiling needs OpenWrt's toolchain and host tools downloaded: not run here.
# The trees are kept in the VM cache; each run takes out what the last put in.
# Usage: scripts/board-openwrt-test.sh [24.10.8|25.12.5 ...]
set -eu
cd "$(dirname "$0")/.."
. scripts/report.sh
scratch_dir board-openwrt
version=$(cat VERSION)
src=$scratch/src
checkout_copy "$src"

# Lines of make's and OpenWrt's scripts warning about these packages. Without
# OpenWrt's packages feed (a download) mcuctl's build dependency is missing:
# that one is expected.
ours() {
	grep -iE 'warning|error' "$1" | grep -E 'stm32f030f4|mcuctl' |
		grep -v "mcuctl/Makefile' has a build dependency on 'nlohmann-json', which does not exist" |
		grep -v "No feed for source package 'nlohmann-json' found" || true
}

# vars DIR VAR...: the variables as the package's Makefile sets them with
# OpenWrt's own includes.
vars() {
	d=$1
	shift
	make -s --no-print-directory -C "$d" TOPDIR="$top" --eval "board-test-vars: ; @printf '%s\n' $(for v in "$@"; do printf "'%s=\$(strip \$(%s))' " "$v" "$v"; done)" board-test-vars
}

# mcuctl VERSION (the feed installed): its build dependency, MIPS32 and not
# MIPS16, its prepare.
mcuctl() {
	case=openwrt/$1/feed/mcuctl
	mdir=$top/package/feeds/stm32f030f4/mcuctl
	dump=$(make -s --no-print-directory -C "$mdir" DUMP=1 TOPDIR="$top" 2>&1) || { fail "$case" "$dump"; return 0; }
	why=
	echo "$dump" | grep -qx 'Build-Depends: nlohmann-json' || why="$why; Build-Depends: $(echo "$dump" | grep Build-Depends)"
	echo "$dump" | grep -qx 'Depends: +libc +kmod-stm32f030f4-i2c +libstdcpp' || why="$why; Depends: $(echo "$dump" | grep '^Depends')"
	v=$(vars "$mdir" TARGET_CXXFLAGS)
	case $v in *-mips16*) why="$why; built as MIPS16: $v" ;; esac
	case $v in *-mips32r2*) ;; *) why="$why; not MIPS32r2: $v" ;; esac
	(cd "$top" && make package/mcuctl/prepare V=s) >>"$scratch/mcuctl.log" 2>&1 || why="$why; prepare: $(tail -n 3 "$scratch/mcuctl.log")"
	built=$(find "$top"/build_dir/target-*/ -maxdepth 1 -name "mcuctl-$version" | head -n 1)
	[ -f "$built/tools/mcuctl/src/main.cpp" ] || why="$why; prepare did not copy mcuctl's sources"
	report "$case" "${why#; }" "Build-Depends: nlohmann-json, on the kmod and libstdcpp, MIPS32 (no -mips16), prepared"
	(cd "$top" && make package/mcuctl/clean) >/dev/null 2>&1 || true
}

# release VERSION: 7 cases, setup, metadata and check+download+prepare as a
# feed and as a copy, and mcuctl from the feed
release() {
	plan 7
	top=$(scripts/board-trees.sh "openwrt-$1")
	echo "board-openwrt-test: OpenWrt $1: $top"
	rm -rf "$top/feeds/stm32f030f4" "$top/feeds/stm32f030f4.index" "$top/feeds/stm32f030f4.targetindex" \
		"$top/package/feeds/stm32f030f4" "$top/package/stm32f030f4-i2c" "$top/feeds.conf" \
		"$top"/build_dir/target-*/stm32f030f4-i2c-* "$top"/build_dir/target-*/*/stm32f030f4-i2c-* \
		"$top"/build_dir/target-*/mcuctl-*
	# and what OpenWrt knows of them (else feeds install takes a package
	# copied into package/ by the last run for a core one)
	rm -f "$top"/tmp/info/.*stm32f030f4* "$top"/tmp/info/.*mcuctl* "$top"/tmp/.packageinfo \
		"$top"/tmp/.packagedeps "$top"/tmp/.config-package.in
	for how in feed copy; do
		case=openwrt/$1/$how/setup
		log=$scratch/$1-$how.log
		if [ $how = feed ]; then
			pkgdir=$top/package/feeds/stm32f030f4/stm32f030f4-i2c
			# board/README.md's feeds.conf line and scripts/feeds commands
			# shellcheck disable=SC2016 # the README's backquotes
			sed -n 's|.*`\(src-link stm32f030f4\) <repo>\(/board/openwrt\)`.*|\1 '"$src"'\2|p' board/README.md >"$top/feeds.conf"
			# shellcheck disable=SC2016
			feeds=$(tr '\n' ' ' <board/README.md | grep -o '`./scripts/feeds update *stm32f030f4` and `./scripts/feeds install -a -p stm32f030f4`') || true
			if [ ! -s "$top/feeds.conf" ] || [ -z "$feeds" ]; then
				fail "$case" "no feeds.conf line or scripts/feeds commands in board/README.md"
				continue
			fi
			(cd "$top" && ./scripts/feeds update stm32f030f4 && ./scripts/feeds install -a -p stm32f030f4) >"$log" 2>&1 ||
				{ fail "$case" "scripts/feeds: $(tail -n 5 "$log")"; continue; }
		else
			(cd "$top" && ./scripts/feeds uninstall -a -p stm32f030f4) >"$log" 2>&1 || true
			rm -rf "$top/feeds.conf" "$top/feeds/stm32f030f4" "$top/package/feeds/stm32f030f4" \
				"$top"/tmp/info/.*stm32f030f4* "$top"/tmp/info/.*mcuctl*
			pkgdir=$top/package/stm32f030f4-i2c
			cp -r "$src/board/openwrt/stm32f030f4-i2c" "$pkgdir"
		fi
		printf 'CONFIG_TARGET_malta=y\nCONFIG_TARGET_malta_le=y\nCONFIG_PACKAGE_kmod-stm32f030f4-i2c=y\nCONFIG_PACKAGE_stm32f030f4-i2c=y\n' >"$top/.config"
		[ $how = copy ] || echo 'CONFIG_PACKAGE_mcuctl=m' >>"$top/.config"
		(cd "$top" && make defconfig) >>"$log" 2>&1 || { fail "$case" "make defconfig: $(tail -n 5 "$log")"; continue; }
		w=$(ours "$log")
		[ -z "$w" ] || { fail "$case" "$w"; continue; }
		why=
		for o in CONFIG_PACKAGE_kmod-stm32f030f4-i2c=y CONFIG_PACKAGE_stm32f030f4-i2c=y CONFIG_PACKAGE_kmod-i2c-core=y; do
			grep -qx "$o" "$top/.config" || why="$why; no $o in .config"
		done
		[ $how = copy ] || grep -qx 'CONFIG_PACKAGE_mcuctl=m' "$top/.config" || why="$why; mcuctl not selectable"
		report "$case" "${why#; }" "make defconfig selects kmod-stm32f030f4-i2c, kmod-i2c-core, stm32f030f4-i2c"

		case=openwrt/$1/$how/metadata
		dump=$(make -s --no-print-directory -C "$pkgdir" DUMP=1 TOPDIR="$top" 2>&1) || { fail "$case" "$dump"; continue; }
		why=
		kmod=$(echo "$dump" | sed -n '/^Package: kmod-stm32f030f4-i2c$/,/^@@$/p')
		pkg=$(echo "$dump" | sed -n '/^Package: stm32f030f4-i2c$/,/^@@$/p')
		echo "$kmod" | grep -qx 'Depends: +kmod-i2c-core' || why="$why; the kmod's Depends"
		echo "$kmod" | grep -qx 'Section: kernel' || why="$why; the kmod's Section"
		echo "$kmod" | grep -qx "Version: <LINUX_VERSION>.$version-r1" || why="$why; the kmod's Version"
		echo "$pkg" | grep -qx 'Depends: +libc +kmod-stm32f030f4-i2c' || why="$why; the package's Depends"
		echo "$pkg" | grep -qx 'Require-User: :mcu' || why="$why; no Require-User: :mcu"
		echo "$pkg" | grep -qx 'License: GPL-2.0-only' || why="$why; licence"
		v=$(vars "$pkgdir" Package/stm32f030f4-i2c/conffiles STM32F030F4_I2C_SRC PKG_SOURCE_PROTO PKG_SOURCE_VERSION)
		echo "$v" | grep -qx 'Package/stm32f030f4-i2c/conffiles=/etc/stm32f030f4_i2c.conf' || why="$why; conffiles: $v"
		if [ $how = feed ]; then
			echo "$v" | grep -qx "STM32F030F4_I2C_SRC=$src" || why="$why; source: $v"
		else
			echo "$v" | grep -qx 'PKG_SOURCE_PROTO=git' || why="$why; source of the copy: $v"
		fi
		report "$case" "${why#; }" "the kmod on kmod-i2c-core, Require-User :mcu, conffile, source $(echo "$v" | grep -q 'PROTO=git' && echo git || echo "$src")"

		case=openwrt/$1/$how/check+download+prepare
		# A copy takes the sources from STM32F030F4_I2C_SRC here: its git
		# source is a placeholder, and would be a download.
		extra=
		[ $how = feed ] || extra=STM32F030F4_I2C_SRC=$src
		ok=1
		for t in check download prepare; do
			(cd "$top" && make "package/stm32f030f4-i2c/$t" V=s ${extra:+"$extra"}) >"$scratch/$t.log" 2>&1 ||
				{ fail "$case" "$t: $(tail -n 5 "$scratch/$t.log")"; ok=; break; }
			w=$(ours "$scratch/$t.log")
			[ -z "$w" ] || { fail "$case" "$t: $w"; ok=; break; }
		done
		[ -n "$ok" ] || continue
		built=$(find "$top"/build_dir/target-*/*/ -maxdepth 1 -name "stm32f030f4-i2c-$version" | head -n 1)
		why=
		for f in module/mcu_main.c Kbuild board/stm32f030f4_i2c-init.sh board/stm32f030f4_i2c.conf LICENSE; do
			cmp -s "$src/$f" "$built/$f" || why="$why; $f not copied"
		done
		# the config the package installs declares nothing until edited
		c=$(scripts/conf-declares.sh "$built/board/stm32f030f4_i2c.conf" 2>&1) ||
			why="$why; the config it installs declares: $c"
		# An edit of the sources: prepare copies them again.
		echo '/* board-test */' >>"$src/module/mcu_main.c"
		(cd "$top" && make "package/stm32f030f4-i2c/prepare" V=s ${extra:+"$extra"}) >"$scratch/prepare2.log" 2>&1 ||
			why="$why; prepare after an edit: $(tail -n 3 "$scratch/prepare2.log")"
		cmp -s "$src/module/mcu_main.c" "$built/module/mcu_main.c" || why="$why; prepare did not copy the edited source again"
		sed -i '$d' "$src/module/mcu_main.c"
		report "$case" "${why#; }" "the sources in ${built#"$top"/}, copied again after an edit; its config declares nothing"
		(cd "$top" && make package/stm32f030f4-i2c/clean V=s ${extra:+"$extra"}) >/dev/null 2>&1 || true
		[ $how = copy ] || mcuctl "$1"
	done
	(cd "$top" && ./scripts/feeds uninstall -a -p stm32f030f4) >/dev/null 2>&1 || true
	rm -rf "$top/feeds.conf" "$top/feeds/stm32f030f4" "$top/feeds/stm32f030f4.index" \
		"$top/package/feeds/stm32f030f4" "$top/package/stm32f030f4-i2c"
}

[ $# -gt 0 ] || set -- 24.10.8 25.12.5
for r in "$@"; do
	release "$r"
done
summary
