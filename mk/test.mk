# SPDX-License-Identifier: GPL-2.0-only
# make test: everything, in this order: the module build (also against each
# guest kernel's tree), the build conventions, the board files, the host
# tests (plain, under ASan and UBSan, bounded fuzzing, a ThreadSanitizer
# stress), kernel style, the Debian packages built, then DKMS by hand and the
# packages installed in a chroot of this machine's release,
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

# What an empty cache spends most of its time on outside the tests, built
# from the first step on in the background at the lowest priority with the
# CPU time and disk the steps leave idle (the guests' and BitBake's steps
# much of theirs), in the order the steps need it: deb-test's chroots, the
# booted system's image, the debug kernel (its build was six of
# debug-kernel-test's twelve minutes on two cores), the releases' chroots
# (distro-test). Each is built one at a time (a lock), so its step
# waits for it and then finds it current, and a failure there is met again
# by its step; the background's lines go to $(BUILD)/ahead.log. It is a
# session of its own (to be stopped as one), and so, where the scheduler
# groups by session (autogroup), a group of its own, given the lowest
# priority too: else it would have half the CPUs.
# STEP:GOAL, for the steps in TEST_STEPS
TEST_AHEAD := deb-test:deb-test-root \
	booted-debian-test:booted-debian-image debug-kernel-test:debug-kernel \
	distro-test:distro-roots

test:
	@fp=$$(mktemp "$${TMPDIR:-/tmp}/host-footprint.XXXXXX") && \
	scripts/host-footprint.sh snapshot "$$fp" || exit; \
	times=; rc=0; bg=; ahead=; \
	for a in $(TEST_AHEAD); do \
		case " $(TEST_STEPS) " in *" $${a%%:*} "*) ahead="$$ahead $${a#*:}";; esac; \
	done; \
	if [ -n "$$ahead" ]; then \
		mkdir -p $(BUILD); \
		setsid sh -c 'echo 19 >/proc/self/autogroup 2>/dev/null; \
			exec nice -n 19 ionice -c 3 sh -c "for g; do $(MAKE) \"\$$g\"; done" sh "$$@"' \
			sh $$ahead >$(BUILD)/ahead.log 2>&1 & bg=$$!; \
		trap 'kill -- -$$bg 2>/dev/null' EXIT; trap 'exit 130' INT; trap 'exit 143' TERM; \
	fi; \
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
