# SPDX-License-Identifier: GPL-2.0-only
# The driver's sources built on the host against the substitute kernel
# (host/), with the emulated MCU (emu/): tests, fuzzing, stress and demo.
#
#   make deps        what the host build and the module build need (apt-get)
#   make host        CMake build into $(BUILD)/host; host-asan into $(BUILD)/asan
#   make test-host   the host tests, plain and under ASan/UBSan
#   make fuzz        libFuzzer for FUZZ_SECONDS (20) each; fuzz-long for 900
#   make stress      16 threads on two emulated MCUs under ThreadSanitizer
#   make demo        the host session, then the same driver in a booted kernel
#   make bench       the driver's work against the bus, and against i2c-dev
#                    (host under callgrind, guests in QEMU): figures and the
#                    goals' verdicts (scripts/bench.sh)

.PHONY: deps host host-asan test-host fuzz fuzz-long stress demo bench

JOBS ?= $(shell nproc)

deps:
	scripts/install-deps.sh host module

host:
	cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/host -j$(JOBS)

host-asan:
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
	cmake --build $(BUILD)/asan -j$(JOBS)

test-host: host host-asan
	ctest --test-dir $(BUILD)/host --output-on-failure -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir $(BUILD)/asan --output-on-failure -j$(JOBS)

fuzz:
	BUILD=$(BUILD) scripts/fuzz.sh $(or $(FUZZ_SECONDS),20)
fuzz-long:
	BUILD=$(BUILD) scripts/fuzz.sh $(or $(FUZZ_SECONDS),900)

# The transcript is checked afterwards; STRESS_OPS operations per thread.
stress:
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread >/dev/null
	cmake --build $(BUILD)/tsan -j$(JOBS) --target host_stress >/dev/null
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)/tsan/tests/stress/host_stress $(or $(STRESS_OPS),400)

demo: deps host
	$(BUILD)/host/tests/host_demo
	$(MAKE) vm-demo

bench:
	scripts/bench.sh
