# SPDX-License-Identifier: GPL-2.0-only
# Style and conventions.
#
#   make check             kernel style of the driver's C (checkpatch --strict,
#                          sparse), the DKMS add/build/install/remove cycle
#                          against the installed Debian headers and the
#                          cache's 6.12 ones, dkms.conf's guard for kernels
#                          without I2C under dkms autoinstall, and the table
#                          of guests (vm/guests) against itself and README.md
#   make convention-test   the Makefile's goals and the command lines of kbuild,
#                          Yocto, Buildroot and OpenWrt, staged into scratch
#                          directories, on 4.9 Malta and amd64; the product's
#                          goals reading and running nothing of the harness

.PHONY: check convention-test
# Both read the VM cache's kernels (dkms-test, convention-test), fetched
# only when there is no cache yet: vm-cache (mk/vm.mk).

check: vm-cache
	vm/guests.sh check README.md
	scripts/install-deps.sh check
	scripts/checkpatch.sh
	scripts/sparse.sh
	scripts/dkms-test.sh
	scripts/dkms-conf-test.sh

convention-test: vm-cache
	scripts/product-goals-test.sh
	scripts/convention-test.sh
