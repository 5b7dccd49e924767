# SPDX-License-Identifier: GPL-2.0-only
# The QEMU guests (vm/run.sh, see vm/README.md), each booted with the driver
# and the emulated MCU: Debian's 6.1 amd64 and 4kc-malta (mips) and 6.12
# amd64 and rt-amd64 (PREEMPT_RT) kernels, fetched into a cache outside the
# tree, and Linux 4.9 Malta (mips49) and 7.1.5 on x86-64 and Malta from their
# kits in ../shared/kernels (VM_KIT_DIR), the Malta one on one CPU and on two
# (mips-7.1-smp2).
#
#   make vm-test              the guest suite in every guest (vm-test-<guest>: one)
#   make vm-boot-test         binding at boot: board file and init script
#   make vm-stress            the guest stress (vm-stress-<guest>: one)
#   make mcuctl-vm-test       mcuctl in the guests (tools/mcuctl/mcuctl.mk)
#   make debug-kernel-test    suite and stress on a debug build of 6.1
#   make module-kernels       make module against every guest's kernel tree
#   make vm-demo, shell       a session or a shell in a guest (VM_ARCH)

VM_GUESTS := amd64 mips mips49 amd64-6.12 rt-6.12 amd64-7.1 mips-7.1 mips-7.1-smp2
VM_MCUCTL_GUESTS := amd64 mips mips49 amd64-6.12 amd64-7.1 mips-7.1
# 4 CPUs on amd64 (rt-6.12 with transfer faults), one preemptible CPU on
# Malta, two on mips-7.1-smp2 without unbind/rmmod cycles: vm/stress/run.sh
# sizes each.
VM_STRESS_GUESTS := amd64 mips49 rt-6.12 amd64-7.1 mips-7.1 mips-7.1-smp2

# The two-CPU Malta runs (both CPUs in one QEMU thread: see vm/README.md)
# have short time limits: a guest that stalls there fails its run with a
# message instead of waiting out the default.
vm_suite_env_mips-7.1-smp2 := VM_TIMEOUT=180
vm_stress_env_mips-7.1-smp2 := VM_TIMEOUT=300 STRESS_LIMIT=120

.PHONY: vm-fetch vm-test $(VM_GUESTS:%=vm-test-%) vm-boot-test vm-stress \
	$(VM_STRESS_GUESTS:%=vm-stress-%) vm-demo shell debug-kernel \
	debug-kernel-test module-kernels

vm-fetch:
	vm/fetch.sh

vm-test: $(VM_GUESTS:%=vm-test-%)
$(VM_GUESTS:%=vm-test-%): vm-test-%: vm-fetch
	$(vm_suite_env_$*) vm/run.sh $* suite

# A board file's i2c_board_info, and board/stm32f030f4_i2c-init.sh run by rcS
# with its group for the files.
vm-boot-test: vm-fetch
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh amd64 boot
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh mips boot
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh mips49 boot

# 8 processes on two MCUs, signals, unbind/bind and rmmod/insmod cycles, the
# transcript and the kernel log checked. CI-sized by default;
# STRESS_ROUNDS=40 (etc., see vm/stress/run.sh) for more.
vm-stress: $(VM_STRESS_GUESTS:%=vm-stress-%)
$(VM_STRESS_GUESTS:%=vm-stress-%): vm-stress-%: vm-fetch
	$(vm_stress_env_$*) vm/stress/run.sh $*

# The 6.1 debug kernel (KASAN, lockdep, kmemleak, hung tasks), built into the
# cache, then the guest suite and stress on it. Lockdep does not track
# semaphores, so the driver's lock is not among what it checks; a lock left
# held shows as a hung task or a stalled stress.
debug-kernel:
	vm/debug-kernel/build.sh
debug-kernel-test: vm-fetch debug-kernel
	vm/debug-kernel/test.sh

vm-demo: vm-fetch
	vm/run.sh $(or $(VM_ARCH),amd64) demo
shell: vm-fetch
	vm/run.sh $(or $(VM_ARCH),amd64) shell

# `make module` against each guest kernel's tree in turn (Debian's 6.1 amd64
# and 4kc-malta, Debian's 6.12 amd64 and rt-amd64, Linux 4.9 Malta, 7.1.5
# amd64 and Malta), each warning-free, with .BTF and addr2line checked where
# the kernel has them; then the C++ compiler's naming, a bad KDIR and a
# failing build (their message and exit status).
module-kernels: vm-fetch
	scripts/module-kernels.sh
