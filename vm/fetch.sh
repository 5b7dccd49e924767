#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Fetch the guest kernels and their build trees into a private cache.
#
# Nothing here is installed as this machine's kernel: the kernel packages are
# only downloaded (apt-get download) and unpacked (dpkg -x) under the cache.
# The tools the guests need (cross compilers, QEMU, static busybox, cpio) are
# installed with apt-get.
#
#   vm/fetch.sh            fetch what is missing, print the KDIR of each arch
#   vm/fetch.sh --env      print $CACHE/cache.env (the paths below)
#
# Cache: $VM_CACHE, else ${XDG_CACHE_HOME:-$HOME/.cache}/stm32f030f4_i2c-vm.
# VM_SYSTEM_HEADERS=0: unpack the amd64 headers too, even when the installed
# ones are of the same version.
# What it fetches is vm/kernels: each kernel, a Debian package or a kit (a
# debug kernel is built by vm/debug-kernel/build.sh instead),
# and each arch's busybox-static; it writes their paths into
# $CACHE/cache.env (KDIR_<kernel>, KERNEL_, MODULES_, KREL_, BUSYBOX_<arch>).
# A kit is a tarball in $VM_KIT_DIR (default: shared/kernels next to the
# repository, ../shared/kernels from it), unpacked once into $CACHE/<its
# name> and again when its tarball changes. Without a kit only its guests
# are left out (their targets fail and say why).
# shellcheck disable=SC2154 # e_*: vm/guests.sh entries
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cache.sh"
ENV_FILE=$CACHE/cache.env

if [ "${1:-}" = "--env" ]; then
	cat "$ENV_FILE"
	exit 0
fi

log() { echo "vm-fetch: $*" >&2; }

# The table of kernels and arches (vm/kernels), a line of e_* assignments
# per entry
entries=$("$here/guests.sh" entries)
# each FUNCTION: FUNCTION run for every entry of the table, in its order,
# with its e_* set
each() {
	while read -r e; do
		eval "$e"
		"$1"
	done <<EOE
$entries
EOE
}

# --release RELEASE KREL: another Debian release's kernel image (the release
# matrix, scripts/distro-test.sh), from that release's archive
# (scripts/distro-apt.sh): linux-image-KREL and the packages of that release
# it consists of (testing's linux-base-, -binary-, -modules-), unpacked into
# $CACHE/RELEASE-VERSION once; prints REL_KERNEL, REL_MODULES, REL_VERSION
fetch_release() {
	rel=$1 krel=$2
	rapt() { "$here/../scripts/distro-apt.sh" "$rel" "$@"; }
	img=linux-image-$krel
	ver=$(rapt apt-cache policy "$img" | sed -n 's/^ *Candidate: //p')
	[ -n "$ver" ] && [ "$ver" != "(none)" ] || { log "$rel has no $img"; return 1; }
	r=$CACHE/$rel-$ver
	if [ ! -e "$r/.unpacked" ]; then
		pkgs="$img $(rapt apt-cache depends "$img" |
			sed -n "s/^ *Depends: \(linux-\(base\|binary\|modules\)-$krel\)\(:.*\)\{0,1\}$/\1/p")"
		rm -rf "$r"
		mkdir -p "$CACHE/debs/$rel" "$r"
		for p in $pkgs; do
			log "downloading $rel's $p=$ver"
			( cd "$CACHE/debs/$rel" && rapt apt-get download -qq "$p=$ver" ) >&2 || return 1
			dpkg -x "$CACHE/debs/$rel/${p}_$(echo "$ver" | sed 's/:/%3a/')_amd64.deb" "$r"
		done
		: >"$r/.unpacked"
	fi
	# Debian 13 has the modules under /usr, testing the image with them
	m=$r/lib/modules/$krel k=$r/boot/vmlinuz-$krel
	[ -e "$m" ] || m=$r/usr/lib/modules/$krel
	[ -e "$k" ] || k=$m/vmlinuz
	[ -e "$k" ] || { log "no vmlinuz of $krel in $rel's packages"; return 1; }
	echo "REL_KERNEL='$k'"
	echo "REL_MODULES='$m'"
	echo "REL_VERSION='$ver'"
}
if [ "${1:-}" = "--release" ]; then
	fetch_release "${2:?vm/fetch.sh --release RELEASE KREL}" "${3:?vm/fetch.sh --release RELEASE KREL}"
	exit
fi

SUDO=
if [ "$(id -u)" != 0 ]; then
	command -v sudo >/dev/null 2>&1 || { log "need root (or sudo) for apt-get"; exit 1; }
	SUDO=sudo
fi
APT="$SUDO apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3"

# The guests' Debian kernels and busybox are Debian 12's wherever this runs:
# looked up and downloaded with this machine's apt on Debian 12, elsewhere
# from Debian 12's archive in a private apt configuration
# (scripts/distro-apt.sh, which has mipsel too). VM_BOOKWORM_APT=archive
# takes that way on Debian 12 as well.
bookworm_apt() {
	case ${VM_BOOKWORM_APT:-} in
	archive) return 0 ;;
	system) return 1 ;;
	esac
	# shellcheck source=/dev/null
	[ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" != bookworm ]
}
bw=
! bookworm_apt || bw="$here/../scripts/distro-apt.sh bookworm"

updated=
apt_update() {
	[ -n "$updated" ] && return 0
	log "apt-get update"
	if [ -n "$bw" ]; then $bw update; else $APT update -qq >&2; fi
	updated=1
}

# --- tools ---------------------------------------------------------------
# add_arch: the loaded arch, when not this machine's, added to dpkg
add_arch() {
	[ "$e_kind" = arch ] && [ "$e_name" != "$(dpkg --print-architecture)" ] || return 0
	! dpkg --print-foreign-architectures | grep -qxF "$e_name" || return 0
	log "adding the $e_name architecture to dpkg"
	$SUDO dpkg --add-architecture "$e_name"
	added=1
}
added=
if [ -z "$bw" ]; then
	each add_arch
	[ -z "$added" ] || apt_update
fi

# busybox-static of several architectures cannot be installed side by side (and
# installing it would replace the machine's own busybox): both are unpacked
# into the cache below instead.
"$here/../scripts/install-deps.sh" vm

# --- versions --------------------------------------------------------------
# A Debian kernel's meta package names its current ABI (e.g.
# linux-image-6.1.0-59-amd64); the Debian version of that package pins the
# common tree and linux-kbuild.
meta_target() { # meta-package -> the package it depends on
	$bw apt-cache depends "$1" 2>/dev/null | sed -n "s/^ *Depends: \($2\)\(:.*\)\{0,1\}$/\1/p" | head -n1
}
candidate() {
	$bw apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | head -n1
}

# abi META PATTERN: ABI (the package's name without linux-*- and PATTERN's
# tail after its '*') and DEB (the Debian version of the package META
# names, of META's architecture)
abi() {
	pkg=$(meta_target "$1" "$2")
	[ -n "$pkg" ] || return 1
	ABI=${pkg#linux-*-}; ABI=${ABI%"${2##*\*}"}
	case $1 in *:*) pkg=$pkg:${1#*:} ;; esac
	DEB=$(candidate "$pkg")
	[ -n "$DEB" ] && [ "$DEB" != "(none)" ]
}
# resolve_one: ABI_KEY and DEB_KEY of the loaded entry, a Debian kernel's
# (its key in $unresolved when its packages are not found)
resolve_one() {
	case $e_from in debian\ *) ;; *) return 0 ;; esac
	from=${e_from#debian }
	if abi "${from%% *}" "${from#* }"; then
		eval "ABI_$e_name=\$ABI DEB_$e_name=\$DEB"
		found="$found   $e_name: $ABI ($DEB)"
	else
		unresolved="$unresolved $e_name"
	fi
}
found='' unresolved=''
each resolve_one
if [ -n "$unresolved" ]; then
	found='' unresolved=''
	apt_update
	each resolve_one
	# a Debian 12 whose sources lack the suites with Debian 12's newer
	# kernel (a minimal debootstrap has the release alone): its archive
	if [ -n "$unresolved" ] && [ -z "$bw" ] && [ "${VM_BOOKWORM_APT:-}" != system ]; then
		log "this machine's apt has no$unresolved (its sources lack bookworm-updates or -security): Debian 12's archive instead"
		bw="$here/../scripts/distro-apt.sh bookworm" updated=
		found='' unresolved=''
		apt_update
		each resolve_one
	fi
	[ -z "$unresolved" ] || { log "cannot resolve the kernel versions of$unresolved"; exit 1; }
fi
log "${found#   }"

# Kbuild major series for linux-kbuild-X.Y (6.1.0-59 -> 6.1)
series() { echo "$1" | sed 's/^\([0-9]*\.[0-9]*\).*/\1/'; }

mkdir -p "$CACHE/debs"

# download NAME:ARCH VERSION -> prints the .deb path (apt names the file
# name_version_arch.deb, with the epoch's colon as %3a)
download() {
	pkg=$1 ver=$2
	name=${pkg%%:*} arch=${pkg#*:}
	deb=$CACHE/debs/${name}_$(echo "$ver" | sed 's/:/%3a/')_$arch.deb
	if [ ! -s "$deb" ]; then
		log "downloading $pkg=$ver"
		( cd "$CACHE/debs" && $bw apt-get -o Acquire::Retries=3 -o APT::Sandbox::User=root download -qq "$pkg=$ver" ) >&2 ||
			{ apt_update; ( cd "$CACHE/debs" && $bw apt-get -o APT::Sandbox::User=root download -qq "$pkg=$ver" ) >&2; }
		[ -s "$deb" ] || { log "no $deb after download"; exit 1; }
	fi
	echo "$deb"
}

# unpack ROOT DEB...: dpkg -x each into ROOT, once
unpack() {
	root=$1; shift
	mkdir -p "$root"
	for d in "$@"; do
		stamp=$root/.unpacked-$(basename "$d")
		[ -e "$stamp" ] && continue
		log "unpacking $(basename "$d")"
		dpkg -x "$d" "$root"
		: >"$stamp"
	done
}
# unpack_pkgs ROOT VERSION PKG...: each downloaded and unpacked into ROOT
unpack_pkgs() {
	root=$1 ver=$2; shift 2
	for p; do
		unpack "$root" "$(download "$p" "$ver")"
	done
}

# fix_headers ROOT ABI FLAVOUR COMMON [SCRIPTS]: point the flavour tree at
# the unpacked common tree (linux-headers-ABI-COMMON), and its scripts and
# tools at ROOT/SCRIPTS (the packages assume they live under /usr)
fix_headers() {
	root=$1 abi=$2 flav=$3
	hdr=$root/usr/src/linux-headers-$abi-$flav
	printf 'include %s/Makefile\n' "$root/usr/src/linux-headers-$abi-$4" >"$hdr/Makefile"
	[ $# = 5 ] || return 0
	for l in scripts tools; do
		rm -f "$hdr/$l"
		ln -s "$root/$5/$l" "$hdr/$l"
	done
}

# system_headers: the installed headers of KREL are those of DEB (unless
# VM_SYSTEM_HEADERS=0)
system_headers() {
	[ "${VM_SYSTEM_HEADERS:-1}" = 1 ] && [ -e "$KDIR/Makefile" ] && [ -e "$KDIR/scripts/Makefile.build" ] &&
		[ "$(dpkg-query -W -f='${Version}' "linux-headers-$KREL" 2>/dev/null || true)" = "$DEB" ]
}
# debian_kernel: the loaded entry's packages unpacked into its root, its
# build tree fixed; sets KREL, KDIR, KERNEL, MODULES
debian_kernel() {
	eval "ABI=\$ABI_$e_name DEB=\$DEB_$e_name"
	fill() {
		printf '%s' "$*" | sed "s|{abi}|$ABI|g; s|{deb}|$DEB|g; s|{flavour}|$e_flavour|g; s|{series}|$(series "$ABI")|g"
	}
	R=$CACHE/$(fill "$e_root")
	KREL=$ABI-$e_flavour
	unpack_pkgs "$R" "$DEB" "$(fill "$e_image")"
	KDIR=/usr/src/linux-headers-$KREL
	if [ "$e_system" != yes ] || ! system_headers; then
		# shellcheck disable=SC2046 # the packages, one word each
		unpack_pkgs "$R" "$DEB" $(fill "$e_headers")
		fix_headers "$R" "$ABI" "$e_flavour" "${e_common:-common}" ${e_scripts:+"$(fill "$e_scripts")"}
		KDIR=$R/usr/src/linux-headers-$KREL
	fi
	KERNEL=$R/boot/vmlinuz-$KREL
	MODULES=$R/lib/modules/$KREL
	images="$images $KERNEL"
}

# unpack_kit NAME: $KITS/NAME.tar.xz into $CACHE/NAME, once, and again when
# the tarball's checksum changes (the .unpacked stamp); a tree unpacked
# without a stamp is kept when its config is the kit's
kits=${VM_KIT_DIR:-$(cd "$here/../.." && pwd)/shared/kernels}
unpack_kit() {
	kit=$kits/$1.tar.xz r=$CACHE/$1
	if [ ! -r "$kit" ]; then
		log "no kit at $kit (set VM_KIT_DIR): its guests are left out"
		return 0
	fi
	want=$(cksum <"$kit")
	stamp=$r/.unpacked
	[ "$(cat "$stamp" 2>/dev/null)" != "$want" ] || return 0
	if [ ! -e "$stamp" ] && [ -e "$r/build/Makefile" ] &&
		tar -xOJf "$kit" "$1/config" | cmp -s - "$r/config"; then
		echo "$want" >"$stamp"
		return 0
	fi
	log "unpacking $kit"
	tmp=$CACHE/.$1.tmp
	rm -rf "$tmp"
	mkdir -p "$tmp"
	tar -C "$tmp" -xJf "$kit"
	echo "$want" >"$tmp/$1/.unpacked"
	rm -rf "$r"
	mv "$tmp/$1" "$r"
	rmdir "$tmp"
}
# kit_kernel: the loaded entry's kit unpacked; sets KREL, KDIR, KERNEL,
# MODULES (a kit that is not there leaves them pointing at nothing)
kit_kernel() {
	k=${e_from#kit } r=$CACHE/${e_from#kit }
	unpack_kit "$k"
	KREL=$(cat "$r/build/include/config/kernel.release" 2>/dev/null || true)
	KDIR=$r/build KERNEL=$r/$e_image MODULES=$r/modules
}

# fetch_one: the loaded entry fetched, its lines of cache.env on stdout
fetch_one() {
	case $e_kind:$e_from in
	arch:*)
		unpack "$CACHE/busybox-$e_name-$BB_VER" "$(download "busybox-static:$e_name" "$BB_VER")"
		echo "BUSYBOX_$(echo "$e_name" | tr 'a-z-' 'A-Z_')='$CACHE/busybox-$e_name-$BB_VER/bin/busybox'"
		return 0 ;;
	kernel:debian\ *) debian_kernel ;;
	kernel:kit\ *) kit_kernel ;;
	kernel:debug\ *) return 0 ;; # built by vm/debug-kernel/build.sh
	esac
	printf "%s_$e_name='%s'\n" KREL "$KREL" KDIR "$KDIR" KERNEL "$KERNEL" MODULES "$MODULES"
	kdirs="$kdirs$e_name $KDIR
"
}

# --- every kernel and arch, into cache.env in the table's order -------------
BB_VER=$(candidate busybox-static)
images='' kdirs=''
echo "VM_CACHE='$CACHE'" >"$ENV_FILE.tmp"
each fetch_one >>"$ENV_FILE.tmp"
mv "$ENV_FILE.tmp" "$ENV_FILE"
for f in $images; do
	[ -e "$f" ] || { log "missing kernel image $f"; exit 1; }
done

printf '%s' "$kdirs" | while read -r key kdir; do
	[ ! -e "$kdir/Makefile" ] || echo "KDIR $key: $kdir"
done
