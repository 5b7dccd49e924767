# SPDX-License-Identifier: GPL-2.0-only
# Debian packages from debian/ (dpkg-buildpackage, debhelper):
#   make deb       stm32f030f4-i2c-dkms (all) and mcuctl for the build
#                  machine's architecture and, cross-built, for mipsel, into
#                  $(BUILD)/deb; lintian must report no error or warning
#   make deb-test  installs and removes them on this machine (root)
# The version is VERSION's; debian/changelog must say the same.
BUILD ?= build
DEBS_DIR := $(BUILD)/deb
DEBS_VERSION := $(shell cat VERSION 2>/dev/null)
DEBS_CROSS_ARCHES ?= mipsel
DEBS_NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)

DEBS_ARCHES := $(DEBS_NATIVE_ARCH) $(DEBS_CROSS_ARCHES)

.PHONY: deb deb-deps deb-test $(addprefix deb-,$(DEBS_ARCHES))

# The architectures build side by side: each is mostly one long compile
# (under make -jN already, in the jobs that gives).
deb: deb-deps
	+$(MAKE) --no-print-directory \
		$(if $(filter -j% --jobserver%,$(MAKEFLAGS)),,-j$(words $(DEBS_ARCHES))) \
		$(addprefix deb-,$(DEBS_ARCHES))
	lintian --fail-on error,warning --display-info \
		$(foreach a,$(DEBS_ARCHES),$(DEBS_DIR)/$(a)/*.changes)
	@cd $(DEBS_DIR) && ls -l *.deb

deb-deps:
	scripts/install-deps.sh deb

# Each architecture builds in a copy of the tree of its own, with only the
# files git knows (so no build output): dpkg-buildpackage writes the
# packages beside the source directory. The native build makes both
# packages, a cross build (--host-arch) only mcuctl.
$(addprefix deb-,$(DEBS_ARCHES)): deb-%:
	@v=$$(dpkg-parsechangelog -S Version | sed 's/-[^-]*$$//'); \
	[ "$$v" = "$(DEBS_VERSION)" ] || { echo "debian/changelog says $$v, VERSION says $(DEBS_VERSION)" >&2; exit 1; }
	@git rev-parse --is-inside-work-tree >/dev/null 2>&1 || \
		{ echo "make deb copies the files git knows: run it in a git checkout" >&2; exit 1; }
	rm -rf $(DEBS_DIR)/$* && mkdir -p $(DEBS_DIR)/$*/src
	git ls-files -z --cached --others --exclude-standard | \
		xargs -0 sh -c 'for f; do [ -f "$$f" ] && printf "%s\0" "$$f"; done' sh | \
		tar --null -T - -cf - | tar -xf - -C $(DEBS_DIR)/$*/src
	cd $(DEBS_DIR)/$*/src && dpkg-buildpackage -us -uc \
		$(if $(filter $*,$(DEBS_NATIVE_ARCH)),-b,-B --host-arch $*) >../build.log 2>&1 || \
		{ tail -n 40 ../build.log >&2; exit 1; }
	rm -f $(DEBS_DIR)/*_$*.deb $(if $(filter $*,$(DEBS_NATIVE_ARCH)),$(DEBS_DIR)/*_all.deb)
	cp $(DEBS_DIR)/$*/*.deb $(DEBS_DIR)/

deb-test: deb
	DEB_DIR=$(DEBS_DIR) DEB_VERSION=$(DEBS_VERSION) scripts/deb-test.sh
