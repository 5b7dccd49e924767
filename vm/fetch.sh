#!/bin/sh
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
# Writes $CACHE/cache.env (KDIR_AMD64, KDIR_MIPS, KERNEL_*, MODULES_* ...).
#
# Linux 4.9 for Malta is not a Debian package but a kit,
# linux-4.9.337-malta.tar.xz in $VM_KIT_DIR (default: shared/kernels next to
# the repository, ../shared/kernels from it), unpacked once into
# $CACHE/linux-4.9.337-malta (see cache.sh) and again when the tarball
# changes. Without the kit only the 4.9 guest is left out (its targets fail
# and say why).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cache.sh"
ENV_FILE=$CACHE/cache.env

if [ "${1:-}" = "--env" ]; then
	cat "$ENV_FILE"
	exit 0
fi

log() { echo "vm-fetch: $*" >&2; }

SUDO=
if [ "$(id -u)" != 0 ]; then
	command -v sudo >/dev/null 2>&1 || { log "need root (or sudo) for apt-get"; exit 1; }
	SUDO=sudo
fi
APT="$SUDO apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3"

updated=
apt_update() {
	[ -n "$updated" ] && return 0
	log "apt-get update"
	$APT update -qq >&2
	updated=1
}

# --- tools ---------------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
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
	apt-cache depends "$1" 2>/dev/null | sed -n "s/^ *Depends: \($2\)\(:.*\)\{0,1\}$/\1/p" | head -n1
}
candidate() {
	apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | head -n1
}

resolve() {
	IMG_AMD64=$(meta_target linux-image-amd64 'linux-image-[0-9][^ ]*-amd64')
	IMG_MIPS=$(meta_target linux-image-4kc-malta:mipsel 'linux-image-[0-9][^ ]*-4kc-malta')
	[ -n "$IMG_AMD64" ] && [ -n "$IMG_MIPS" ] || return 1
	ABI_AMD64=${IMG_AMD64#linux-image-}; ABI_AMD64=${ABI_AMD64%-amd64}
	ABI_MIPS=${IMG_MIPS#linux-image-}; ABI_MIPS=${ABI_MIPS%-4kc-malta}
	DEB_AMD64=$(candidate "$IMG_AMD64")
	DEB_MIPS=$(candidate "$IMG_MIPS:mipsel")
	[ -n "$DEB_AMD64" ] && [ -n "$DEB_MIPS" ] && [ "$DEB_AMD64" != "(none)" ] && [ "$DEB_MIPS" != "(none)" ]
}
resolve || { apt_update; resolve; } || { log "cannot resolve the kernel versions"; exit 1; }
log "amd64: $ABI_AMD64 ($DEB_AMD64)   mips 4kc-malta: $ABI_MIPS ($DEB_MIPS)"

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
		( cd "$CACHE/debs" && apt-get -o Acquire::Retries=3 -o APT::Sandbox::User=root download -qq "$pkg=$ver" ) >&2 ||
			{ apt_update; ( cd "$CACHE/debs" && apt-get -o APT::Sandbox::User=root download -qq "$pkg=$ver" ) >&2; }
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

# fix_headers ROOT ABI FLAVOUR: point the flavour tree at the unpacked common
# tree and kbuild (the packages assume they live under /usr)
fix_headers() {
	root=$1 abi=$2 flav=$3
	hdr=$root/usr/src/linux-headers-$abi-$flav
	printf 'include %s/Makefile\n' "$root/usr/src/linux-headers-$abi-common" >"$hdr/Makefile"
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

# --- Linux 4.9 Malta kit -------------------------------------------------------
kit=${VM_KIT_DIR:-$(cd "$here/../.." && pwd)/shared/kernels}/$KIT_NAME_MIPS49.tar.xz
r49=$CACHE/$KIT_NAME_MIPS49
if [ -r "$kit" ]; then
	# the stamp names the tarball by checksum and size; a tree unpacked
	# without a stamp is kept when its config is the kit's
	want=$(cksum <"$kit")
	stamp=$r49/.unpacked
	if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
		if [ ! -e "$stamp" ] && [ -e "$r49/vmlinux" ] && [ -e "$r49/build/Makefile" ] &&
			tar -xOJf "$kit" "$KIT_NAME_MIPS49/config" | cmp -s - "$r49/config"; then
			echo "$want" >"$stamp"
		else
			log "unpacking $kit"
			tmp=$CACHE/.$KIT_NAME_MIPS49.tmp
			rm -rf "$tmp"
			mkdir -p "$tmp"
			tar -C "$tmp" -xJf "$kit"
			echo "$want" >"$tmp/$KIT_NAME_MIPS49/.unpacked"
			rm -rf "$r49"
			mv "$tmp/$KIT_NAME_MIPS49" "$r49"
			rmdir "$tmp"
		fi
	fi
else
	log "no Linux 4.9 kit at $kit (set VM_KIT_DIR): the 4.9 guest is left out"
fi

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
BUSYBOX_MIPS='$CACHE/busybox-mipsel-$BB_VER/bin/busybox'
EOT
mv "$ENV_FILE.tmp" "$ENV_FILE"
for f in "$R_AMD64/boot/vmlinuz-$ABI_AMD64-amd64" "$R_MIPS/boot/vmlinuz-$ABI_MIPS-4kc-malta"; do
	[ -e "$f" ] || { log "missing kernel image $f"; exit 1; }
done

echo "KDIR amd64: $KDIR_AMD64"
echo "KDIR mips:  $KDIR_MIPS"
[ ! -r "$kit" ] || echo "KDIR mips49: $KDIR_MIPS49"
