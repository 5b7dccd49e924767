#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The booted Debian system's root (scripts/booted-debian-test.sh): Debian 12
# of ARCH (vm/debian-system/arch.sh: amd64 or mipsel) made with debootstrap,
# as a user sets a small system up: systemd, udev, the distribution kernel
# and its headers, dkms, a compiler for DKMS, two normal users (member, who
# joins group mcu once the packages made it, and other, who does not), a
# root file system on the arch's disk. On amd64, Debian's 6.12 kernel and
# its headers are downloaded into apt's package cache (not installed), so
# that the booted system can install a second kernel without a network.
# On mipsel, debootstrap's first stage runs on the host (--foreign) and its
# second stage in a Malta guest under QEMU (the cache's 4kc-malta kernel,
# a busybox initramfs that mounts the disk): nothing of mipsel runs on the
# host.
#
#   vm/debian-system/image.sh DIR [ARCH]   builds DIR/root, unless it is
#                                          current (ARCH: default amd64)
#
# DIR/root is built again when this file or arch.sh changes, and each week
# (the archive's updates). apt's packages are kept in DIR/archives for the
# next build. Runs in a private mount namespace (unshare -m), as root.
# DEBIAN_MIRROR: the archive (default http://deb.debian.org/debian).
# The commands for the chroot are in single quotes: they expand there.
# shellcheck disable=SC2016
set -eu
d=${1:?usage: vm/debian-system/image.sh DIR [ARCH]}
arch=${2:-amd64}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=vm/debian-system/arch.sh
. "$here/arch.sh"
root=$d/root new=$d/new
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
packages="systemd systemd-sysv udev kmod $kernel dkms g++ openssl e2fsprogs"

# one build at a time: make test builds the image in the background, ahead
# of its step, which waits here for it
mkdir -p "$d"
exec 9>"$d/.lock"
flock 9
key="1 $arch $(cat "$0" "$here/arch.sh" | cksum) $(date +%G-%V) $mirror"
[ "$(cat "$root/.key" 2>/dev/null)" != "$key" ] || exit 0

# the system's own setup, once its packages are in
setup='useradd -m -s /bin/sh member && useradd -m -s /bin/sh other
	echo debian-system >/etc/hostname
	echo "/dev/'"$disk"' / ext4 defaults 0 1" >/etc/fstab
	passwd -d root >/dev/null'

in_root() {
	chroot "$new" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
		PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -ec "$1"
}

# apt_files: the archive and a test system's settings (no translations,
# dpkg need not sync each file)
apt_files() {
	printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
		"$mirror" "$mirror" "$security" >"$new/etc/apt/sources.list"
	echo 'Acquire::Languages "none";' >"$new/etc/apt/apt.conf.d/99no-translations"
	echo force-unsafe-io >"$new/etc/dpkg/dpkg.cfg.d/99unsafe-io"
}

# native: debootstrap and apt in a chroot
native() {
	debootstrap --variant=minbase --cache-dir="$d/archives" bookworm "$new" "$mirror" \
		>"$d/debootstrap.log" 2>&1 || { tail -n 20 "$d/debootstrap.log" >&2; return 1; }
	apt_files
	cp /etc/resolv.conf "$new/etc/resolv.conf"
	for m in proc sys dev dev/pts; do mount --bind "/$m" "$new/$m"; done
	mount --bind "$d/archives" "$new/var/cache/apt/archives"
	rc=0
	in_root 'apt-get -qq update &&
		apt-get -qq -y --no-install-recommends -o APT::Keep-Downloaded-Packages=true install '"$packages"' >/dev/null
		'"$setup" >&2 || rc=$?
	umount "$new/var/cache/apt/archives"
	# the second kernel: in the system's own package cache
	[ "$rc" != 0 ] || in_root 'apt-get clean && apt-get -qq -y --download-only install '"$second"' >/dev/null' >&2 || rc=$?
	for m in dev/pts dev sys proc; do umount "$new/$m"; done
	rm -f "$new/etc/resolv.conf"
	return "$rc"
}

# foreign: debootstrap's first stage here, its second stage and the setup
# in the guest, as its init; the disk's tree then copied back
foreign() {
	# shellcheck source=/dev/null # CACHE, KERNEL_MIPS, MODULES_MIPS, BUSYBOX_MIPSEL
	. "$here/../cache.sh"
	load_cache_env
	debootstrap --foreign --arch="$arch" --variant=minbase --include="$(echo "$packages" | tr ' ' ,)" \
		--cache-dir="$d/archives" bookworm "$new" "$mirror" \
		>"$d/debootstrap.log" 2>&1 || { tail -n 20 "$d/debootstrap.log" >&2; return 1; }
	apt_files
	# the second stage reads the archive's Packages file again for each
	# pre-dependency: under TCG each read of its 48 MB takes minutes, so
	# only the stanzas of the packages the first stage chose are kept
	for l in "$new"/var/lib/apt/lists/*_Packages; do
		awk 'NR == FNR { chosen[$1] = 1; next } /^Package: / { keep = $2 in chosen } keep' \
			"$new/debootstrap/debpaths" "$l" >"$l.new" && mv "$l.new" "$l"
	done
	{
		echo 'set -e; export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive'
		echo '/debootstrap/debootstrap --second-stage'
		echo "$setup"
		echo 'apt-get clean'
	} >"$new/root/job"
	ir=$d/stage2-initrd
	rm -rf "$ir" && mkdir -p "$ir/bin" "$ir/proc" "$ir/sys" "$ir/dev" "$ir/new" "$ir/m"
	cp "$BUSYBOX_MIPSEL" "$ir/bin/busybox"
	ln -s busybox "$ir/bin/sh"
	for m in $foreign; do cp "$(find "$MODULES_MIPS/kernel" -name "$m.ko")" "$ir/m/"; done
	cp "$here/run-init.sh" "$ir/run-init.sh"
	cat >"$ir/init" <<-INIT
	#!/bin/sh
	export PATH=/bin
	busybox mount -t devtmpfs dev /dev
	for m in $foreign; do busybox insmod /m/\$m.ko; done
	busybox mount -t ext4 /dev/$disk /new
	busybox cp /run-init.sh /new/root/run-init.sh
	exec busybox switch_root /new /bin/sh /root/run-init.sh
	INIT
	chmod 755 "$ir/init"
	(cd "$ir" && find . | cpio -o -H newc -R +0:+0 --quiet | gzip -1) >"$d/stage2-initrd.gz"
	rm -rf "$ir"
	rm -f "$d/stage2.img"
	mkfs.ext4 -q -F -d "$new" "$d/stage2.img" 6G
	rm -rf --one-file-system "$new"
	# shellcheck disable=SC2086 # the binary, then the machine's arguments
	timeout -k 5 "${IMAGE_TIMEOUT:-7200}" $qemu -accel tcg -cpu "$cpu" -smp "$smp" -m "$mem" \
		-nic none -display none -monitor none -no-reboot \
		-drive "file=$d/stage2.img,format=raw,if=$drive,cache=unsafe" -serial "file:$d/stage2.log" \
		-kernel "$KERNEL_MIPS" -initrd "$d/stage2-initrd.gz" -append "console=ttyS0 panic=-1" </dev/null ||
		{ tail -n 20 "$d/stage2.log" >&2; return 1; }
	[ "$(debugfs -R 'cat /root/run-init.status' "$d/stage2.img" 2>/dev/null)" = 0 ] ||
		{ tail -n 30 "$d/stage2.log" >&2; return 1; }
	mkdir -p "$new" "$d/mnt"
	mount -o loop,ro "$d/stage2.img" "$d/mnt"
	rc=0
	cp -a "$d/mnt/." "$new/" || rc=1
	umount "$d/mnt"
	rm -f "$new/root/job" "$new/root/run-init.sh" "$new/root/run-init.status" "$d/stage2.img"
	rm -rf "$new/lost+found"
	return "$rc"
}

t0=$(date +%s)
echo "debian-system: building the $arch image in $root" >&2
rm -rf --one-file-system "$new"
mkdir -p "$new" "$d/archives/partial"
if [ -n "$foreign" ]; then foreign; else native; fi ||
	{ echo "debian-system: the image could not be built" >&2; exit 1; }
echo "$key" >"$new/.key"
rm -rf --one-file-system "$root"
mv "$new" "$root"
echo "debian-system: image built ($(($(date +%s) - t0)) s)" >&2
