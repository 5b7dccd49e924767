# SPDX-License-Identifier: GPL-2.0-only
# The QEMU guests of vm/guests (vm/run.sh, see vm/README.md), each booted
# with the driver and the emulated MCU; their kernels are fetched into a
# cache outside the tree (vm/fetch.sh).
#
#   make vm-test              the guest suite in every guest (vm-test-<guest>: one)
#   make vm-boot-test         binding at boot: board file and init script
#   make vm-stress            the guest stress (vm-stress-<guest>: one)
#   make mcuctl-vm-test       mcuctl in the guests (tools/mcuctl/mcuctl.mk)
#   make debug-kernel-test    suite and stress on a debug build of 6.1
#   make module-kernels       the module, plain and W=1, against every guest's kernel tree
#   make vm-demo, shell       a session or a shell in a guest (VM_GUEST)
#   make vm-fetch             vm/fetch.sh, when vm/kernels, vm/fetch.sh or a
#                             kit changed since its last run in this cache
#                             (the guests' goals run it first: once in a
#                             make test); make -B vm-fetch: again
#   make vm-cache             vm/fetch.sh only when the cache lacks a guest's
#                             kernel (what check and convention-test need)
#   make debug-kernel         the debug build alone (vm/debug-kernel/build.sh)

# the guests that run each (vm/guests' "runs")
vm_guests = $(shell vm/guests.sh list $(1))
VM_GUESTS := $(call vm_guests,suite)
VM_BOOT_GUESTS := $(call vm_guests,boot)
VM_STRESS_GUESTS := $(call vm_guests,stress)
VM_MCUCTL_GUESTS := $(call vm_guests,mcuctl)

.PHONY: vm-fetch vm-cache vm-test $(VM_GUESTS:%=vm-test-%) vm-boot-test \
	$(VM_BOOT_GUESTS:%=vm-boot-test-%) vm-stress $(VM_STRESS_GUESTS:%=vm-stress-%) \
	vm-demo shell debug-kernel debug-kernel-test module-kernels

# The cache (vm/cache.sh) and its stamp of the last fetch; the kits as
# vm/fetch.sh finds them
VM_CACHE_DIR := $(shell . vm/cache.sh && echo "$$CACHE")
VM_FETCHED := $(VM_CACHE_DIR)/fetched
VM_KITS := $(wildcard $(or $(VM_KIT_DIR),$(abspath ../shared/kernels))/*.tar.xz)
vm-fetch: $(VM_FETCHED)
$(VM_FETCHED): vm/kernels vm/fetch.sh $(VM_KITS)
	vm/fetch.sh
	touch "$@"
# the cache as it is, fetched only when it lacks something of vm/kernels
vm-cache:
	@vm/guests.sh cache >/dev/null 2>&1 || vm/fetch.sh

vm-test: $(VM_GUESTS:%=vm-test-%)
$(VM_GUESTS:%=vm-test-%): vm-test-%: vm-fetch
	vm/run.sh $* suite

# A board file's i2c_board_info, and board/stm32f030f4_i2c-init.sh run by rcS
# with its group for the files.
vm-boot-test: $(VM_BOOT_GUESTS:%=vm-boot-test-%)
$(VM_BOOT_GUESTS:%=vm-boot-test-%): vm-boot-test-%: vm-fetch
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh $* boot

# 8 processes on two MCUs, signals, unbind/bind and rmmod/insmod cycles, the
# transcript and the kernel log checked. CI-sized by default;
# STRESS_ROUNDS=40 (etc., see vm/stress/run.sh) for more.
vm-stress: $(VM_STRESS_GUESTS:%=vm-stress-%)
$(VM_STRESS_GUESTS:%=vm-stress-%): vm-stress-%: vm-fetch
	vm/stress/run.sh $*

# The 6.1 debug kernel (KASAN, lockdep, kmemleak, hung tasks), built into the
# cache, then the guest suite and stress on it (what lockdep does not see:
# the amd64 guest's notes in vm/guests).
debug-kernel:
	vm/debug-kernel/build.sh
debug-kernel-test: vm-fetch debug-kernel
	vm/debug-kernel/test.sh

vm-demo: vm-fetch
	vm/run.sh $(or $(VM_GUEST),amd64) demo
shell: vm-fetch
	vm/run.sh $(or $(VM_GUEST),amd64) shell

# The module against each guest kernel's tree in turn, each warning-free,
# with .BTF and addr2line checked where the kernel has them; then the C++
# compiler's naming, a bad KDIR and a failing build (their message and exit
# status).
module-kernels: vm-fetch
	scripts/module-kernels.sh
