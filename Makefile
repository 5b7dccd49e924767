# SPDX-License-Identifier: GPL-2.0-only
# stm32f030f4_i2c: the kernel module (its sources are listed in Kbuild).
#
# This file holds what a user and a board's build system run:
#
#   make | make modules     the module, nothing else (KDIR, ARCH, CROSS_COMPILE)
#   make modules_install    under $(INSTALL_MOD_PATH)/lib/modules/<release>, depmod
#   make install            the module and mcuctl for the target (DESTDIR, PREFIX)
#   make clean
#   make dkms-source        DKMS's source tree under $(DESTDIR)/usr/src
#   make module             the developer's build: the same, failing on any warning
#
# mcuctl's builds, for `make install` among them, are in tools/mcuctl/mcuctl.mk;
# the test harness lives in mk/ (host.mk: host build, tests, fuzzing, demo,
# bench; check.mk: style and conventions; board.mk: the board files; deb.mk:
# the Debian packages; booted.mk: those packages on a booted Debian system;
# distro.mk: the release matrix; vm.mk: the QEMU guests; test.mk: `make
# test`, all of them), read only for its own goals.

# The kernel build tree: KDIR, or KERNEL_SRC (Yocto's name for it), as given.
# A target (ARCH or CROSS_COMPILE) needs one: every goal stops at once
# without it. Else the running kernel's, else (no headers for the running
# kernel: containers, CI) Debian's newest amd64 headers, looked up only
# when a goal needs the tree (not for dkms-source). No goal here installs
# them: `make deps` does.
KDIR_GIVEN := $(if $(filter undefined,$(origin KDIR)),$(KERNEL_SRC),yes)
ifeq ($(origin KDIR),undefined)
ifneq ($(KERNEL_SRC),)
KDIR := $(KERNEL_SRC)
else ifneq ($(ARCH)$(CROSS_COMPILE),)
$(error ARCH=$(ARCH) CROSS_COMPILE=$(CROSS_COMPILE) without KDIR: set KDIR to the target kernel's build tree (or KERNEL_SRC))
else ifneq ($(wildcard /lib/modules/$(shell uname -r)/build/Makefile),)
KDIR := /lib/modules/$(shell uname -r)/build
else
KDIR = $(eval KDIR := $(shell scripts/debian-kdir.sh 2>/dev/null))$(KDIR)
endif
endif
# In a recipe: stops it when there is no kernel tree to build against.
need_kdir = $(if $(wildcard $(KDIR)/Makefile),,$(error no kernel build tree at KDIR='$(KDIR)': set KDIR, or install the running kernel's headers (make deps installs Debian's)))

KMAKE_ARGS := $(if $(ARCH),ARCH=$(ARCH)) $(if $(CROSS_COMPILE),CROSS_COMPILE=$(CROSS_COMPILE))

# The version, for every file that can read it (the others are checked
# against it by make board-test).
VERSION := $(shell cat VERSION)

# The release the tree builds for, as the module's vermagic names it (the
# directory under /lib/modules); KBUILD_OUTPUT when the kernel was built with O=.
KRELEASE_SHELL = $$(sed -n 's/^\#define UTS_RELEASE "\(.*\)"/\1/p' \
	"$(or $(KBUILD_OUTPUT),$(KDIR))/include/generated/utsrelease.h")
DEPMOD ?= /sbin/depmod
PREFIX ?= /usr/local

BUILD ?= build

.PHONY: all modules modules_install module module-clean install dkms-source clean

# The default goal builds the module only (build systems run plain `make`).
all: modules

modules:
	$(need_kdir)$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) modules

# Into $(INSTALL_MOD_PATH)/lib/modules/<release>/$(INSTALL_MOD_DIR), whose
# default is kbuild's (extra on older kernels, 4.9 and 6.1; updates on newer
# ones, 6.12 and 7.1), then depmod on that tree (kbuild skips it for trees
# without System.map, as headers packages are).
modules_install:
	$(need_kdir)$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) modules_install
	@rel=$(KRELEASE_SHELL); [ -n "$$rel" ] || { echo "no kernel release in $(KDIR)" >&2; exit 1; }; \
	echo "$(DEPMOD) -b $(or $(INSTALL_MOD_PATH),/) $$rel"; $(DEPMOD) -b "$(or $(INSTALL_MOD_PATH),/)" "$$rel"

# The module, for the running kernel or any KDIR (ARCH/CROSS_COMPILE for a
# board). Fails on any compiler, objtool or modpost warning.
module:
	scripts/module-build.sh "$(KDIR)" $(KMAKE_ARGS)

module-clean:
	scripts/module-build.sh --clean "$(KDIR)" $(KMAKE_ARGS)

# The module under $(DESTDIR)/lib/modules, mcuctl for the target
# (mcuctl-target) as $(DESTDIR)$(PREFIX)/bin/mcuctl (MCUCTL=no: the module only).
install: modules $(if $(filter no,$(MCUCTL)),,mcuctl-target)
	$(MAKE) modules_install INSTALL_MOD_PATH=$(or $(INSTALL_MOD_PATH),$(DESTDIR))
	$(if $(filter no,$(MCUCTL)),,install -D -m 0755 $(MCUCTL_BIN) "$(DESTDIR)$(PREFIX)/bin/mcuctl")

# DKMS's source tree: only the module's sources and dkms.conf, staged into
# $(DESTDIR)/usr/src/stm32f030f4_i2c-<version> (then `dkms install
# stm32f030f4_i2c/<version>`). `dkms add .` would copy build/ and objects.
DKMS_SRC = $(DESTDIR)/usr/src/stm32f030f4_i2c-$(VERSION)
# The driver's folders: those of the objects of Kbuild's stm32f030f4_i2c-y.
DRIVER_DIRS = $(sort $(dir $(filter %.o,$(shell sed -n '/^stm32f030f4_i2c-y[[:space:]]*:=/,/[^\\]$$/p' Kbuild))))
DKMS_FILES = dkms.conf Kbuild $(wildcard kbuild/*.mk kbuild/*.sh) \
	$(wildcard $(foreach d,$(DRIVER_DIRS),$(d)*.c $(d)*.h $(d)*.cpp $(d)*.hpp))
dkms-source:
	rm -rf "$(DKMS_SRC)"
	for f in $(DKMS_FILES); do install -D -m 0644 "$$f" "$(DKMS_SRC)/$$f" || exit 1; done

# The build directory, then kbuild's clean in the tree: a tree it cannot
# clean with (another ARCH's without ARCH=) fails with kbuild's message. With
# no KDIR given and no kernel tree on the machine there is nothing for
# kbuild to clean: the build directory alone goes.
clean:
	rm -rf $(BUILD)
	$(if $(or $(KDIR_GIVEN),$(wildcard $(KDIR)/Makefile)),$(need_kdir)$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) clean)

# The goals above and mcuctl.mk's builds are the product's: for them, as for
# plain make, no file of the harness in mk/ is read, so that a board's or a
# package's build runs none of its code. Any other goal reads them all,
# before mcuctl.mk, whose guest test takes its guests from mk/vm.mk.
PRODUCT_GOALS := all modules modules_install module module-clean install \
	dkms-source clean mcuctl mcuctl-test mcuctl-mipsel mcuctl-amd64 mcuctl-target
ifneq ($(filter-out $(PRODUCT_GOALS),$(MAKECMDGOALS)),)
include $(sort $(wildcard mk/*.mk))
endif
include tools/mcuctl/mcuctl.mk
