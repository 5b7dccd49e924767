#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# A guest's init for one job, where nothing of the guest's architecture can
# run on the host (vm/debian-system/image.sh: debootstrap's second stage):
# the kernel's file systems mounted, SCRIPT (default /root/job) run, its
# exit status written to /root/run-init.status, the root made read-only,
# and the guest powered off.
#
#   run-init.sh [SCRIPT]
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
sh "${1:-/root/job}"
echo $? >/root/run-init.status
sync
mount -o remount,ro /
echo o >/proc/sysrq-trigger
