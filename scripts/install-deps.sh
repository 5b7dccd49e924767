#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Installs the Debian packages the build and the tests need, if missing: the
# one place that installs anything. Arguments are groups below or package
# names. Messages go to stderr.
# Usage: scripts/install-deps.sh [group|package...]   (default: host module)
set -e

group() {
	case $1 in
	host) echo "build-essential cmake g++ libgtest-dev libgmock-dev googletest" \
		"libcli11-dev nlohmann-json3-dev clang llvm libclang-rt-14-dev valgrind file" ;;
	# pahole (dwarves): kernels with module BTF (Debian's 6.12) run it over
	# every module they build
	module) echo "linux-headers-amd64 make gcc-12 g++-12 kmod dwarves" ;;
	check) echo "dkms sparse linux-source-6.1 perl" ;;
	# the QEMU guests: cross compilers, emulators, initramfs packing, xz for
	# the kernel kits
	vm) echo "gcc-mipsel-linux-gnu g++-mipsel-linux-gnu qemu-system-mips" \
		"qemu-system-x86 cpio xz-utils" ;;
	# the board files' checks: shellcheck, udevadm, systemd-analyze and
	# systemd-sysusers; busybox's sh, which boards run the boot script with;
	# a second cross target for mcuctl (arm64); git, which lists the files
	# whose licence lines are checked; what the Yocto, Buildroot and OpenWrt
	# trees want of the host (BitBake's HOSTTOOLS and en_US.UTF-8 locale,
	# quilt and patch for do_patch; check-package's python3-magic and flake8;
	# rsync; OpenWrt's prerequisites)
	board) echo "shellcheck udev systemd busybox g++-aarch64-linux-gnu git" \
		"quilt patch chrpath diffstat rpcsvc-proto zstd lz4 locales file cpio" \
		"python3 python3-magic flake8 rsync gawk unzip bzip2 wget" \
		"libncurses-dev zlib1g-dev" ;;
	debugkernel) echo "linux-source-6.1 build-essential bc bison flex" \
		"libelf-dev libssl-dev cpio" ;;
	# the Debian packages (make deb) and their install test: debhelper,
	# lintian, debootstrap (the test's Debian 13 chroot); for each cross
	# architecture the release still has (deb-cross-arches.sh: mipsel up to
	# Debian 12), its cross toolchain (CLI11 and JSON are header-only) and
	# its C and C++ runtimes, whose symbols files dpkg-shlibdeps reads for
	# the cross-built mcuctl's dependencies
	deb) echo "dpkg-dev debhelper dh-dkms fakeroot lintian build-essential" \
		"libcli11-dev nlohmann-json3-dev dkms linux-headers-amd64 man-db file" \
		"debootstrap"
		for a in $("$(dirname "$0")/deb-cross-arches.sh"); do
			echo "crossbuild-essential-$a libc6:$a libstdc++6:$a libgcc-s1:$a"
		done ;;
	*) return 1 ;;
	esac
}
# Groups whose packages' recommendations are not wanted (QEMU's pull in a GUI).
lean="vm debugkernel board"

missing= missing_lean=
for arg in ${@:-host module}; do
	pkgs=$(group "$arg") || pkgs=$arg
	for p in $pkgs; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" &&
			continue
		case " $lean " in
		*" $arg "*) missing_lean="$missing_lean $p" ;;
		*) missing="$missing $p" ;;
		esac
	done
done
[ -z "$missing$missing_lean" ] && exit 0

echo "installing:$missing$missing_lean" >&2
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT="$SUDO apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3"
export DEBIAN_FRONTEND=noninteractive
# A package of another architecture (name:arch) needs that architecture in
# dpkg first; the update below then fetches its lists.
for p in $missing $missing_lean; do
	a=${p#*:}
	[ "$a" != "$p" ] && [ "$a" != "$(dpkg --print-architecture)" ] || continue
	dpkg --print-foreign-architectures | grep -qx "$a" ||
		$SUDO dpkg --add-architecture "$a"
done
$APT update -qq >&2
[ -z "$missing" ] || $APT install -y -qq $missing >&2
[ -z "$missing_lean" ] || $APT install -y -qq --no-install-recommends $missing_lean >&2
