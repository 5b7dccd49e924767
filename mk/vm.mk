# SPDX-License-Identifier: GPL-2.0-only
# The QEMU guests (vm/, see vm/README.md): Debian's amd64 and 4kc-malta
# kernels, fetched into a cache outside the tree, and Linux 4.9 Malta
# (mips49) from its kit in ../shared/kernels (VM_KIT_DIR), each booted with
# the driver and the emulated MCU.
#
#   make vm-test            the guest suite in every guest (vm-test-<guest>: one)
#   make vm-boot-test       binding at boot: board file and init script
#   make vm-stress          the guest stress
#   make debug-kernel-test  suite and stress on a debug build of 6.1
#   make module-kernels     make module against every guest's kernel tree
#   make vm-demo, shell     a session or a shell in a guest (VM_ARCH)

.PHONY: vm-fetch vm-test vm-test-amd64 vm-test-mips vm-test-mips49 vm-boot-test \
	vm-stress vm-demo shell debug-kernel debug-kernel-test module-kernels

vm-fetch:
	vm/fetch.sh

vm-test: vm-test-amd64 vm-test-mips vm-test-mips49
vm-test-amd64 vm-test-mips vm-test-mips49: vm-fetch
	vm/run.sh $(@:vm-test-%=%) suite

# A board file's i2c_board_info, and board/stm32f030f4_i2c-init.sh run by rcS
# with its group for the files.
vm-boot-test: vm-fetch
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh amd64 boot
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh mips boot
	VM_EXTRA="$(CURDIR)/board/stm32f030f4_i2c-init.sh" vm/run.sh mips49 boot

# amd64 with 4 CPUs and Linux 4.9 Malta with one (preemptible): 8 processes on
# two MCUs, signals, unbind/bind and rmmod/insmod cycles, the transcript and
# the kernel log checked. CI-sized by default; STRESS_ROUNDS=40 (etc., see
# vm/stress/run.sh) for more.
vm-stress: vm-fetch
	vm/stress/run.sh amd64
	vm/stress/run.sh mips49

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
