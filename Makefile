# stm32f030f4_i2c: the kernel module (Kbuild, see Kbuild) and the host build
# of the same sources against a substitute kernel, with its tests and demo.
#
# For a board's build system the usual module Makefile goals hold: `make`
# (or `make modules`) builds the module and nothing else, `make
# modules_install` installs it (INSTALL_MOD_PATH, INSTALL_MOD_DIR, DEPMOD),
# `make install` adds mcuctl for the target (DESTDIR, PREFIX), `make clean`.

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

.PHONY: all modules modules_install deps module module-clean host host-asan test test-host check \
	demo install mcuctl-target clean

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

deps:
	scripts/install-deps.sh host module

# The module, for the running kernel or any KDIR (ARCH/CROSS_COMPILE for a
# board). Fails on any compiler, objtool or modpost warning.
module:
	scripts/module-build.sh "$(KTREE)" $(KMAKE_ARGS)

module-clean:
	$(MAKE) -C "$(KTREE)" M=$(CURDIR) $(KMAKE_ARGS) clean

# `make module` against each guest kernel's tree in turn (Debian's 6.1 amd64
# and 4kc-malta headers, Linux 4.9 Malta), each warning-free, the objects
# cleaned after each; then a bad KDIR and a failing build (their message and
# exit status).
.PHONY: module-kernels
module-kernels: vm-fetch
	@set -e; here=vm; . vm/cache.sh; load_cache_env; need_mips49; \
	for t in "$$KDIR_AMD64" "$$KDIR_MIPS mips" "$$KDIR_MIPS49 mips"; do \
		set -- $$t; \
		a=$${2:+ARCH=$$2 CROSS_COMPILE=mipsel-linux-gnu-}; \
		echo "== make module KDIR=$$1 $$a"; \
		$(MAKE) --no-print-directory module KDIR="$$1" $$a; \
		$(MAKE) --no-print-directory module-clean KDIR="$$1" $$a >/dev/null; \
	done; \
	scripts/module-build-test.sh "$$KDIR_AMD64"

host:
	cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/host -j$(JOBS)

host-asan:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
	cmake --build $(BUILD)/asan -j$(JOBS)

test-host: host host-asan
	ctest --test-dir $(BUILD)/host --output-on-failure -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir $(BUILD)/asan --output-on-failure -j$(JOBS)

# Everything: the module build (also against each guest kernel's tree), the
# build conventions, the host tests (plain, under ASan and UBSan,
# bounded fuzzing, a ThreadSanitizer stress), kernel style, DKMS, the guest
# suites on amd64 and MIPS with mcuctl, the guest stress, and the suite and
# stress again on a debug kernel (KASAN, lockdep, kmemleak, hung tasks).
test: deps
	$(MAKE) module
	$(MAKE) module-kernels
	$(MAKE) convention-test
	$(MAKE) test-host
	$(MAKE) fuzz stress
	$(MAKE) check
	$(MAKE) vm-test
	$(MAKE) vm-boot-test
	$(MAKE) mcuctl-vm-test
	$(MAKE) vm-stress
	$(MAKE) debug-kernel-test

# The Makefile's goals and the command lines of kbuild, Yocto, Buildroot and
# OpenWrt, staged into scratch directories, on 4.9 Malta and amd64.
.PHONY: convention-test
convention-test:
	scripts/convention-test.sh

# Kernel style of the driver's C (checkpatch --strict, sparse) and the DKMS
# add/build/install/remove cycle against the installed Debian headers.
check:
	scripts/install-deps.sh check
	scripts/checkpatch.sh
	scripts/sparse.sh
	scripts/dkms-test.sh

# Fuzzers (libFuzzer, clang) for a bounded time each; fuzz-long for longer.
.PHONY: fuzz fuzz-long stress
fuzz:
	BUILD=$(BUILD) scripts/fuzz.sh $(or $(FUZZ_SECONDS),20)
fuzz-long:
	BUILD=$(BUILD) scripts/fuzz.sh $(or $(FUZZ_SECONDS),900)

# 16 threads on two emulated MCUs under ThreadSanitizer, the transcript
# checked afterwards; STRESS_OPS operations per thread.
stress:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j$(JOBS) --target host_stress >/dev/null
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)/tsan/tests/stress/host_stress $(or $(STRESS_OPS),400)

# The host session, then the same driver in a booted amd64 kernel.
demo: deps host
	$(BUILD)/host/tests/host_demo
	$(MAKE) vm-demo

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
.PHONY: dkms-source
dkms-source:
	rm -rf "$(DKMS_SRC)"
	for f in $(DKMS_FILES); do install -D -m 0644 "$$f" "$(DKMS_SRC)/$$f" || exit 1; done

clean:
	rm -rf $(BUILD)
	-$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) clean >/dev/null 2>&1

# Guests in QEMU (vm/): Debian's amd64 and 4kc-malta kernels, fetched into a
# cache outside the tree, and Linux 4.9 Malta (mips49) from its kit in
# ../shared/kernels (VM_KIT_DIR), boot with the driver and the emulated MCU.
.PHONY: vm-fetch vm-test vm-test-amd64 vm-test-mips vm-test-mips49 vm-demo shell
vm-fetch:
	vm/fetch.sh
vm-test: vm-test-amd64 vm-test-mips vm-test-mips49
vm-test-amd64 vm-test-mips vm-test-mips49: vm-fetch
	vm/run.sh $(@:vm-test-%=%) suite
# Binding at boot in the amd64, Malta and 4.9 Malta guests: a board file's i2c_board_info, and
# board/stm32f030f4_i2c-init.sh run by rcS with its group for the files.
.PHONY: vm-boot-test
vm-boot-test: vm-fetch
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh amd64 boot
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh mips boot
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh mips49 boot
vm-demo: vm-fetch
	vm/run.sh $(or $(VM_ARCH),amd64) demo
shell: vm-fetch
	vm/run.sh $(or $(VM_ARCH),amd64) shell

include tools/mcuctl/mcuctl.mk

# Benchmarks: the driver's work against the bus, and against i2c-dev
# (host under callgrind, amd64 guest in QEMU). Prints figures and goals.
.PHONY: bench
bench:
	scripts/bench.sh

# Guest stress on amd64 with 4 CPUs and on Linux 4.9 Malta with one
# (preemptible): 8 processes on two MCUs, signals, unbind/bind and
# rmmod/insmod cycles, transcript and kernel log checked.
# CI-sized by default; STRESS_ROUNDS=40 (etc., see vm/stress/run.sh) for more.
# The debug kernel (KASAN, lockdep, ...) and the guest suite and stress on it:
# a target of its own, also the last step of make test.
.PHONY: vm-stress debug-kernel debug-kernel-test
vm-stress: vm-fetch
	vm/stress/run.sh amd64
	vm/stress/run.sh mips49
debug-kernel:
	vm/debug-kernel/build.sh
debug-kernel-test: vm-fetch debug-kernel
	vm/debug-kernel/test.sh
