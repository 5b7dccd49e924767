# SPDX-License-Identifier: GPL-2.0-only
# Style and conventions.
#
#   make check             kernel style of the driver's C (checkpatch --strict,
#                          sparse), the table of guests (vm/guests) against
#                          itself and README.md, and the harness's checks'
#                          own tests (scripts/harness-test.sh, vm/guests-test.sh:
#                          wrong tables and versions must fail;
#                          scripts/host-footprint-test.sh); as any user, it
#                          installs and changes nothing (the DKMS cycle and
#                          dkms.conf's guard are make deb-test's, in a chroot)
#   make convention-test   the Makefile's goals and the command lines of kbuild,
#                          Yocto, Buildroot and OpenWrt, staged into scratch
#                          directories, on 4.9 Malta and amd64; the product's
#                          goals reading and running nothing of the harness

.PHONY: check convention-test

check:
	vm/guests.sh check README.md
	scripts/harness-test.sh
	vm/guests-test.sh
	scripts/host-footprint-test.sh
	scripts/install-deps.sh check
	scripts/checkpatch.sh
	scripts/sparse.sh "$(KDIR)" $(KMAKE_ARGS)

# vm-cache (mk/vm.mk): it reads the VM cache's kernels, fetched only when
# there is no cache yet.
convention-test: vm-cache
	scripts/product-goals-test.sh
	scripts/convention-test.sh
