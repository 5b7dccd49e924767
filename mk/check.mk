# SPDX-License-Identifier: GPL-2.0-only
# Style and conventions.
#
#   make check             kernel style of the driver's C (checkpatch --strict,
#                          sparse) and the DKMS add/build/install/remove cycle
#                          against the installed Debian headers
#   make convention-test   the Makefile's goals and the command lines of kbuild,
#                          Yocto, Buildroot and OpenWrt, staged into scratch
#                          directories, on 4.9 Malta and amd64

.PHONY: check convention-test

check:
	scripts/install-deps.sh check
	scripts/checkpatch.sh
	scripts/sparse.sh
	scripts/dkms-test.sh

convention-test:
	scripts/convention-test.sh
