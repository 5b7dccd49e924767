# stm32f030f4_i2c: the kernel module (Kbuild, see Kbuild) and the host build
# of the same sources against a substitute kernel, with its tests and demo.

# The kernel build tree: KDIR as given, else the running kernel's, else (no
# headers for the running kernel: containers, CI) Debian's newest amd64
# headers, which `make module` installs when there are none.
ifeq ($(origin KDIR),undefined)
KDIR := /lib/modules/$(shell uname -r)/build
ifeq ($(wildcard $(KDIR)/Makefile),)
KDIR = $(shell scripts/debian-kdir.sh 2>/dev/null)
KDIR_SHELL := $$(scripts/debian-kdir.sh --install)
endif
endif

KMAKE_ARGS := $(if $(ARCH),ARCH=$(ARCH)) $(if $(CROSS_COMPILE),CROSS_COMPILE=$(CROSS_COMPILE))

BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps module module-clean host host-asan test test-host check demo install clean

all: module host

deps:
	scripts/install-deps.sh host module

# The module, for the running kernel or any KDIR (ARCH/CROSS_COMPILE for a
# board). Fails on any compiler, objtool or modpost warning.
module:
	scripts/module-build.sh "$(or $(KDIR_SHELL),$(KDIR))" $(KMAKE_ARGS)

module-clean:
	$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) clean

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

# Everything: the module build (also against each guest kernel's tree), the host tests (plain, under ASan and UBSan,
# bounded fuzzing, a ThreadSanitizer stress), kernel style, DKMS, the guest
# suites on amd64 and MIPS with mcuctl, the guest stress, and the suite and
# stress again on a debug kernel (KASAN, lockdep, kmemleak, hung tasks).
test: deps
	$(MAKE) module
	$(MAKE) module-kernels
	$(MAKE) test-host
	$(MAKE) fuzz stress
	$(MAKE) check
	$(MAKE) vm-test
	$(MAKE) mcuctl-vm-test
	$(MAKE) vm-stress
	$(MAKE) debug-kernel-test

# Kernel style of the driver's C (checkpatch --strict, sparse) and the DKMS
# add/build/install/remove cycle against the installed Debian headers.
check:
	scripts/install-deps.sh check
	scripts/checkpatch.sh
	scripts/sparse.sh
	scripts/dkms-test.sh

# The host session, then the same driver in a booted amd64 kernel.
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

demo: deps host
	$(BUILD)/host/tests/host_demo
	$(MAKE) vm-demo

install: module host
	$(MAKE) -C "$(KDIR)" M=$(CURDIR) $(KMAKE_ARGS) INSTALL_MOD_DIR=extra modules_install
	@if [ -x $(BUILD)/host/tools/mcuctl/mcuctl ]; then \
		install -m 0755 $(BUILD)/host/tools/mcuctl/mcuctl $(DESTDIR)/usr/local/bin/mcuctl; fi

clean:
	rm -rf $(BUILD)
	-$(MAKE) -C "$(KDIR)" M=$(CURDIR) clean >/dev/null 2>&1

# Guests in QEMU (vm/): Debian's amd64 and 4kc-malta kernels, fetched into a
# cache outside the tree, and Linux 4.9 Malta (mips49) from its kit in
# ../shared/kernels (VM_KIT_DIR), boot with the driver and the emulated MCU.
.PHONY: vm-fetch vm-test vm-test-amd64 vm-test-mips vm-test-mips49 vm-demo shell
vm-fetch:
	vm/fetch.sh
vm-test: vm-test-amd64 vm-test-mips vm-test-mips49
vm-test-amd64 vm-test-mips vm-test-mips49: vm-fetch
	vm/run.sh $(@:vm-test-%=%) suite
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
# a separate target, not part of make test.
.PHONY: vm-stress debug-kernel debug-kernel-test
vm-stress: vm-fetch
	vm/stress/run.sh amd64
	vm/stress/run.sh mips49
debug-kernel:
	vm/debug-kernel/build.sh
debug-kernel-test: vm-fetch debug-kernel
	vm/debug-kernel/test.sh
