# SPDX-License-Identifier: GPL-2.0-only
# make fragment for mcuctl; include it from the top-level Makefile.
#   make mcuctl          host build (CMake) into $(BUILD)/mcuctl
#   make mcuctl-mipsel   static mipsel build into build/mipsel/mcuctl
#   make mcuctl-amd64    static x86-64 build into build/amd64/mcuctl
#   make mcuctl-vm-test  mcuctl on the driver in the amd64, Malta and 4.9 Malta guests
MCUCTL_DIR := $(dir $(lastword $(MAKEFILE_LIST)))
BUILD ?= build

.PHONY: mcuctl mcuctl-mipsel mcuctl-amd64 mcuctl-test mcuctl-vm-test

mcuctl:
	cmake -S $(MCUCTL_DIR) -B $(BUILD)/mcuctl -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/mcuctl -j$(or $(JOBS),$(shell nproc))

mcuctl-test: mcuctl
	ctest --test-dir $(BUILD)/mcuctl --output-on-failure

mcuctl-mipsel:
	$(MCUCTL_DIR)build-static.sh mipsel $(CURDIR)/build/mipsel

mcuctl-amd64:
	$(MCUCTL_DIR)build-static.sh amd64 $(CURDIR)/build/amd64

# The static binaries and the guest script go into the guests' /guest.
mcuctl-vm-test: mcuctl-amd64 mcuctl-mipsel
	VM_EXTRA="$(CURDIR)/build/amd64/mcuctl $(MCUCTL_DIR)mcuctl.sh" vm/run.sh amd64 mcuctl
	VM_EXTRA="$(CURDIR)/build/mipsel/mcuctl $(MCUCTL_DIR)mcuctl.sh" vm/run.sh mips mcuctl
	VM_EXTRA="$(CURDIR)/build/mipsel/mcuctl $(MCUCTL_DIR)mcuctl.sh" vm/run.sh mips49 mcuctl
