# SPDX-License-Identifier: GPL-2.0-only
# Debian packages from debian/ (dpkg-buildpackage, debhelper):
#   make deb       the source package, then from it stm32f030f4-i2c-dkms
#                  (all) and mcuctl for the build machine's architecture and,
#                  cross-built, for mipsel where the release still has mipsel
#                  (Debian 12: scripts/deb-cross-arches.sh), into
#                  $(BUILD)/deb; lintian --pedantic must report nothing that
#                  debian/ does not override, but DEBS_LINTIAN_PASS
#   make deb-test  the DKMS cycle by hand, then the packages installed and
#                  removed, in the release matrix's chroot of this machine's
#                  release (the packages' own), and dkms.conf's guard in its
#                  Debian 12 chroot, not on this machine (scripts/deb-test.sh)
# The version is VERSION's; debian/changelog must say the same.
BUILD ?= build
DEBS_DIR := $(BUILD)/deb
DEBS_VERSION := $(shell cat VERSION 2>/dev/null)
DEBS_SOURCE := $(shell dpkg-parsechangelog -S Source 2>/dev/null)
DEBS_CROSS_WANTED ?= mipsel
DEBS_NATIVE_ARCH := $(shell dpkg --print-architecture 2>/dev/null)
# Evaluated where used: the dependency step may have fetched apt's lists.
DEBS_CROSS_ARCHES = $(shell scripts/deb-cross-arches.sh -i $(DEBS_CROSS_WANTED))
DEBS_ARCHES = $(DEBS_NATIVE_ARCH) $(DEBS_CROSS_ARCHES)
DEBS_ORIG := $(DEBS_DIR)/src/$(DEBS_SOURCE)_$(DEBS_VERSION).orig.tar.xz

.PHONY: deb deb-deps deb-src deb-test deb-test-root $(addprefix deb-,$(DEBS_NATIVE_ARCH) $(DEBS_CROSS_WANTED))

# Lintian's hints that make deb lets through, as a grep -E pattern: Debian
# 12's lintian calls the overrides of hints only newer ones give unused;
# testing's calls the Priority and Rules-Requires-Root fields redundant,
# which Debian 12's lintian and dpkg-buildpackage need (a missing Priority is
# a warning there; without Rules-Requires-Root it builds as root), and an
# override would name a tag Debian 12's lintian does not know (an error).
DEBS_LINTIAN_PASS := unused-override|redundant-priority-optional-field|redundant-rules-requires-root-no-field

# The architectures build side by side: each is mostly one long compile
# (under make -jN already, in the jobs that gives).
deb: deb-deps
	@scripts/deb-cross-arches.sh -v -i $(DEBS_CROSS_WANTED) >/dev/null
	+$(MAKE) --no-print-directory deb-src
	+$(MAKE) --no-print-directory \
		$(if $(filter -j% --jobserver%,$(MAKEFLAGS)),,-j$(words $(DEBS_ARCHES))) \
		$(addprefix deb-,$(DEBS_ARCHES))
	lintian --pedantic --display-info --fail-on none \
		$(DEBS_DIR)/src/*_source.changes $(foreach a,$(DEBS_ARCHES),$(DEBS_DIR)/$(a)/*.changes) \
		>$(DEBS_DIR)/lintian.log 2>&1 || { cat $(DEBS_DIR)/lintian.log >&2; exit 1; }
	@! grep '^[EWIPX]: ' $(DEBS_DIR)/lintian.log | grep -Ev ': ($(DEBS_LINTIAN_PASS)) ' || \
		{ echo "make deb: lintian reports the above ($(DEBS_DIR)/lintian.log)" >&2; exit 1; }
	@cd $(DEBS_DIR) && ls -l *.deb

deb-deps:
	scripts/install-deps.sh deb

# The source package: the upstream tarball holds the files git knows (no
# build output) but debian/, under <source>-<version>/, with a fixed order,
# owner and time, so that the same tree gives the same tarball.
deb-src:
	@v=$$(dpkg-parsechangelog -S Version | sed 's/-[^-]*$$//'); \
	[ "$$v" = "$(DEBS_VERSION)" ] || { echo "debian/changelog says $$v, VERSION says $(DEBS_VERSION)" >&2; exit 1; }
	@git rev-parse --is-inside-work-tree >/dev/null 2>&1 || \
		{ echo "make deb packs the files git knows: run it in a git checkout" >&2; exit 1; }
	rm -rf $(DEBS_DIR)/src && mkdir -p $(DEBS_DIR)/src
	git ls-files -z --cached --others --exclude-standard | \
		xargs -0 sh -c 'for f; do [ -f "$$f" ] && printf "%s\0" "$$f"; done' sh | \
		tar --null -T - -cf - | tar -xf - -C $(DEBS_DIR)/src --one-top-level=$(DEBS_SOURCE)-$(DEBS_VERSION)
	tar -C $(DEBS_DIR)/src --exclude=./$(DEBS_SOURCE)-$(DEBS_VERSION)/debian \
		--sort=name --owner=0 --group=0 --numeric-owner \
		--mtime="$$(dpkg-parsechangelog -S Date)" -cJf $(DEBS_ORIG) ./$(DEBS_SOURCE)-$(DEBS_VERSION)
	cd $(DEBS_DIR)/src/$(DEBS_SOURCE)-$(DEBS_VERSION) && dpkg-buildpackage -S -us -uc -d >../build.log 2>&1 || \
		{ tail -n 40 ../build.log >&2; exit 1; }

# Each architecture builds from the source package, unpacked into a
# directory of its own: dpkg-buildpackage writes the packages beside it. The
# native build makes both binary packages, a cross build (--host-arch) only
# mcuctl, without its tests, and with the target's compilers named (else
# dpkg-architecture warns that the build machine's gcc does not match).
$(addprefix deb-,$(DEBS_NATIVE_ARCH) $(DEBS_CROSS_WANTED)): deb-%:
	rm -rf $(DEBS_DIR)/$* && mkdir -p $(DEBS_DIR)/$*
	cd $(DEBS_DIR)/$* && dpkg-source -q -x ../src/*.dsc src
	+$(if $(filter $*,$(DEBS_NATIVE_ARCH)),,t=$$(dpkg-architecture -a$* -qDEB_HOST_GNU_TYPE 2>/dev/null) && \
		export CC=$$t-gcc CXX=$$t-g++ DEB_BUILD_OPTIONS="nocheck $$DEB_BUILD_OPTIONS" \
			DEB_BUILD_PROFILES="cross nocheck" &&) \
	cd $(DEBS_DIR)/$*/src && dpkg-buildpackage -us -uc \
		$(if $(filter $*,$(DEBS_NATIVE_ARCH)),-b,-B --host-arch $*) >../build.log 2>&1 || \
		{ tail -n 40 ../build.log >&2; exit 1; }
	! grep -n 'warning' $(DEBS_DIR)/$*/build.log || \
		{ echo "make deb: dpkg-buildpackage for $* warns (above; $(DEBS_DIR)/$*/build.log)" >&2; exit 1; }
	rm -f $(DEBS_DIR)/*_$*.deb $(if $(filter $*,$(DEBS_NATIVE_ARCH)),$(DEBS_DIR)/*_all.deb)
	cp $(DEBS_DIR)/$*/*.deb $(DEBS_DIR)/

# the release matrix's chroots deb-test installs the packages in, built only
# (make test builds them in the background ahead of it)
deb-test-root:
	BUILD=$(BUILD) scripts/deb-test.sh --roots
deb-test: deb
	DEB_DIR=$(DEBS_DIR) DEB_VERSION=$(DEBS_VERSION) \
		DEB_CROSS_ARCHES="$(DEBS_CROSS_ARCHES)" scripts/deb-test.sh
