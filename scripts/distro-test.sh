#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The release matrix: Debian 13 (trixie) and testing (forky) as a new user
# meets them. For each release, a debootstrap chroot with what
# scripts/install-deps.sh installs (cached in $VM_CACHE/distro/RELEASE/root,
# built again when install-deps.sh or the way it is made changes, and each
# week; testing's lists change several times a day, so between rebuilds an
# apt-get full-upgrade on every run brings it to the release's current
# lists), then in an overlay on it (thrown away after), from a git clone of
# the commit under test (DISTRO_REV: another commit than HEAD):
#   install-deps     scripts/install-deps.sh as `make deps` runs it, and
#                    how it reads the archive (scripts/install-deps-test.sh)
#   debs             only where DISTRO_STEPS names it: `make deb`, the
#                    packages left in $VM_CACHE/distro/RELEASE/out until the
#                    release's next run (booted-debian-test's Debian 12 ones)
#   demo             `make demo` whole: the host session, then the guest
#                    booted by the release's QEMU, its module built with
#                    Debian 12's compiler (scripts/toolchain.sh)
#   module-kernels   `make module-kernels`: the module against every
#                    guest's kernel tree, each with the compiler that built it
#   boot-mips        the guest suite on the mipsel guest (the other guest
#                    kind than demo's amd64)
#   test-host        the host tests with the release's compilers (the
#                    plain build demo made; the sanitizer builds are the
#                    host's make test-host's: two more builds of every test
#                    in each release took minutes on a small machine)
#   module           `make module` against the release's own headers with
#                    its compiler, warning-free, .BTF and addr2line checked
#                    (scripts/module-tree.sh)
#   dkms-conf        Debian 12 (bookworm) only: dkms.conf's guard of kernels
#                    without I2C under its dkms 3.0, the one the guard is
#                    written for (scripts/dkms-conf-test.sh)
#   deb              `make deb-test`: the packages built as `make deb` builds
#                    them (lintian), then the DKMS cycle by hand and the
#                    packages installed and removed, with the release's dkms
# and from this machine, the release's own kernel (linux-image-amd64,
# unpacked into the cache by vm/fetch.sh --release) booted with the module
# built in the chroot:
#   guest-suite      vm/run.sh's guest suite
#   guest-mcuctl     mcuctl's guest test, mcuctl built in the chroot
# With DISTRO_FULL=1 (make distro-full) the steps are instead the README's
# two commands, `make demo` and `make test`, whole; with DISTRO_GOALS too,
# each of those goals of make test alone (`make GOAL`, each a step).
# The release's root is an overlay mount, so that the harness's own mount
# namespaces work in it (unshare needs the root to be a mount); the VM cache
# is an overlay there too (what a run fetches into it is thrown away with
# the run), and Debian 12's toolchain chroot is built here before.
# Inside the release (DISTRO_INSIDE, which make test there meets again), the
# matrix's own step is skipped and says so.
# Each step prints its result and time; each release ends with an
# "N passed, M failed" line, and a release that failed has the last lines
# of each failed step printed. The releases run side by side (a cold run
# waits on downloads and dpkg much of its time); logs in
# $BUILD/distro/RELEASE.log. Kept between runs, beside the chroot: apt's
# packages (archives/) and the host builds' objects (ccache/), so a warm run
# downloads and compiles little.
# The mounts (proc, sys, dev, the overlay, the cache read-only, apt's
# package cache) live in a private mount namespace, gone with the process.
# Usage: scripts/distro-test.sh [RELEASE...]      (default: trixie forky)
#        scripts/distro-test.sh --roots [RELEASE...]  their chroots only
# RELEASE bookworm (Debian 12) too: scripts/deb-test.sh installs the packages
# there, never on this machine. DISTRO_STEPS: the steps to run (default all;
# the others are skipped and counted so). DISTRO_DEBS: a directory of
# packages already built (and DEB_CROSS_ARCHES, their cross architectures):
# the deb step installs those (scripts/deb-test.sh) instead of building them.
# DISTRO_DIR: where the chroots are kept (default $VM_CACHE/distro; not
# inside the repository, whose module clean deletes objects below it).
# DEBIAN_MIRROR: the archive (default http://deb.debian.org/debian).
# The commands for the chroot are in single quotes: they expand there.
# shellcheck disable=SC2016
set -eu
if [ -n "${DISTRO_INSIDE:-}" ]; then
	echo "distro-test: skipped: this runs inside the release matrix's $DISTRO_INSIDE container"
	exit 0
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=/dev/null # CACHE
. "$repo/vm/cache.sh"
cache=$CACHE
build=$repo/${BUILD:-build}/distro
dir=${DISTRO_DIR:-$cache/distro}
shared=$(dirname "${VM_KIT_DIR:-$repo/../shared/kernels}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
# what a new user installs: `make deps` (host module), what `make deb`
# installs (dkms, debhelper, lintian) and the guests' QEMU (vm), so that a
# run installs little
groups="host module deb vm"

now() { date +%s; }

# --- inside the private mount namespace: one release -------------------------
if [ "${1:-}" = --in-ns ]; then
	rel=$2 rev=$3
	d=$dir/$rel
	root=$d/root m=$d/merged
	# one run of a release at a time (its overlay's directories are one set):
	# another waits here, as a run waits for the root make test builds ahead
	mkdir -p "$d"
	exec 8>"$d/.lock"
	flock 8
	# shellcheck source=scripts/report.sh
	. "$repo/scripts/report.sh"
	[ -n "${DISTRO_ROOT_ONLY:-}" ] || rm -f "$build/$rel.failures"
	cup=$(mktemp -d "${TMPDIR:-/var/tmp}/distro-$rel-cache.XXXXXX")
	say() { echo "distro-test: $rel: $*"; }
	# step NAME COMMAND...: run, time and count one step
	step() {
		name=$1; shift
		t0=$(now)
		case " ${DISTRO_STEPS:-$name} " in
		*" $name "*) ;;
		*) skip "$rel/$name" "not in DISTRO_STEPS"; return 0 ;;
		esac
		echo "=== $rel: $name" >&2
		if { "$@" 2>&1; echo "$?" >"$d/step.rc"; } | tee "$d/step.log" >&2 &&
			[ "$(cat "$d/step.rc")" = 0 ]; then
			pass "$rel/$name" "$(($(now) - t0)) s"
			return 0
		fi
		fail "$rel/$name" "$(($(now) - t0)) s"
		{ echo "--- $rel: $name failed; its last lines:"; tail -n 25 "$d/step.log"; } >>"$build/$rel.failures"
		return 1
	}
	# in_chroot COMMAND: a shell command in the release, in the clone; the
	# release's root made the root of a mount namespace of its own
	# (pivot_root, not chroot: inside a chroot no user namespace can be
	# made, as the Yocto tests' unshare -U does)
	in_chroot() {
		# shellcheck disable=SC2016 # expanded by the inner shell
		unshare -m --propagation private sh -c 'cd "$1" && mkdir -p .oldroot &&
			pivot_root . .oldroot && cd / && umount -l /.oldroot && shift && exec "$@"' \
			pivot "$m" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
			PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
			VM_CACHE="$cache" DISTRO_APT_DIR=/var/cache/distro-apt DISTRO_INSIDE="$rel" \
			JOBS="${JOBS:-$(nproc)}" CCACHE_DIR=/var/cache/ccache \
			CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
			sh -ec "cd /root/src && $1"
	}
	mounts() {
		# a mount, for pivot_root (the run's overlay is one already)
		mountpoint -q "$1" || mount --bind "$1" "$1"
		mount --bind /proc "$1/proc"
		mount --bind /sys "$1/sys"
		mount --bind /dev "$1/dev"
		mount --bind /dev/pts "$1/dev/pts"
		mkdir -p "$1/var/cache/apt/archives" "$d/archives/partial"
		mount --bind "$d/archives" "$1/var/cache/apt/archives"
		# the host build's objects of the last run (ccache), and apt's
		# packages, kept for the next
		mkdir -p "$1/var/cache/ccache" "$d/ccache"
		mount --bind "$d/ccache" "$1/var/cache/ccache"
		# the guests' kernels and trees, and Debian 12's toolchain: an
		# overlay whose changes (a fetch there) go with the run, kept
		# meanwhile outside the cache's tree and the repository's (whose
		# module clean deletes objects anywhere below it)
		mkdir -p "$1$cache" "$cup/upper" "$cup/work"
		mount -t overlay overlay -o "lowerdir=$cache,upperdir=$cup/upper,workdir=$cup/work" "$1$cache"
		# the clone's neighbour, as beside this repository (VM_KIT_DIR's:
		# the kernel kits, the build systems' trees)
		if [ -d "$shared" ]; then
			mkdir -p "$1/root/shared"
			mount --rbind "$shared" "$1/root/shared"
		fi
		if [ -n "${DISTRO_DEBS:-}" ]; then
			mkdir -p "$1/debs"
			mount --bind "$DISTRO_DEBS" "$1/debs"
			mount -o remount,bind,ro "$1/debs"
		fi
		cp /etc/resolv.conf "$1/etc/resolv.conf"
	}
	unmounts() {
		for t in /debs /root/shared "$cache" /var/cache/ccache /var/cache/apt/archives /dev/pts /dev /sys /proc; do
			umount "$1$t" 2>/dev/null || true
		done
	}
	finish() { # the overlays' changes go; the modules and mcuctl stay in out/
		unmounts "$m"
		umount "$m/out" "$m"
		rm -rf --one-file-system "$d/upper" "$d/work" "$cup"
		say "kernel $krel, $gcc"
		summary && exit 0
		exit 1
	}
	clone() { # the commit under test, as a user clones it
		rm -rf "$1/root/src"
		git clone -q "$repo" "$1/root/src" && git -C "$1/root/src" checkout -q "$rev"
	}

	# the cached chroot: rebuilt when its key changes
	key="4 $(cksum <"$repo/scripts/install-deps.sh") $(date +%G-%V) $groups"
	if [ "$(cat "$root/.key" 2>/dev/null)" != "$key" ]; then
		t0=$(now)
		say "building the chroot"
		rm -rf --one-file-system "$d/new"
		mkdir -p "$d/new" "$d/archives/partial"
		ok=1
		# bookworm's debootstrap knows trixie; testing is as sid
		script=/usr/share/debootstrap/scripts/$rel
		[ -e "$script" ] || script=/usr/share/debootstrap/scripts/sid
		debootstrap --variant=minbase --include=git,ca-certificates,ccache \
			--cache-dir="$d/archives" "$rel" "$d/new" "$mirror" "$script" \
			>"$d/debootstrap.log" 2>&1 || { tail -n 20 "$d/debootstrap.log" >&2; ok=; }
		if [ -n "$ok" ]; then
			# as the installer sets a stable release up: with its updates
			# and security suites; testing's Release file is sometimes
			# past its Valid-Until date. Debian 12's security suite has
			# no mipsel: its amd64 libc would be newer than the mipsel one
			# that make deb's cross build installs beside it (multiarch
			# wants the same version), so bookworm goes without it.
			if [ "$rel" = bookworm ]; then
				printf 'deb %s %s main\ndeb %s %s-updates main\n' \
					"$mirror" "$rel" "$mirror" "$rel" >"$d/new/etc/apt/sources.list"
			elif [ "$rel" != forky ]; then
				printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
					"$mirror" "$rel" "$mirror" "$rel" \
					"${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}" "$rel" \
					>"$d/new/etc/apt/sources.list"
			else
				echo 'Acquire::Check-Valid-Until "false";' \
					>"$d/new/etc/apt/apt.conf.d/99no-valid-until"
			fi
			echo 'APT::Keep-Downloaded-Packages "true";' >"$d/new/etc/apt/apt.conf.d/99keep"
			# a throw-away system: dpkg need not sync each file (much
			# of a cold build's time on a slow disk), no translations,
			# no manual page index (man -w needs none)
			echo 'Acquire::Languages "none";' >"$d/new/etc/apt/apt.conf.d/99no-translations"
			echo force-unsafe-io >"$d/new/etc/dpkg/dpkg.cfg.d/99unsafe-io"
			rm -f "$d/new/etc/apt/apt.conf.d/docker-clean"
			m=$d/new
			{ mounts "$m" && clone "$m" && in_chroot "echo 'man-db man-db/auto-update boolean false' | debconf-set-selections &&
				apt-get -qq update && scripts/install-deps.sh $groups"; } || ok=
			unmounts "$m"
			umount "$m" 2>/dev/null || true
			m=$d/merged
		fi
		[ -n "$ok" ] || { say "the chroot could not be built"; exit 1; }
		rm -rf "$d/new/root/src"
		echo "$key" >"$d/new/.key"
		rm -rf --one-file-system "$root"
		mv "$d/new" "$root"
		say "chroot built ($(($(now) - t0)) s)"
	fi
	[ -z "${DISTRO_ROOT_ONLY:-}" ] || { rm -rf "$cup"; exit 0; }

	# the run: an overlay on the cached chroot
	rm -rf --one-file-system "$d/upper" "$d/work" "$d/out"
	mkdir -p "$d/upper" "$d/work" "$m" "$d/out"
	mount -t overlay overlay -o "lowerdir=$root,upperdir=$d/upper,workdir=$d/work" "$m"
	mounts "$m"
	mkdir -p "$m/out"
	mount --bind "$d/out" "$m/out"
	clone "$m"

	# the steps below: install-deps, then make's goals alone or the rest
	# shellcheck disable=SC2086 # the goals' words
	if [ -n "${DISTRO_FULL:-}" ]; then plan $((1 + $(set -- ${DISTRO_GOALS:-demo test}; echo $#)))
	elif [ "$rel" = bookworm ]; then plan 10 # and dkms-conf
	else plan 9; fi
	case " ${DISTRO_STEPS:-} " in *" debs "*) plan 1 ;; esac
	step install-deps in_chroot "apt-get -qq update && apt-get -qq -y -o DPkg::Lock::Timeout=600 full-upgrade >/dev/null &&
		scripts/install-deps.sh host module && scripts/install-deps-test.sh" || true
	# asked for by name only: make deb, the packages left in out/
	case " ${DISTRO_STEPS:-} " in
	*" debs "*) step debs in_chroot 'make deb && cp build/deb/*.deb /out/' || true ;;
	esac
	gcc=$(in_chroot 'sed -n "s/^CONFIG_CC_VERSION_TEXT=//p" "$(scripts/debian-kdir.sh)/include/config/auto.conf"' | tr -d '"')
	krel=$(in_chroot 'basename "$(scripts/debian-kdir.sh)" | sed "s/^linux-headers-//"')
	say "kernel headers $krel, built with $gcc"
	if [ -n "${DISTRO_FULL:-}" ]; then
		for g in ${DISTRO_GOALS:-demo test}; do
			step "make $g" in_chroot "make $g" || true
		done
		finish
	fi
	step demo in_chroot 'make demo' || true
	step module-kernels in_chroot 'make module-kernels' || true
	step boot-mips in_chroot 'vm/run.sh mips suite' || true
	step test-host in_chroot 'make -s host && ctest --test-dir build/host --output-on-failure -j"$(nproc)"' || true
	step module in_chroot 'scripts/module-tree.sh "debian-'"$rel"'" "$(scripts/debian-kdir.sh)"' || true
	[ "$rel" != bookworm ] || step dkms-conf in_chroot 'scripts/dkms-conf-test.sh' || true
	if [ -n "${DISTRO_DEBS:-}" ]; then
		step deb in_chroot 'DEB_DIR=/debs DEB_VERSION=$(cat VERSION) DEB_CROSS_ARCHES="'"${DEB_CROSS_ARCHES-}"'" scripts/deb-test.sh' || true
	else
		step deb in_chroot 'make deb-test' || true
	fi

	# the guests' modules and mcuctl, built in the release for its kernel
	built=
	case " ${DISTRO_STEPS:-guest} " in *" guest"*) ;; *) false ;; esac &&
	in_chroot 'VM_KDIR=$(scripts/debian-kdir.sh) VM_BUILD=/out/vm vm/build.sh amd64-6.12 >/dev/null &&
		make -s mcuctl-amd64 >/dev/null && cp build/amd64/mcuctl tools/mcuctl/mcuctl.sh /out/' >&2 && built=1
	# shellcheck disable=SC2317 # called by step
	guest() { # MODE [VM_EXTRA]: the release's kernel with the chroot's modules
		[ -n "$built" ] || { echo "no modules built in the chroot" >&2; return 1; }
		e=$("$repo/vm/fetch.sh" --release "$rel" "$krel") || return 1
		eval "$e"
		VM_PREBUILT=$d/out/vm/amd64-6.12 VM_BUILD=$d/vm VM_KERNEL=$REL_KERNEL \
			VM_MODULES=$REL_MODULES VM_KREL=$krel VM_EXTRA="${2:-}" \
			"$repo/vm/run.sh" amd64-6.12 "$1"
	}
	step guest-suite guest suite || true
	step guest-mcuctl guest mcuctl "$d/out/mcuctl $d/out/mcuctl.sh" || true

	finish
fi

# --- the matrix --------------------------------------------------------------
# debootstrap, chroot and the mounts need root: with sudo, as install-deps.sh
if [ "$(id -u)" != 0 ]; then
	command -v sudo >/dev/null 2>&1 || { echo "distro-test: needs root (or sudo)" >&2; exit 1; }
	exec sudo env VM_CACHE="$cache" BUILD="${BUILD:-build}" ${DISTRO_FULL:+DISTRO_FULL=1} \
		${DISTRO_DIR:+DISTRO_DIR="$DISTRO_DIR"} ${VM_KIT_DIR:+VM_KIT_DIR="$VM_KIT_DIR"} \
		${DISTRO_REV:+DISTRO_REV="$DISTRO_REV"} ${DEBIAN_MIRROR:+DEBIAN_MIRROR="$DEBIAN_MIRROR"} \
		${DISTRO_STEPS:+DISTRO_STEPS="$DISTRO_STEPS"} ${DISTRO_DEBS:+DISTRO_DEBS="$DISTRO_DEBS"} \
		${DISTRO_GOALS:+DISTRO_GOALS="$DISTRO_GOALS"} \
		${DEB_CROSS_ARCHES:+DEB_CROSS_ARCHES="$DEB_CROSS_ARCHES"} \
		"$0" "$@"
fi
# pivot_root: util-linux's up to Debian 13, util-linux-extra's since
"$repo/scripts/install-deps.sh" debootstrap git util-linux-extra
# --roots: the releases' cached chroots only, built where they are not
# current (make test builds them so in the background, ahead of their steps)
logs=
if [ "${1:-}" = --roots ]; then
	shift
	export DISTRO_ROOT_ONLY=1
	logs=-root
fi
# DISTRO_REV: another commit of the repository to test
rev=$(git -C "$repo" rev-parse "${DISTRO_REV:-HEAD}")
[ -n "$logs" ] || git -C "$repo" diff --quiet HEAD 2>/dev/null ||
	echo "distro-test: the work tree has changes; the matrix tests the commit $rev"
mkdir -p "$build"
# Debian 12's compilers for the guests' trees, built once here for the
# releases' runs (the cache is an overlay there)
[ -n "$logs" ] || "$repo/scripts/toolchain.sh" --chroot >/dev/null
pids=
[ $# -gt 0 ] || set -- trixie forky
for rel in "$@"; do
	echo "distro-test: $rel: log in $build/$rel$logs.log"
	unshare -m --propagation private "$0" --in-ns "$rel" "$rev" \
		>"$build/$rel$logs.out" 2>"$build/$rel$logs.log" &
	pids="$pids $!:$rel"
done
rc=0
for p in $pids; do
	rel=${p#*:} ok=1
	wait "${p%%:*}" || ok=
	cat "$build/$rel$logs.out"
	[ -z "$ok" ] || continue
	rc=1
	echo "distro-test: $rel failed (log: $build/$rel$logs.log)" >&2
	if [ -s "$build/$rel.failures" ]; then cat "$build/$rel.failures" >&2
	else tail -n 25 "$build/$rel$logs.log" >&2; fi
done
exit "$rc"
