# SPDX-License-Identifier: GPL-2.0-only
# The board files.
#
#   make board-test   the boot script's config checks against a fake sysfs
#                     tree (sh, busybox sh), shellcheck, the udev rule, the
#                     sysusers.d file and the systemd unit through their
#                     tools, the recipes through the real Yocto (scarthgap,
#                     wrynose), Buildroot and OpenWrt (24.10, 25.12) trees
#                     (BOARD_TREES_DIR, default ../shared/board-trees), the
#                     version in every file against VERSION, the licence
#                     fields and SPDX lines
#   make yocto-check-layer   oe-core's yocto-check-layer on the layer, on both
#                     releases (outside make test: about twenty minutes a
#                     release on two cores; a pass is kept for the layer's
#                     files as they are)

.PHONY: board-test yocto-check-layer

# vm-cache (mk/vm.mk): the Yocto cases build against the VM cache's
# kernels, fetched first where it lacks one
board-test: vm-cache
	scripts/board-test.sh

yocto-check-layer:
	scripts/board-yocto-test.sh --check-layer
