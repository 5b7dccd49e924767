# SPDX-License-Identifier: GPL-2.0-only
# make test: everything, in this order: the module build (also against each
# guest kernel's tree), the build conventions, the board files, the host
# tests (plain, under ASan and UBSan, bounded fuzzing, a ThreadSanitizer
# stress), kernel style, the Debian packages built, then DKMS by hand and the
# packages installed in Debian 12's chroot,
# the guest suites with mcuctl, binding at boot, the packages on a booted
# Debian 12 system (installed by apt, set up at boot), the guest stress, the
# suite and stress again on a debug kernel, and the release matrix (Debian
# 13 and testing). It stops at the first step that fails; at the end, or
# there, a table of each step's wall time. The project's packages, DKMS
# builds and group are installed only in chroots and guests: what this
# machine holds of the project (scripts/host-footprint.sh) is noted before
# the first step and must be the same after the last, or where it stopped.

.PHONY: test

TEST_STEPS := module module-kernels convention-test board-test test-host \
	fuzz stress check deb-test vm-test vm-boot-test mcuctl-vm-test \
	booted-debian-test vm-stress debug-kernel-test distro-test

# The debug kernel, built from the first step on in the background at the
# lowest priority, with the CPU time the steps leave idle (the guests'
# steps much of theirs): from an empty cache its build was six minutes of
# debug-kernel-test's twelve on two cores. Its step waits for it (one build
# at a time) and then builds what is left, so a failure here is met there;
# the background's lines go to $(BUILD)/debug-kernel.log.
test:
	@fp=$$(mktemp "$${TMPDIR:-/tmp}/host-footprint.XXXXXX") && \
	scripts/host-footprint.sh snapshot "$$fp" || exit; \
	times=; rc=0; bg=; \
	case " $(TEST_STEPS) " in *" debug-kernel-test "*) \
		mkdir -p $(BUILD); \
		setsid nice -n 19 $(MAKE) debug-kernel >$(BUILD)/debug-kernel.log 2>&1 & bg=$$!; \
		trap 'kill -- -$$bg 2>/dev/null' EXIT; trap 'exit 130' INT; trap 'exit 143' TERM;; \
	esac; \
	for s in deps $(TEST_STEPS); do \
		t0=$$(date +%s); \
		$(MAKE) $$s || rc=$$?; \
		t=$$(($$(date +%s) - t0)); \
		times="$$times $$s:$$t:$$rc"; \
		[ "$$rc" = 0 ] || break; \
	done; \
	[ -z "$$bg" ] || { kill -- -$$bg 2>/dev/null; wait $$bg; trap - EXIT; }; \
	t0=$$(date +%s) r=0; \
	scripts/host-footprint.sh compare "$$fp" || r=$$?; \
	rm -f "$$fp"; \
	times="$$times host-footprint:$$(($$(date +%s) - t0)):$$r"; \
	[ "$$r" = 0 ] || rc=1; \
	echo "== make test: wall time of each step"; \
	total=0; \
	for e in $$times; do \
		s=$${e%%:*} t=$${e#*:}; r=$${t#*:} t=$${t%%:*}; total=$$((total + t)); \
		printf '%-20s %4d m %02d s%s\n' "$$s" $$((t / 60)) $$((t % 60)) \
			"$$([ "$$r" = 0 ] || echo '   FAILED')"; \
	done; \
	printf '%-20s %4d m %02d s\n' total $$((total / 60)) $$((total % 60)); \
	exit $$rc
