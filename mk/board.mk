# SPDX-License-Identifier: GPL-2.0-only
# The board files.
#
#   make board-test   the boot script's config checks against a fake sysfs
#                     tree (sh, busybox sh), shellcheck, the udev rule, the
#                     sysusers.d file and the systemd unit through their
#                     tools, OpenWrt's package read by make, the version in
#                     every file against VERSION, the licence fields and SPDX lines

.PHONY: board-test

board-test:
	scripts/board-test.sh
