# SPDX-License-Identifier: GPL-2.0-only
# The release matrix (scripts/distro-test.sh): in a debootstrap chroot of
# Debian 13 (trixie) and of testing (forky), each cached in the VM cache, what
# a new user runs from a clone: scripts/install-deps.sh, make demo whole
# (its guest's module built with Debian 12's compiler, scripts/toolchain.sh),
# make module-kernels, the mipsel guest's suite, make test-host, make module
# against the release's headers with its compiler (.BTF, addr2line), make
# deb and deb-test (the DKMS cycle by hand, then the packages); then the
# release's own kernel booted with the module built there, the guest suite
# and mcuctl's guest test.
# make distro-full runs the README's two commands, make demo and make test,
# whole in each release instead (long: make test's every step). Needs root.
#
#   make distro-test                       both releases, side by side
#   make distro-test DISTRO_RELEASES=forky one
#   make distro-full                       make demo and make test in each
#   make distro-full DISTRO_GOALS='board-test check'   those goals, each alone

DISTRO_RELEASES ?= trixie forky

.PHONY: distro-test distro-full distro-roots

# distro-roots: the releases' cached chroots only (make test builds them in
# the background ahead of their steps), e.g. DISTRO_RELEASES=bookworm
distro-roots:
	BUILD=$(BUILD) scripts/distro-test.sh --roots $(DISTRO_RELEASES)

# vm-cache (mk/vm.mk): the releases see the VM cache's kernels (their
# guests' builds read them), fetched first where it lacks one
distro-test distro-full: vm-cache
distro-test:
	BUILD=$(BUILD) scripts/distro-test.sh $(DISTRO_RELEASES)
distro-full:
	BUILD=$(BUILD) DISTRO_FULL=1 scripts/distro-test.sh $(DISTRO_RELEASES)
