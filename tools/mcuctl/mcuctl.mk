# SPDX-License-Identifier: GPL-2.0-only
# make fragment for mcuctl; include it from the top-level Makefile. Every
# build of mcuctl is its Makefile's (tools/mcuctl/Makefile), CMake's with the
# tests compiling with the same flags.
#   make mcuctl          host build (CMake, with the tests) into $(BUILD)/mcuctl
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

# The static builds for the guests install what they need first (make
# install's, mcuctl-target below, installs nothing); build-static.sh runs
# make: + hands it the jobserver
mcuctl-mipsel mcuctl-amd64:
	scripts/install-deps.sh mcuctl $(if $(filter mcuctl-mipsel,$@),@mipscc)
	+$(MCUCTL_DIR)build-static.sh $(@:mcuctl-%=%) $(CURDIR)/build/$(@:mcuctl-%=%)

# The mcuctl that runs where the module does, as $(MCUCTL_BIN): for a
# CROSS_COMPILE prefix, a static build with $(CROSS_COMPILE)g++ (into
# build/mipsel, build/amd64 or build/<prefix>); ARCH=mips alone: the static
# mipsel build; no target: the build for this machine, with its CXX and
# flags, into $(BUILD)/mcuctl-host.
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
MCUCTL_BIN_host := $(BUILD)/mcuctl-host/mcuctl
MCUCTL_BIN_mipsel := build/mipsel/mcuctl
MCUCTL_BIN_amd64 := build/amd64/mcuctl
MCUCTL_BIN_cross := build/$(patsubst %-,%,$(mcuctl_cross))/mcuctl
MCUCTL_BIN = $(MCUCTL_BIN_$(MCUCTL_FOR))
mcuctl-target:
ifeq ($(MCUCTL_FOR),host)
	$(MAKE) -C $(MCUCTL_DIR) OUT=$(abspath $(dir $(MCUCTL_BIN)))
else ifeq ($(MCUCTL_FOR),none)
	@echo "no mcuctl build for ARCH=$(ARCH) without CROSS_COMPILE: set CROSS_COMPILE" \
		"to the target's compiler prefix (MCUCTL=no installs the module only)" >&2; exit 1
else
	+$(if $(CROSS_COMPILE),CROSS_CXX=$(CROSS_COMPILE)g++) \
		$(MCUCTL_DIR)build-static.sh $(MCUCTL_FOR) $(CURDIR)/$(patsubst %/,%,$(dir $(MCUCTL_BIN)))
endif

# The MIPS guests' mcuctl: make mcuctl-mipsel's build, where this machine
# has no mipsel compiler (Debian testing) with Debian 12's
# (scripts/toolchain.sh's chroot).
.PHONY: mcuctl-vm-mipsel
mcuctl-vm-mipsel:
	+scripts/toolchain.sh --tool mipsel-linux-gnu-g++ $(MAKE) mcuctl-mipsel

# The static binary of the guest's architecture (vm/guests' userland) and
# the guest script go into the guests' /guest. The guests are mk/vm.mk's
# VM_MCUCTL_GUESTS: that file must be read before this one (the top
# Makefile does), and a run with no guest fails rather than pass.
mcuctl_vm_guests := $(strip $(VM_MCUCTL_GUESTS))
mcuctl_vm_none := $(if $(filter undefined,$(origin VM_MCUCTL_GUESTS)),mk/vm.mk (which \
	lists them) was not read before $(MCUCTL_DIR)mcuctl.mk,no guest in vm/guests runs mcuctl)
.PHONY: $(mcuctl_vm_guests:%=mcuctl-vm-test-%)
mcuctl-vm-test: $(mcuctl_vm_guests:%=mcuctl-vm-test-%)
	@[ -n "$(mcuctl_vm_guests)" ] || { echo "mcuctl-vm-test: no guest to run mcuctl in:" \
		"$(mcuctl_vm_none)" >&2; exit 1; }
$(mcuctl_vm_guests:%=mcuctl-vm-test-%): mcuctl-vm-test-%: mcuctl-amd64 mcuctl-vm-mipsel vm-fetch
	VM_EXTRA="$(CURDIR)/build/$$(vm/guests.sh get $* userland)/mcuctl $(MCUCTL_DIR)mcuctl.sh" \
		vm/run.sh $* mcuctl
