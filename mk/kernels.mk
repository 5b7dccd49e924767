# SPDX-License-Identifier: GPL-2.0-only
# The newer kernels' guests (vm/run.sh): Debian's 6.12 amd64 and rt-amd64
# (PREEMPT_RT), fetched into the VM cache as 6.1 is, and Linux 7.1.5 on
# x86-64 and on Malta from their kits in ../shared/kernels (VM_KIT_DIR), the
# Malta one on one CPU and on two. make vm-test, mcuctl-vm-test and
# vm-stress run them with the older guests:
#
#   vm-test-<guest>         the guest suite on one of them (GUESTS_NEW)
#   mcuctl-vm-test-new      mcuctl on 6.12 amd64 and on 7.1.5 amd64 and Malta
#   vm-stress-new           the stress on 6.12 rt-amd64 (4 CPUs, transfer
#                           faults), 7.1.5 amd64 (4 CPUs), 7.1.5 Malta (one
#                           CPU, and two CPUs without unbind/rmmod cycles)
#
# The two-CPU Malta runs (mips-7.1-smp2, both CPUs in one QEMU thread: see
# vm/README.md) have short time limits: a guest that stalls there fails
# its run with a message instead of waiting out the default.

GUESTS_NEW := amd64-6.12 rt-6.12 amd64-7.1 mips-7.1 mips-7.1-smp2

.PHONY: $(GUESTS_NEW:%=vm-test-%) mcuctl-vm-test-new vm-stress-new vm-stress-smp2

vm-test: $(GUESTS_NEW:%=vm-test-%)
$(GUESTS_NEW:%=vm-test-%): vm-test-%: vm-fetch
	$(if $(filter %-smp2,$*),VM_TIMEOUT=180 )vm/run.sh $* suite

mcuctl-vm-test: mcuctl-vm-test-new
mcuctl-vm-test-new: mcuctl-amd64 mcuctl-mipsel vm-fetch
	VM_EXTRA="$(CURDIR)/build/amd64/mcuctl $(CURDIR)/tools/mcuctl/mcuctl.sh" vm/run.sh amd64-6.12 mcuctl
	VM_EXTRA="$(CURDIR)/build/amd64/mcuctl $(CURDIR)/tools/mcuctl/mcuctl.sh" vm/run.sh amd64-7.1 mcuctl
	VM_EXTRA="$(CURDIR)/build/mipsel/mcuctl $(CURDIR)/tools/mcuctl/mcuctl.sh" vm/run.sh mips-7.1 mcuctl

vm-stress: vm-stress-new
vm-stress-new: vm-fetch
	vm/stress/run.sh rt-6.12
	vm/stress/run.sh amd64-7.1
	vm/stress/run.sh mips-7.1
	$(MAKE) --no-print-directory vm-stress-smp2
vm-stress-smp2: vm-fetch
	VM_TIMEOUT=300 STRESS_LIMIT=120 vm/stress/run.sh mips-7.1-smp2
