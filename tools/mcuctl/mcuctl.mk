# SPDX-License-Identifier: GPL-2.0-only
# make fragment for mcuctl; include it from the top-level Makefile.
#   make mcuctl          host build (CMake) into $(BUILD)/mcuctl
#   make mcuctl-mipsel   static mipsel build into build/mipsel/mcuctl
#   make mcuctl-amd64    static x86-64 build into build/amd64/mcuctl
#   make mcuctl-target   the mcuctl that runs where the module does (make install)
#   make mcuctl-vm-test  mcuctl on the driver in the guests (mcuctl-vm-test-<guest>: one)
MCUCTL_DIR := $(dir $(lastword $(MAKEFILE_LIST)))

.PHONY: mcuctl mcuctl-mipsel mcuctl-amd64 mcuctl-target mcuctl-test mcuctl-vm-test

mcuctl:
	cmake -S $(MCUCTL_DIR) -B $(BUILD)/mcuctl -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/mcuctl -j$(or $(JOBS),$(shell nproc))

mcuctl-test: mcuctl
	ctest --test-dir $(BUILD)/mcuctl --output-on-failure

mcuctl-mipsel:
	$(MCUCTL_DIR)build-static.sh mipsel $(CURDIR)/build/mipsel

mcuctl-amd64:
	$(MCUCTL_DIR)build-static.sh amd64 $(CURDIR)/build/amd64

# The mcuctl that runs where the module does, as $(MCUCTL_BIN): for a
# CROSS_COMPILE prefix, a static build with $(CROSS_COMPILE)g++ (into
# build/mipsel, build/amd64 or build/<prefix>); ARCH=mips alone: the static
# mipsel build; no target: the host build (the mcuctl binary alone).
mcuctl_cross := $(notdir $(CROSS_COMPILE))
ifneq ($(filter mipsel-% mipsisa32r2el-%,$(mcuctl_cross)),)
MCUCTL_FOR := mipsel
else ifneq ($(filter x86_64-%,$(mcuctl_cross)),)
MCUCTL_FOR := amd64
else ifneq ($(mcuctl_cross),)
MCUCTL_FOR := cross
else ifeq ($(ARCH),mips)
MCUCTL_FOR := mipsel
else ifeq ($(filter-out x86 x86_64,$(ARCH)),)
MCUCTL_FOR := host
else
MCUCTL_FOR := none
endif
MCUCTL_BIN_host := $(BUILD)/mcuctl/mcuctl
MCUCTL_BIN_mipsel := build/mipsel/mcuctl
MCUCTL_BIN_amd64 := build/amd64/mcuctl
MCUCTL_BIN_cross := build/$(patsubst %-,%,$(mcuctl_cross))/mcuctl
MCUCTL_BIN = $(MCUCTL_BIN_$(MCUCTL_FOR))
mcuctl-target:
ifeq ($(MCUCTL_FOR),host)
	cmake -S $(MCUCTL_DIR) -B $(BUILD)/mcuctl -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	+cmake --build $(BUILD)/mcuctl --target mcuctl
else ifeq ($(MCUCTL_FOR),none)
	@echo "no mcuctl build for ARCH=$(ARCH) without CROSS_COMPILE: set CROSS_COMPILE" \
		"to the target's compiler prefix (MCUCTL=no installs the module only)" >&2; exit 1
else
	$(if $(CROSS_COMPILE),CROSS_CXX=$(CROSS_COMPILE)g++) \
		$(MCUCTL_DIR)build-static.sh $(MCUCTL_FOR) $(CURDIR)/$(patsubst %/,%,$(dir $(MCUCTL_BIN)))
endif

# The static binary of the guest's architecture (vm/guests' userland) and
# the guest script go into the guests' /guest (VM_MCUCTL_GUESTS: mk/vm.mk).
.PHONY: $(VM_MCUCTL_GUESTS:%=mcuctl-vm-test-%)
mcuctl-vm-test: $(VM_MCUCTL_GUESTS:%=mcuctl-vm-test-%)
$(VM_MCUCTL_GUESTS:%=mcuctl-vm-test-%): mcuctl-vm-test-%: mcuctl-amd64 mcuctl-mipsel vm-fetch
	VM_EXTRA="$(CURDIR)/build/$$(vm/guests.sh get $* userland)/mcuctl $(MCUCTL_DIR)mcuctl.sh" \
		vm/run.sh $* mcuctl
