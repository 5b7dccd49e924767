# SPDX-License-Identifier: GPL-2.0-only
# make test: everything, in this order: the module build (also against each
# guest kernel's tree), the build conventions, the board files, the host
# tests (plain, under ASan and UBSan, bounded fuzzing, a ThreadSanitizer
# stress), kernel style and DKMS, the Debian packages built and installed,
# the guest suites with mcuctl, binding at boot, the guest stress, and the
# suite and stress again on a debug kernel.

.PHONY: test

test: deps
	$(MAKE) module
	$(MAKE) module-kernels
	$(MAKE) convention-test
	$(MAKE) board-test
	$(MAKE) test-host
	$(MAKE) fuzz stress
	$(MAKE) check
	$(MAKE) deb-test
	$(MAKE) vm-test
	$(MAKE) vm-boot-test
	$(MAKE) mcuctl-vm-test
	$(MAKE) vm-stress
	$(MAKE) debug-kernel-test
