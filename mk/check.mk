# SPDX-License-Identifier: GPL-2.0-only
# Style and conventions.
#
#   make check             kernel style of the driver's C (checkpatch --strict,
#                          sparse), the DKMS add/build/install/remove cycle
#                          against the installed Debian headers and the
#                          cache's 6.12 ones, dkms.conf's guard for kernels
#                          without I2C under dkms autoinstall, the table of
#                          guests (vm/guests) against itself and README.md,
#                          and those checks' own tests (scripts/harness-test.sh,
#                          vm/guests-test.sh: wrong tables and versions must fail)
#   make convention-test   the Makefile's goals and the command lines of kbuild,
#                          Yocto, Buildroot and OpenWrt, staged into scratch
#                          directories, on 4.9 Malta and amd64; the product's
#                          goals reading and running nothing of the harness

.PHONY: check convention-test

# vm-cache (mk/vm.mk): both goals read the VM cache's kernels (dkms-test.sh,
# convention-test.sh), fetched only when there is no cache yet.
check: vm-cache
	vm/guests.sh check README.md
	scripts/harness-test.sh
	vm/guests-test.sh
	scripts/install-deps.sh check
	scripts/checkpatch.sh
	scripts/sparse.sh "$(KDIR)" $(KMAKE_ARGS)
	scripts/dkms-test.sh
	scripts/dkms-conf-test.sh

convention-test: vm-cache
	scripts/product-goals-test.sh
	scripts/convention-test.sh
