#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Installs the Debian packages the build and the tests need, if missing: the
# one place that installs anything. Arguments are groups below or package
# names. Messages go to stderr.
# Usage: scripts/install-deps.sh [group|package...]   (default: host module)
#        scripts/install-deps.sh --list GROUP...       its packages, one line
#                                                      a group, nothing installed
#
# The names that differ between Debian releases are chosen by what this
# release's archive offers: @kcc is the compiler its kernel headers were
# built with (gcc-12 on Debian 12, gcc-14 on 13, gcc-16 on testing: the
# one make module must use), @clangrt the runtime of its default clang;
# linux-source-6.1 (the debug kernel's source, checkpatch) is Debian 12's
# and comes from Debian 12's archive elsewhere (scripts/distro-apt.sh);
# @mipscc is the mipsel cross compiler where the release has one (Debian 12
# and 13; testing has none, and its MIPS guests need another release's).
set -e
here=$(cd "$(dirname "$0")" && pwd)

group() {
	case $1 in
	# strace: mcuctl_test sends a signal at a chosen system call with it
	host) echo "build-essential cmake g++ libgtest-dev libgmock-dev googletest" \
		"libcli11-dev nlohmann-json3-dev file strace" ;;
	# the libFuzzer targets (make fuzz): clang, its runtime, llvm's symbolizer
	fuzz) echo "clang llvm @clangrt" ;;
	# make bench: callgrind for the host instruction counts, python3 for the reports
	bench) echo "valgrind python3" ;;
	# pahole (dwarves): kernels with module BTF (Debian's 6.12) run it over
	# every module they build
	module) echo "linux-headers-amd64 make @kcc kmod dwarves" ;;
	check) echo "sparse linux-source-6.1 perl" ;;
	# Debian 12's compilers, which built the guests' kernel trees, for the
	# module builds against them elsewhere (scripts/toolchain.sh's Debian 12
	# chroot; on Debian 12 the host's own): the native and mipsel gcc 12.2,
	# what kbuild's host programs, pahole and W=1's kernel-doc (perl's
	# Pod::Usage) need, and for the board builds' mcuctl cmake and the
	# header-only libraries
	toolchain) echo "make gcc g++ gcc-12 g++-12 gcc-mipsel-linux-gnu" \
		"g++-mipsel-linux-gnu bc bison flex libelf-dev libssl-dev dwarves kmod" \
		"xz-utils perl cmake libcli11-dev nlohmann-json3-dev file" ;;
	# the guests' static mcuctl (tools/mcuctl/build-static.sh)
	mcuctl) echo "make g++ libcli11-dev nlohmann-json3-dev file" ;;
	# the QEMU guests: cross compilers, emulators, initramfs packing, xz for
	# the kernel kits, the native compiler (the guests' static programs:
	# vm/stress's)
	vm) echo "@mipscc qemu-system-mips" \
		"qemu-system-x86 cpio xz-utils build-essential" ;;
	# the board files' checks: shellcheck, udevadm, systemd-analyze and
	# systemd-sysusers; busybox's sh, which boards run the boot script with;
	# a second cross target for mcuctl (arm64); git, which lists the files
	# whose licence lines are checked; what the Yocto, Buildroot and OpenWrt
	# trees want of the host (BitBake's HOSTTOOLS and en_US.UTF-8 locale,
	# quilt and patch for do_patch; check-package's python3-magic and flake8;
	# rsync; OpenWrt's prerequisites; bc for the kernels they build; xz
	# for the trees' snapshots; pahole, which the Yocto builds' HOSTTOOLS name;
	# modinfo for the modules they build)
	board) echo "shellcheck udev systemd busybox g++-aarch64-linux-gnu git bc xz-utils dwarves kmod" \
		"quilt patch chrpath diffstat rpcsvc-proto zstd lz4 locales file cpio" \
		"python3 python3-magic flake8 rsync gawk unzip bzip2 wget" \
		"libncurses-dev zlib1g-dev" ;;
	debugkernel) echo "linux-source-6.1 build-essential bc bison flex" \
		"libelf-dev libssl-dev cpio" ;;
	# the Debian packages (make deb) and their install test: debhelper,
	# lintian; for each cross
	# architecture the release still has (deb-cross-arches.sh: mipsel up to
	# Debian 12), its cross toolchain (CLI11 and JSON are header-only) and
	# its C and C++ runtimes, whose symbols files dpkg-shlibdeps reads for
	# the cross-built mcuctl's dependencies
	deb) echo "dpkg-dev debhelper dh-dkms fakeroot lintian build-essential" \
		"libcli11-dev nlohmann-json3-dev dkms linux-headers-amd64 man-db file"
		for a in $("$(dirname "$0")/deb-cross-arches.sh"); do
			echo "crossbuild-essential-$a libc6:$a libstdc++6:$a libgcc-s1:$a"
		done ;;
	# the booted Debian system (scripts/booted-debian-test.sh): its image
	# made with debootstrap, written to an ext4 disk, booted with QEMU (Malta
	# for mipsel)
	booted) echo "debootstrap debian-archive-keyring e2fsprogs qemu-system-x86 qemu-system-mips" ;;
	*) return 1 ;;
	esac
}
# Groups whose packages' recommendations are not wanted (QEMU's pull in a GUI).
lean="vm debugkernel board booted"

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT="$SUDO apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3"
export DEBIAN_FRONTEND=noninteractive
updated=
apt_update() {
	[ -z "$updated" ] || return 0
	$APT update -qq >&2
	updated=1
}

# depends PACKAGE PATTERN: the first dependency of PACKAGE matching PATTERN
depends() {
	apt-cache depends "$1" 2>/dev/null |
		sed -n "s/^ *|\{0,1\}Depends: \($2\)\(:[a-z0-9]*\)\{0,1\}$/\1/p" | head -n 1
}
# has_candidate PACKAGE: this exact package can be installed (apt-cache reads
# a name with a dot as a pattern too: linux-source-6.1 would match
# linux-source-6.12, whose entry names it)
has_candidate() {
	c=$(apt-cache policy "$1" 2>/dev/null |
		sed -n "/^$(echo "$1" | sed 's/[.]/[.]/g'):\$/,/^[^ ]/s/^ *Candidate: //p")
	[ -n "$c" ] && [ "$c" != "(none)" ]
}
# resolve NAME: the release's packages for a name above (none: empty)
resolve() {
	case $1 in
	@kcc)
		h=$(depends linux-headers-amd64 'linux-headers-[0-9][^ ]*-amd64')
		v=$(depends "$h" 'linux-compiler-gcc-[0-9]*-x86\|gcc-[0-9]*\(-for-host\)\{0,1\}' |
			sed 's/^linux-compiler-//; s/-x86$//; s/-for-host$//; s/^gcc-//')
		[ -n "$v" ] && echo "gcc-$v g++-$v" ;;
	@clangrt)
		v=$(depends clang 'clang-[0-9]*' | sed 's/^clang-//')
		[ -n "$v" ] && echo "libclang-rt-$v-dev" ;;
	@mipscc)
		if has_candidate gcc-mipsel-linux-gnu; then
			echo "gcc-mipsel-linux-gnu g++-mipsel-linux-gnu"
		elif has_candidate dpkg; then
			echo "install-deps: no mipsel cross compiler in $(release):" \
				"the MIPS guests and builds need Debian 12's or 13's" >&2
		else
			return 1
		fi ;;
	*) echo "$1" ;;
	esac
}
# shellcheck source=/dev/null
release() { . /etc/os-release && echo "${VERSION_CODENAME:-$ID}"; }

# One at a time: make test's steps run it beside its background builds,
# and a second apt-get update or install fails at once on apt's locks.
lock=${TMPDIR:-/tmp}/stm32f030f4_i2c-install-deps.lock
[ -e "$lock" ] || (umask 0 && : >>"$lock")
if [ -w "$lock" ]; then
	exec 9>>"$lock"
	flock 9
fi
# (apt's installs get no fd 9: a daemon a package starts would keep the lock)

list=
[ "${1:-}" != --list ] || { list=1; shift; }
missing='' missing_lean='' missing_cross=''
for arg in ${@:-host module}; do
	names=$(group "$arg") || names=$arg
	pkgs=
	for n in $names; do
		r=$(resolve "$n") || { apt_update; r=$(resolve "$n"); } ||
			{ echo "install-deps: this release has no package for $n" >&2; exit 1; }
		pkgs="$pkgs $r"
	done
	[ -z "$list" ] || { echo $pkgs; continue; }
	for p in $pkgs; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" &&
			continue
		case " $lean " in
		*" $arg "*) missing_lean="$missing_lean $p" ;;
		*)
			case $p in
			*:* | crossbuild-essential-*) missing_cross="$missing_cross $p" ;;
			*) missing="$missing $p" ;;
			esac ;;
		esac
	done
done
[ -z "$missing$missing_lean$missing_cross" ] && exit 0

# Debian 12's kernel source where this release has none: the package from
# Debian 12's archive, installed with its dependencies from this one
case " $missing $missing_lean " in
*" linux-source-6.1 "*)
	has_candidate linux-source-6.1 || { apt_update; has_candidate linux-source-6.1; } || {
		d=$("$here/distro-apt.sh" bookworm lists)/../debs
		mkdir -p "$d"
		v=$("$here/distro-apt.sh" bookworm apt-cache policy linux-source-6.1 | sed -n 's/^ *Candidate: //p')
		deb=$d/linux-source-6.1_${v}_all.deb
		[ -s "$deb" ] || (cd "$d" && "$here/distro-apt.sh" bookworm apt-get download -qq "linux-source-6.1=$v") >&2
		echo "install-deps: linux-source-6.1 $v from Debian 12's archive" >&2
		missing=$(echo " $missing " | sed "s| linux-source-6.1 | $deb |")
		missing_lean=$(echo " $missing_lean " | sed "s| linux-source-6.1 | $deb |")
	} ;;
esac

echo "installing:$missing$missing_lean$missing_cross" >&2
# A package of another architecture (name:arch) needs that architecture in
# dpkg first; the update below then fetches its lists.
for p in $missing $missing_lean $missing_cross; do
	a=${p#*:}
	[ "$a" != "$p" ] && [ "$a" != "$(dpkg --print-architecture)" ] || continue
	dpkg --print-foreign-architectures | grep -qx "$a" ||
		$SUDO dpkg --add-architecture "$a"
done
updated=
apt_update
[ -z "$missing" ] || $APT install -y -qq $missing >&2 9>&-
[ -z "$missing_lean" ] || $APT install -y -qq --no-install-recommends $missing_lean >&2 9>&-
# Another architecture's runtimes (make deb's cross builds) go in only at
# the version of this machine's own (multiarch): on Debian 12 with its
# security suite, which builds no mipsel, a libc6 from there has no mipsel
# build of its version, and none can be installed. Then make deb builds no
# package for it (scripts/deb-cross-arches.sh says so), rather than fail.
[ -z "$missing_cross" ] || $APT install -y -qq $missing_cross >&2 9>&- ||
	echo "install-deps:$missing_cross cannot be installed beside this machine's packages" \
		"(a runtime of this machine's version that the archive does not build for that" \
		"architecture): make deb builds no package for it" >&2
