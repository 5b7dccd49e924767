# SPDX-License-Identifier: GPL-2.0-only
# The packages of `make deb` on a booted Debian 12 amd64 system
# (scripts/booted-debian-test.sh): the system image made with debootstrap and
# cached in the VM cache, the packages installed by apt in the booted
# system, the MCUs declared at boot from the config, two boots, a refused
# config, a second kernel installed later (DKMS builds the modules for it)
# and booted, apt-get purge. Needs root.
#
#   make booted-debian-test          what make test runs
#   make booted-debian-test-mips     the same on Debian 12 mipsel under
#                                    QEMU's Malta (TCG: too slow for make
#                                    test). Unfinished: no run has reached
#                                    the checks yet; the image's second
#                                    stage in the guest takes over 17
#                                    minutes (vm/README.md)

.PHONY: booted-debian-test booted-debian-test-mips booted-debian-image

# the cached image only (make test builds it in the background ahead of its step)
booted-debian-image:
	scripts/booted-debian-test.sh --image

booted-debian-test: deb
	BUILD=$(BUILD) DEB_DIR=$(DEBS_DIR) scripts/booted-debian-test.sh

booted-debian-test-mips: deb
	BOOTED_ARCH=mipsel BUILD=$(BUILD) DEB_DIR=$(DEBS_DIR) scripts/booted-debian-test.sh
