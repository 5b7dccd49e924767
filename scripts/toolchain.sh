#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Runs a command that builds against a kernel tree with the compiler that
# built the tree. The guests' trees (Debian 12's 6.1 and 6.12 headers, the
# 4.9 and 7.1.5 kits, the mipsel cross builds) were built by Debian 12's
# gcc 12.2 and name it in CONFIG_CC_VERSION_TEXT; newer kernels refuse
# another compiler ("the compiler differs from the one used to build the
# kernel"), and Debian 13 has no mipsel gcc-12, testing no mipsel compiler
# at all. So where this machine is not Debian 12 and the tree was built by
# Debian 12's compiler, the command runs in a Debian 12 chroot with that
# compiler (install-deps.sh's toolchain group), kept in
# $VM_CACHE/toolchain/bookworm and built on first use (rebuilt when the
# group changes), with the repository, the cache, /tmp, /usr/src and the
# kbuild trees its headers link to, the tree and the working directory
# mounted at their own paths; it runs as the
# caller, with the caller's environment. Elsewhere (Debian 12; a tree of
# this release's own kernel) the command runs here.
#
#   scripts/toolchain.sh KDIR COMMAND...   run COMMAND for KDIR (none: here)
#   scripts/toolchain.sh --tool TOOL COMMAND...
#                                          COMMAND here where TOOL is in PATH,
#                                          else in the chroot (Debian 12's
#                                          compilers: testing has no mipsel
#                                          one; the guests' static mcuctl)
#   scripts/toolchain.sh --chroot          build the chroot, print its root
#   scripts/toolchain.sh --where KDIR      print "host" or "chroot"
# TOOLCHAIN_CHROOT=1: the chroot whatever this machine is (its tests).
# DEBIAN_MIRROR: the archive (default http://deb.debian.org/debian).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=/dev/null # CACHE
. "$repo/vm/cache.sh"
d=$CACHE/toolchain/bookworm
root=$d/root

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO="sudo -E"
# the way in: as root, a mount namespace; as the owner of the chroot's files
# without being root (BitBake's user namespace over root's files), a user
# namespace of its own around it, where the caller is root; else with sudo
ENTER=$SUDO inside=$(id -u):$(id -g)
if [ -n "$SUDO" ] && [ -O "$root" ]; then
	ENTER="unshare -r" inside=
fi
kdir=

# built_by_debian12 KDIR: the tree names Debian 12's gcc 12.2 as its
# compiler (auto.conf; the 4.9 kit, older than that option, in compile.h)
built_by_debian12() {
	{
		sed -n 's/^CONFIG_CC_VERSION_TEXT=//p' "$1/include/config/auto.conf"
		sed -n 's/^#define LINUX_COMPILER[[:space:]]*//p' "$1/include/generated/compile.h"
	} 2>/dev/null | grep -q '(Debian 12\.2\.0-'
}
on_debian12() {
	# shellcheck source=/dev/null
	(. /etc/os-release && [ "$ID" = debian ] && [ "${VERSION_ID:-}" = 12 ])
}
where() {
	if [ -z "$1" ]; then echo host
	elif [ -n "${TOOLCHAIN_CHROOT:-}" ]; then echo chroot
	elif on_debian12 || ! built_by_debian12 "$1"; then echo host
	else echo chroot
	fi
}

# the chroot's key: the packages it was built with
key() { echo "1 $("$repo/scripts/install-deps.sh" --list toolchain)"; }

# build_chroot: the chroot, built where missing or of another key; one
# build at a time (parallel module builds wait for it)
build_chroot() {
	k=$(key)
	[ "$(cat "$root/.key" 2>/dev/null)" != "$k" ] || return 0
	mkdir -p "$d"
	exec 9>"$d/.lock"
	flock 9
	[ "$(cat "$root/.key" 2>/dev/null)" != "$k" ] || { exec 9>&-; return 0; }
	echo "toolchain: building Debian 12's compilers in $root (once)" >&2
	"$repo/scripts/install-deps.sh" debootstrap
	$SUDO rm -rf --one-file-system "$d/new"
	$SUDO mkdir -p "$d/new" "$d/archives/partial"
	$SUDO debootstrap --variant=minbase --include=ca-certificates \
		--cache-dir="$d/archives" bookworm "$d/new" \
		"${DEBIAN_MIRROR:-http://deb.debian.org/debian}" >"$d/debootstrap.log" 2>&1 || {
		tail -n 20 "$d/debootstrap.log" >&2
		echo "toolchain: debootstrap of Debian 12 failed (log: $d/debootstrap.log)" >&2
		exit 1
	}
	printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
		"${DEBIAN_MIRROR:-http://deb.debian.org/debian}" \
		"${DEBIAN_MIRROR:-http://deb.debian.org/debian}" \
		"${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}" |
		$SUDO tee "$d/new/etc/apt/sources.list" >/dev/null
	echo force-unsafe-io | $SUDO tee "$d/new/etc/dpkg/dpkg.cfg.d/99unsafe-io" >/dev/null
	$SUDO cp /etc/resolv.conf "$d/new/etc/resolv.conf"
	TOOLCHAIN_ROOT=$d/new TOOLCHAIN_USER=0:0 enter "$repo" \
		sh -c 'apt-get -qq update && scripts/install-deps.sh toolchain' >&2 ||
		{ echo "toolchain: installing the compilers in Debian 12's chroot failed" >&2; exit 1; }
	echo "$k" | $SUDO tee "$d/new/.key" >/dev/null
	$SUDO rm -rf --one-file-system "$root"
	$SUDO mv "$d/new" "$root"
	exec 9>&-
}

# enter DIR COMMAND...: COMMAND in the chroot, in DIR, in a private mount
# namespace (the mounts go with it); a compiler launcher of the caller's
# (CMake's ccache) that the chroot lacks is dropped
enter() {
	r=${TOOLCHAIN_ROOT:-$root} dir=$1
	shift
	# shellcheck disable=SC2016 # expanded by the inner shells
	$ENTER unshare -m --propagation private sh -euc '
		r=$1 user=$2 dir=$3 repo=$4 cache=$5 kdir=$6
		shift 6
		mount --rbind /proc "$r/proc"
		mount --rbind /dev "$r/dev"
		mount --rbind /sys "$r/sys"
		for p in "$repo" "$cache" /tmp /usr/src /usr/lib/linux-kbuild-* "$kdir" "$dir"; do
			[ -d "$p" ] || continue
			p=$(cd "$p" && pwd -P)
			[ ! -d "$r$p" ] || ! mountpoint -q "$r$p" || continue
			mkdir -p "$r$p"
			mount --rbind "$p" "$r$p"
		done
		unset TOOLCHAIN_CHROOT # inside, Debian 12 is the host
		exec chroot ${user:+--userspec="$user"} "$r" sh -c "
			for v in CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
				eval \"l=\\\${\$v:-}\"
				[ -z \"\$l\" ] || command -v \"\$l\" >/dev/null || unset \$v
			done
			cd \"\$0\" && exec \"\$@\"" "$dir" "$@"
	' toolchain "$r" "${TOOLCHAIN_USER-$inside}" "$dir" "$repo" "$CACHE" "$kdir" "$@"
}

case ${1:-} in
--chroot) build_chroot; echo "$root"; exit 0 ;;
--where) where "${2:?usage: scripts/toolchain.sh --where KDIR}"; exit 0 ;;
--tool)
	[ $# -ge 3 ] || { echo "usage: scripts/toolchain.sh --tool TOOL COMMAND..." >&2; exit 2; }
	tool=$2
	shift 2
	[ -n "${TOOLCHAIN_CHROOT:-}" ] || ! command -v "$tool" >/dev/null || exec "$@"
	echo "toolchain: $tool: Debian 12's, in $root" >&2
	build_chroot
	enter "$PWD" "$@"
	exit
	;;
esac
[ $# -ge 2 ] || { echo "usage: scripts/toolchain.sh KDIR COMMAND..." >&2; exit 2; }
kdir=$1
shift
if [ "$(where "$kdir")" = host ]; then
	# Debian 12's compilers are this machine's: installed where missing
	! built_by_debian12 "$kdir" || "$repo/scripts/install-deps.sh" toolchain
	exec "$@"
fi
build_chroot
enter "$PWD" "$@"
