# SPDX-License-Identifier: GPL-2.0-only
# make fragment for mcuctl; include it from the top-level Makefile.
#   make mcuctl          host build (CMake) into $(BUILD)/mcuctl
#   make mcuctl-mipsel   static mipsel build into build/mipsel/mcuctl
#   make mcuctl-amd64    static x86-64 build into build/amd64/mcuctl
#   make mcuctl-vm-test  mcuctl on the driver in the guests (mcuctl-vm-test-<guest>: one)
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

# The static binaries and the guest script go into the guests' /guest
# (VM_MCUCTL_GUESTS: mk/vm.mk); the amd64 build for x86-64, mipsel for Malta.
.PHONY: $(VM_MCUCTL_GUESTS:%=mcuctl-vm-test-%)
mcuctl-vm-test: $(VM_MCUCTL_GUESTS:%=mcuctl-vm-test-%)
$(VM_MCUCTL_GUESTS:%=mcuctl-vm-test-%): mcuctl-vm-test-%: mcuctl-amd64 mcuctl-mipsel vm-fetch
	VM_EXTRA="$(CURDIR)/build/$(if $(filter amd64% rt-%,$*),amd64,mipsel)/mcuctl $(MCUCTL_DIR)mcuctl.sh" \
		vm/run.sh $* mcuctl
