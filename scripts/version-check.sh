#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The version: VERSION, and every file that names it (dkms.conf, the
# recipes, mcuctl, debian/changelog, CHANGELOG.md, make dkms-source's
# directory). Prints what differs and fails, or prints the version.
# Usage: scripts/version-check.sh (on the checkout it is in)
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d "${TMPDIR:-/tmp}/version-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
version=$(cat VERSION)
br=board/buildroot/package/stm32f030f4-i2c/stm32f030f4-i2c
bb=board/yocto/stm32f030f4-i2c_$version.bb
owrt=board/openwrt/stm32f030f4-i2c
why=
case $version in [0-9]*.[0-9]*.[0-9]*) ;; *) why="$why; VERSION holds '$version'" ;; esac
check_version() { [ "$2" = "$version" ] || why="$why; $1 says '$2'"; }
check_version dkms.conf "$(sed -n 's/^PACKAGE_VERSION="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' dkms.conf)"
[ -f "$bb" ] || why="$why; no Yocto recipe named for $version ($(ls board/yocto/*.bb))"
check_version "Yocto's PV" "$(sed -n 's/^PV = "\([^+"]*\).*/\1/p' board/yocto/*.bb)"
check_version "OpenWrt's PKG_VERSION" "$(sed -n 's/^PKG_VERSION:=//p' "$owrt/Makefile")"
check_version "Buildroot's _VERSION" "$(sed -n 's/^STM32F030F4_I2C_VERSION = //p' "$br.mk")"
check_version "OpenWrt's mcuctl PKG_VERSION" "$(sed -n 's/^PKG_VERSION:=//p' board/openwrt/mcuctl/Makefile)"
# board/README.md writes <VERSION>, not the number.
! grep -n -F "$version" board/README.md >/dev/null || why="$why; board/README.md names $version: $(grep -n -F "$version" board/README.md | head -n 3)"
check_version "mcuctl's kVersion" "$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' tools/mcuctl/src/mcuctl.hpp)"
check_version "debian/changelog" \
	"$(sed -n '1s/^[^ ]* (\([^)-]*\)-[^)]*).*/\1/p' debian/changelog)"
grep -q "^## $version\$" CHANGELOG.md || why="$why; CHANGELOG.md has no '## $version'"
make --no-print-directory -s dkms-source DESTDIR="$scratch/dkms" >/dev/null 2>&1 &&
	[ -f "$scratch/dkms/usr/src/stm32f030f4_i2c-$version/dkms.conf" ] ||
	why="$why; make dkms-source did not stage usr/src/stm32f030f4_i2c-$version"
[ -z "$why" ] || { echo "${why#; }"; exit 1; }
echo "$version everywhere"
