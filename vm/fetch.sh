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
# Writes $CACHE/cache.env (KDIR_AMD64, KDIR_MIPS, KERNEL_*, MODULES_* ...,
# and for Debian's 6.12 amd64 and rt-amd64 the same names ending in _612).
#
# Linux 4.9 for Malta and 7.1.5 for x86-64 and for Malta are not Debian
# packages but kits, linux-4.9.337-malta.tar.xz, linux-7.1.5-amd64.tar.xz
# and linux-7.1.5-malta.tar.xz in $VM_KIT_DIR (default: shared/kernels next
# to the repository, ../shared/kernels from it), each unpacked once into
# $CACHE/<its name> (the list below) and again when its tarball changes.
# Without a kit only its guests are left out (their targets fail and say
# why).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cache.sh"
ENV_FILE=$CACHE/cache.env

if [ "${1:-}" = "--env" ]; then
	cat "$ENV_FILE"
	exit 0
fi

log() { echo "vm-fetch: $*" >&2; }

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
if [ -z "$bw" ] && ! dpkg --print-foreign-architectures | grep -qx mipsel; then
	log "adding the mipsel architecture to dpkg"
	$SUDO dpkg --add-architecture mipsel
	apt_update
fi

# busybox-static of two architectures cannot be installed side by side (and
# installing it would replace the machine's own busybox): both are unpacked
# into the cache below instead.
"$here/../scripts/install-deps.sh" vm

# --- versions --------------------------------------------------------------
# The meta packages name the current ABI (e.g. linux-image-6.1.0-59-amd64);
# the Debian version of that package pins the common tree and linux-kbuild.
meta_target() { # meta-package -> the package it depends on
	$bw apt-cache depends "$1" 2>/dev/null | sed -n "s/^ *Depends: \($2\)\(:.*\)\{0,1\}$/\1/p" | head -n1
}
candidate() {
	$bw apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | head -n1
}

# abi META PATTERN FLAVOUR PKG-ARCH: ABI (the release without the flavour)
# and DEB (the Debian version of the package the meta package names)
abi() {
	pkg=$(meta_target "$1" "$2")
	[ -n "$pkg" ] || return 1
	ABI=${pkg#linux-*-}; ABI=${ABI%-"$3"}
	DEB=$(candidate "$pkg${4:+:$4}")
	[ -n "$DEB" ] && [ "$DEB" != "(none)" ]
}
resolve() {
	abi linux-image-amd64 'linux-image-[0-9][^ ]*-amd64' amd64 || return 1
	ABI_AMD64=$ABI DEB_AMD64=$DEB IMG_AMD64=linux-image-$ABI-amd64
	abi linux-image-4kc-malta:mipsel 'linux-image-[0-9][^ ]*-4kc-malta' 4kc-malta mipsel || return 1
	ABI_MIPS=$ABI DEB_MIPS=$DEB IMG_MIPS=linux-image-$ABI-4kc-malta
	# Debian 12's newer kernel series (bookworm-security), Debian 13's
	# series: the headers meta package names the ABI
	# (linux-headers-6.12.122+deb12-amd64)
	abi linux-headers-6.12-amd64 'linux-headers-6\.12[^ ]*-amd64' amd64 || return 1
	ABI_612=$ABI DEB_612=$DEB
}
resolve || { apt_update; resolve; } || { log "cannot resolve the kernel versions"; exit 1; }
log "amd64: $ABI_AMD64 ($DEB_AMD64)   mips 4kc-malta: $ABI_MIPS ($DEB_MIPS)   amd64 6.12: $ABI_612 ($DEB_612)"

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

# fix_headers ROOT ABI FLAVOUR [COMMON]: point the flavour tree at the
# unpacked common tree (linux-headers-ABI-COMMON, default common), and
# without COMMON its scripts and tools at the unpacked kbuild (the packages
# assume they live under /usr)
fix_headers() {
	root=$1 abi=$2 flav=$3
	hdr=$root/usr/src/linux-headers-$abi-$flav
	printf 'include %s/Makefile\n' "$root/usr/src/linux-headers-$abi-${4:-common}" >"$hdr/Makefile"
	[ $# = 3 ] || return 0
	kb=$root/usr/lib/linux-kbuild-$(series "$abi")
	for l in scripts tools; do
		rm -f "$hdr/$l"
		ln -s "$kb/$l" "$hdr/$l"
	done
}

# --- amd64 -------------------------------------------------------------
R_AMD64=$CACHE/amd64-$DEB_AMD64
unpack "$R_AMD64" "$(download "$IMG_AMD64:amd64" "$DEB_AMD64")"
sys_hdr=/usr/src/linux-headers-$ABI_AMD64-amd64
sys_ver=$(dpkg-query -W -f='${Version}' "linux-headers-$ABI_AMD64-amd64" 2>/dev/null || true)
if [ "${VM_SYSTEM_HEADERS:-1}" = 1 ] && [ "$sys_ver" = "$DEB_AMD64" ] && [ -e "$sys_hdr/Makefile" ] && [ -e "$sys_hdr/scripts/Makefile.build" ]; then
	KDIR_AMD64=$sys_hdr
else
	unpack "$R_AMD64" \
		"$(download "linux-headers-$ABI_AMD64-amd64:amd64" "$DEB_AMD64")" \
		"$(download "linux-headers-$ABI_AMD64-common:all" "$DEB_AMD64")" \
		"$(download "linux-kbuild-$(series "$ABI_AMD64"):amd64" "$DEB_AMD64")"
	fix_headers "$R_AMD64" "$ABI_AMD64" amd64
	KDIR_AMD64=$R_AMD64/usr/src/linux-headers-$ABI_AMD64-amd64
fi

# --- mips (4kc-malta, little-endian) -----------------------------------------
R_MIPS=$CACHE/mips-$DEB_MIPS
unpack "$R_MIPS" \
	"$(download "$IMG_MIPS:mipsel" "$DEB_MIPS")" \
	"$(download "linux-headers-$ABI_MIPS-4kc-malta:mipsel" "$DEB_MIPS")" \
	"$(download "linux-headers-$ABI_MIPS-common:all" "$DEB_MIPS")" \
	"$(download "linux-kbuild-$(series "$ABI_MIPS"):amd64" "$DEB_MIPS")"
fix_headers "$R_MIPS" "$ABI_MIPS" 4kc-malta
KDIR_MIPS=$R_MIPS/usr/src/linux-headers-$ABI_MIPS-4kc-malta

# --- static busybox of each guest arch ----------------------------------------
BB_VER=$(candidate busybox-static)
unpack "$CACHE/busybox-amd64-$BB_VER" "$(download busybox-static:amd64 "$BB_VER")"
unpack "$CACHE/busybox-mipsel-$BB_VER" "$(download busybox-static:mipsel "$BB_VER")"

# --- Debian 6.12 amd64 and rt-amd64 (PREEMPT_RT) --------------------------------
# Module BTF, compressed modules (.ko.xz); kbuild is linux-kbuild-<ABI>. The
# flavours' scripts and tools links are relative and hold in the cache;
# only the Makefile names the common tree by its installed path.
R_612=$CACHE/amd64-$DEB_612
unpack "$R_612" \
	"$(download "linux-image-$ABI_612-amd64-unsigned:amd64" "$DEB_612")" \
	"$(download "linux-image-$ABI_612-rt-amd64-unsigned:amd64" "$DEB_612")" \
	"$(download "linux-headers-$ABI_612-amd64:amd64" "$DEB_612")" \
	"$(download "linux-headers-$ABI_612-rt-amd64:amd64" "$DEB_612")" \
	"$(download "linux-headers-$ABI_612-common:all" "$DEB_612")" \
	"$(download "linux-headers-$ABI_612-common-rt:all" "$DEB_612")" \
	"$(download "linux-kbuild-$ABI_612:amd64" "$DEB_612")"
fix_headers "$R_612" "$ABI_612" amd64 common
fix_headers "$R_612" "$ABI_612" rt-amd64 common-rt

# --- kernel kits: Linux 4.9 Malta, 7.1.5 amd64 and Malta ------------------------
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
# The kits, NAME KEY IMAGE: cache.env names each kit's paths with KEY as the
# Debian kernels' (KDIR_KEY, KERNEL_KEY, MODULES_KEY, KREL_KEY; vm/guests)
kit_env=
while read -r k key image; do
	unpack_kit "$k"
	r=$CACHE/$k
	kit_env="${kit_env}KREL_$key='$(cat "$r/build/include/config/kernel.release" 2>/dev/null || true)'
KDIR_$key='$r/build'
KERNEL_$key='$r/$image'
MODULES_$key='$r/modules'
"
done <<EOK
linux-4.9.337-malta MIPS49 vmlinux
linux-7.1.5-amd64 AMD64_71 bzImage
linux-7.1.5-malta MIPS71 vmlinux
EOK

cat >"$ENV_FILE.tmp" <<EOT
VM_CACHE='$CACHE'
KREL_AMD64='$ABI_AMD64-amd64'
KDIR_AMD64='$KDIR_AMD64'
KERNEL_AMD64='$R_AMD64/boot/vmlinuz-$ABI_AMD64-amd64'
MODULES_AMD64='$R_AMD64/lib/modules/$ABI_AMD64-amd64'
KREL_MIPS='$ABI_MIPS-4kc-malta'
KDIR_MIPS='$KDIR_MIPS'
KERNEL_MIPS='$R_MIPS/boot/vmlinuz-$ABI_MIPS-4kc-malta'
MODULES_MIPS='$R_MIPS/lib/modules/$ABI_MIPS-4kc-malta'
BUSYBOX_AMD64='$CACHE/busybox-amd64-$BB_VER/bin/busybox'
BUSYBOX_MIPSEL='$CACHE/busybox-mipsel-$BB_VER/bin/busybox'
KREL_AMD64_612='$ABI_612-amd64'
KDIR_AMD64_612='$R_612/usr/src/linux-headers-$ABI_612-amd64'
KERNEL_AMD64_612='$R_612/boot/vmlinuz-$ABI_612-amd64'
MODULES_AMD64_612='$R_612/lib/modules/$ABI_612-amd64'
KREL_RT_612='$ABI_612-rt-amd64'
KDIR_RT_612='$R_612/usr/src/linux-headers-$ABI_612-rt-amd64'
KERNEL_RT_612='$R_612/boot/vmlinuz-$ABI_612-rt-amd64'
MODULES_RT_612='$R_612/lib/modules/$ABI_612-rt-amd64'
EOT
printf '%s' "$kit_env" >>"$ENV_FILE.tmp"
mv "$ENV_FILE.tmp" "$ENV_FILE"
for f in "$R_AMD64/boot/vmlinuz-$ABI_AMD64-amd64" "$R_MIPS/boot/vmlinuz-$ABI_MIPS-4kc-malta" \
	"$R_612/boot/vmlinuz-$ABI_612-amd64" "$R_612/boot/vmlinuz-$ABI_612-rt-amd64"; do
	[ -e "$f" ] || { log "missing kernel image $f"; exit 1; }
done

echo "KDIR amd64: $KDIR_AMD64"
echo "KDIR mips:  $KDIR_MIPS"
echo "KDIR amd64 6.12: $R_612/usr/src/linux-headers-$ABI_612-amd64"
echo "KDIR rt-amd64 6.12: $R_612/usr/src/linux-headers-$ABI_612-rt-amd64"
printf '%s' "$kit_env" | sed -n "s/^KDIR_\(.*\)='\(.*\)'$/\1 \2/p" | while read -r key kdir; do
	[ ! -e "$kdir/Makefile" ] || echo "KDIR $key: $kdir"
done
