# make fragment for mcuctl; include it from the top-level Makefile.
#   make mcuctl          host build (CMake) into $(BUILD)/mcuctl
#   make mcuctl-mipsel   static mipsel build into build/mipsel/mcuctl
MCUCTL_DIR := $(dir $(lastword $(MAKEFILE_LIST)))
BUILD ?= build

.PHONY: mcuctl mcuctl-mipsel mcuctl-test

mcuctl:
	cmake -S $(MCUCTL_DIR) -B $(BUILD)/mcuctl -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/mcuctl -j$(or $(JOBS),$(shell nproc))

mcuctl-test: mcuctl
	ctest --test-dir $(BUILD)/mcuctl --output-on-failure

mcuctl-mipsel:
	$(MCUCTL_DIR)build-mipsel.sh $(CURDIR)/build/mipsel
