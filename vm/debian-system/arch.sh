# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=sh disable=SC2034,SC2154 # arch is the caller's; the facts are read there
# Sourced by vm/debian-system/image.sh and scripts/booted-debian-test.sh:
# the booted Debian system's facts for the architecture $arch (amd64 or
# mipsel), each stated here once:
#   kernel   the distribution kernel's packages (image and headers)
#   second   the second kernel's, downloaded into the image's package cache
#            (none: that architecture has no second-kernel run)
#   disk     the root disk as the kernel names it, and QEMU's -drive if=
#   qemu     QEMU and its machine; cpu: its CPU under TCG; smp, mem: CPUs
#            and MiB
#   foreign  the modules (in load order) of the cache's kernel that mount
#            the root disk, where debootstrap's second stage runs in the
#            guest (the host's binfmt_misc is not touched): every package
#            is then given to debootstrap, and the system needs no archive
#            afterwards; empty: chroot on the host
case $arch in
amd64)
	kernel="linux-image-amd64 linux-headers-amd64"
	second="linux-image-6.12-amd64 linux-headers-6.12-amd64"
	disk=vda drive=virtio
	qemu="qemu-system-x86_64 -M pc" cpu=max smp=2 mem=2048
	foreign= ;;
mipsel)
	# Debian's 4kc-malta drives Malta's PIIX4 IDE (ata_piix); the kernel
	# has no highmem, so more memory than its low 256 MiB is not used
	kernel="linux-image-4kc-malta linux-headers-4kc-malta"
	second=
	disk=sda drive=ide
	qemu="qemu-system-mipsel -M malta" cpu=24Kf smp=1 mem=256
	foreign="crc16 mbcache jbd2 crc32c_generic ext4 ata_piix" ;;
*)
	echo "debian-system: no such architecture: $arch (amd64, mipsel)" >&2
	exit 2 ;;
esac
