# stm32f030f4_i2c: the kernel module (its sources are listed in Kbuild).
#
# This file holds what a user and a board's build system run:
#
#   make | make modules     the module, nothing else (KDIR, ARCH, CROSS_COMPILE)
#   make modules_install    into $(INSTALL_MOD_PATH)/lib/modules/<release>/extra, depmod
#   make install            the module and mcuctl for the target (DESTDIR, PREFIX)
#   make clean
#   make dkms-source        DKMS's source tree under $(DESTDIR)/usr/src
#   make module             the developer's build: the same, failing on any warning
#
# The test harness lives in mk/ (host.mk: host build, tests, fuzzing, demo;
# check.mk: style and conventions; vm.mk: the QEMU guests; bench.mk;
# test.mk: `make test`, all of them) and tools/mcuctl/mcuctl.mk.

# The kernel build tree: KDIR, or KERNEL_SRC (Yocto's name for it), as given;
# else the running kernel's, else (no headers for the running kernel:
# containers, CI) Debian's newest amd64 headers, which the build installs
# when there are none.
ifeq ($(origin KDIR),undefined)
ifneq ($(KERNEL_SRC),)
KDIR := $(KERNEL_SRC)
else
KDIR := /lib/modules/$(shell uname -r)/build
ifeq ($(wildcard $(KDIR)/Makefile),)
KDIR = $(shell scripts/debian-kdir.sh 2>/dev/null)
KDIR_SHELL := $$(scripts/debian-kdir.sh --install)
endif
endif
endif
KTREE = $(or $(KDIR_SHELL),$(KDIR))

KMAKE_ARGS := $(if $(ARCH),ARCH=$(ARCH)) $(if $(CROSS_COMPILE),CROSS_COMPILE=$(CROSS_COMPILE))

# The release the tree builds for, as the module's vermagic names it (the
# directory under /lib/modules); KBUILD_OUTPUT when the kernel was built with O=.
KRELEASE_SHELL = $$(sed -n 's/^\#define UTS_RELEASE "\(.*\)"/\1/p' \
	"$(or $(KBUILD_OUTPUT),$(KTREE))/include/generated/utsrelease.h")
DEPMOD ?= /sbin/depmod
PREFIX ?= /usr/local

# The mcuctl that runs where the module does: the static mipsel build for a
# MIPS target, the host build when no target is named.
mcuctl_cross := $(notdir $(CROSS_COMPILE))
ifneq ($(filter mipsel-% mipsisa32r2el-%,$(mcuctl_cross)),)
MCUCTL_FOR := mipsel
else ifeq ($(mcuctl_cross)$(ARCH),mips)
MCUCTL_FOR := mipsel
else ifneq ($(filter x86_64-%,$(mcuctl_cross)),)
MCUCTL_FOR := amd64
else ifeq ($(mcuctl_cross)$(filter-out x86 x86_64,$(ARCH)),)
MCUCTL_FOR := host
else
MCUCTL_FOR := none
endif

BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all modules modules_install module module-clean install mcuctl-target \
	dkms-source clean

# The default goal builds the module only (build systems run plain `make`).
all: modules

modules:
	$(MAKE) -C "$(KTREE)" M=$(CURDIR) $(KMAKE_ARGS) modules

# Into $(INSTALL_MOD_PATH)/lib/modules/<release>/extra, then depmod on that
# tree (kbuild skips it for trees without System.map, as headers packages are).
modules_install:
	$(MAKE) -C "$(KTREE)" M=$(CURDIR) $(KMAKE_ARGS) modules_install
	@rel=$(KRELEASE_SHELL); [ -n "$$rel" ] || { echo "no kernel release in $(KTREE)" >&2; exit 1; }; \
	echo "$(DEPMOD) -b $(or $(INSTALL_MOD_PATH),/) $$rel"; $(DEPMOD) -b "$(or $(INSTALL_MOD_PATH),/)" "$$rel"

# The module, for the running kernel or any KDIR (ARCH/CROSS_COMPILE for a
# board). Fails on any compiler, objtool or modpost warning.
module:
	scripts/module-build.sh "$(KTREE)" $(KMAKE_ARGS)

module-clean:
	$(MAKE) -C "$(KTREE)" M=$(CURDIR) $(KMAKE_ARGS) clean

# The module under $(DESTDIR)/lib/modules, mcuctl for the target as
# $(DESTDIR)$(PREFIX)/bin/mcuctl (MCUCTL=no: the module only).
install: modules $(if $(filter no,$(MCUCTL)),,mcuctl-target)
	$(MAKE) modules_install INSTALL_MOD_PATH=$(or $(INSTALL_MOD_PATH),$(DESTDIR))
	$(if $(filter no,$(MCUCTL)),,install -D -m 0755 $(MCUCTL_BIN) "$(DESTDIR)$(PREFIX)/bin/mcuctl")

MCUCTL_BIN_host := $(BUILD)/mcuctl/mcuctl
MCUCTL_BIN_mipsel := build/mipsel/mcuctl
MCUCTL_BIN_amd64 := build/amd64/mcuctl
MCUCTL_BIN = $(MCUCTL_BIN_$(MCUCTL_FOR))
mcuctl-target:
ifeq ($(MCUCTL_FOR),host)
	cmake -S tools/mcuctl -B $(BUILD)/mcuctl -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	+cmake --build $(BUILD)/mcuctl --target mcuctl
else ifeq ($(MCUCTL_FOR),none)
	@echo "no mcuctl build for ARCH=$(ARCH) CROSS_COMPILE=$(CROSS_COMPILE):" \
		"mcuctl is built for the host, mipsel and x86-64 (MCUCTL=no installs" \
		"the module only)" >&2; exit 1
else
	$(if $(CROSS_COMPILE),$(call mcuctl_cxx_$(MCUCTL_FOR))) \
		tools/mcuctl/build-static.sh $(MCUCTL_FOR) $(CURDIR)/build/$(MCUCTL_FOR)
endif
mcuctl_cxx_mipsel = MIPSEL_CXX=$(CROSS_COMPILE)g++
mcuctl_cxx_amd64 = AMD64_CXX=$(CROSS_COMPILE)g++

# DKMS's source tree: only the module's sources and dkms.conf, staged into
# $(DESTDIR)/usr/src/stm32f030f4_i2c-<version> (then `dkms install
# stm32f030f4_i2c/<version>`). `dkms add .` would copy build/ and objects.
DKMS_VERSION := $(shell sed -n 's/^PACKAGE_VERSION="\{0,1\}\([^"]*\)"\{0,1\}$$/\1/p' dkms.conf)
DKMS_SRC = $(DESTDIR)/usr/src/stm32f030f4_i2c-$(DKMS_VERSION)
DKMS_FILES = dkms.conf Kbuild $(wildcard kbuild/*.mk kbuild/*.sh) \
	$(wildcard $(foreach d,module link attrs,$(d)/*.c $(d)/*.h $(d)/*.cpp $(d)/*.hpp))
dkms-source:
	rm -rf "$(DKMS_SRC)"
	for f in $(DKMS_FILES); do install -D -m 0644 "$$f" "$(DKMS_SRC)/$$f" || exit 1; done

clean:
	rm -rf $(BUILD)
	-$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) clean >/dev/null 2>&1

include $(sort $(wildcard mk/*.mk))
include tools/mcuctl/mcuctl.mk
