# Debian packages from debian/ (dpkg-buildpackage, debhelper):
#   make deb       stm32f030f4-i2c-dkms (all) and mcuctl for the build
#                  machine's architecture and, cross-built, for mipsel, into
#                  $(BUILD)/deb; lintian must report no error or warning
#   make deb-test  installs and removes them on this machine (root)
# The version is VERSION's; debian/changelog must say the same.
BUILD ?= build
DEB_DIR := $(BUILD)/deb
DEB_VERSION := $(shell cat VERSION 2>/dev/null)
DEB_CROSS_ARCHES ?= mipsel
DEB_NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)

.PHONY: deb deb-deps deb-test $(addprefix deb-,$(DEB_NATIVE_ARCH) $(DEB_CROSS_ARCHES))

deb: deb-$(DEB_NATIVE_ARCH) $(addprefix deb-,$(DEB_CROSS_ARCHES))
	lintian --fail-on error,warning --display-info \
		$(foreach a,$(DEB_NATIVE_ARCH) $(DEB_CROSS_ARCHES),$(DEB_DIR)/$(a)/*.changes)
	@cd $(DEB_DIR) && ls -l *.deb

deb-deps:
	scripts/install-deps.sh deb

# Each architecture builds in a copy of the tree of its own, with only the
# files git knows (so no build output): dpkg-buildpackage writes the
# packages beside the source directory. The native build makes both
# packages, a cross build (--host-arch) only mcuctl.
$(addprefix deb-,$(DEB_NATIVE_ARCH) $(DEB_CROSS_ARCHES)): deb-%: deb-deps
	@v=$$(dpkg-parsechangelog -S Version | sed 's/-[^-]*$$//'); \
	[ "$$v" = "$(DEB_VERSION)" ] || { echo "debian/changelog says $$v, VERSION says $(DEB_VERSION)" >&2; exit 1; }
	rm -rf $(DEB_DIR)/$* && mkdir -p $(DEB_DIR)/$*/src
	git ls-files -z --cached --others --exclude-standard | \
		xargs -0 sh -c 'for f; do [ -f "$$f" ] && printf "%s\0" "$$f"; done' sh | \
		tar --null -T - -cf - | tar -xf - -C $(DEB_DIR)/$*/src
	cd $(DEB_DIR)/$*/src && dpkg-buildpackage -us -uc \
		$(if $(filter $*,$(DEB_NATIVE_ARCH)),-b,-B --host-arch $*) >../build.log 2>&1 || \
		{ tail -n 40 ../build.log >&2; exit 1; }
	rm -f $(DEB_DIR)/*_$*.deb $(if $(filter $*,$(DEB_NATIVE_ARCH)),$(DEB_DIR)/*_all.deb)
	cp $(DEB_DIR)/$*/*.deb $(DEB_DIR)/

deb-test: deb
	DEB_DIR=$(DEB_DIR) DEB_VERSION=$(DEB_VERSION) scripts/deb-test.sh
