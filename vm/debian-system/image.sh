#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The booted Debian system's root (scripts/booted-debian-test.sh): Debian 12
# amd64 made with debootstrap, as a user sets a small system up: systemd,
# udev, the distribution kernel (linux-image-amd64) and its headers, dkms,
# a compiler for DKMS, two normal users (member, who joins group mcu once
# the packages made it, and other, who does not), a root file system on
# /dev/vda. Debian's 6.12 kernel and its headers are downloaded into apt's
# package cache (not installed), so that the booted system can install a
# second kernel without a network.
#
#   vm/debian-system/image.sh DIR     builds DIR/root, unless it is current
#
# DIR/root is built again when this file changes, and each week (the
# archive's updates). apt's packages are kept in DIR/archives for the next
# build. Runs in a private mount namespace (unshare -m), as root.
# DEBIAN_MIRROR: the archive (default http://deb.debian.org/debian).
# The commands for the chroot are in single quotes: they expand there.
# shellcheck disable=SC2016
set -eu
d=${1:?usage: vm/debian-system/image.sh DIR}
root=$d/root new=$d/new
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
packages="systemd systemd-sysv udev kmod linux-image-amd64 linux-headers-amd64 dkms g++ openssl e2fsprogs"
second="linux-image-6.12-amd64 linux-headers-6.12-amd64"

key="1 $(cksum <"$0") $(date +%G-%V) $mirror"
[ "$(cat "$root/.key" 2>/dev/null)" != "$key" ] || exit 0

in_root() {
	chroot "$new" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
		PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -ec "$1"
}

t0=$(date +%s)
echo "debian-system: building the image in $root" >&2
rm -rf --one-file-system "$new"
mkdir -p "$new" "$d/archives/partial"
debootstrap --variant=minbase --cache-dir="$d/archives" bookworm "$new" "$mirror" \
	>"$d/debootstrap.log" 2>&1 || { tail -n 20 "$d/debootstrap.log" >&2; exit 1; }
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
	"$mirror" "$mirror" "$security" >"$new/etc/apt/sources.list"
# a test system: no translations, dpkg need not sync each file
echo 'Acquire::Languages "none";' >"$new/etc/apt/apt.conf.d/99no-translations"
echo force-unsafe-io >"$new/etc/dpkg/dpkg.cfg.d/99unsafe-io"
cp /etc/resolv.conf "$new/etc/resolv.conf"
for m in proc sys dev dev/pts; do mount --bind "/$m" "$new/$m"; done
mount --bind "$d/archives" "$new/var/cache/apt/archives"
rc=0
in_root 'apt-get -qq update &&
	apt-get -qq -y --no-install-recommends -o APT::Keep-Downloaded-Packages=true install '"$packages"' >/dev/null
	useradd -m -s /bin/sh member && useradd -m -s /bin/sh other
	echo debian-system >/etc/hostname
	echo "/dev/vda / ext4 defaults 0 1" >/etc/fstab
	passwd -d root >/dev/null' >&2 || rc=$?
umount "$new/var/cache/apt/archives"
# the second kernel: in the system's own package cache
[ "$rc" != 0 ] || in_root 'apt-get clean && apt-get -qq -y --download-only install '"$second"' >/dev/null' >&2 || rc=$?
for m in dev/pts dev sys proc; do umount "$new/$m"; done
rm -f "$new/etc/resolv.conf"
[ "$rc" = 0 ] || { echo "debian-system: the image could not be built" >&2; exit 1; }
echo "$key" >"$new/.key"
rm -rf --one-file-system "$root"
mv "$new" "$root"
echo "debian-system: image built ($(($(date +%s) - t0)) s)" >&2
