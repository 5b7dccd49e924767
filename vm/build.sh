#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Build the driver and the emulated-MCU adapter module for a guest kernel.
#
#   vm/build.sh GUEST  -> $VM_BUILD/BUILD/{stm32f030f4_i2c,i2c_mcu_emu}.ko
#   GUEST: one of vm/guests; BUILD: the first guest of its kernel (the
#   guests of one kernel share the build).
#
# Each kernel's modules build with the compiler that built it
# (scripts/toolchain.sh). Each kernel builds in its own copy of the sources ($VM_BUILD/BUILD/src), so
# that amd64 and MIPS objects never meet and the work tree stays clean.
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu
guest=${1:?usage: vm/build.sh GUEST (vm/guests.sh list)}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
# the guest's facts, read once per run: vm/run.sh's (exported) serve
if [ "${g_guest:-}" != "$guest" ]; then
	env=$("$here/guests.sh" env "$guest")
	eval "$env"
fi
out=${VM_BUILD:-$repo/build/vm}/$g_build
# VM_PREBUILT: a directory with both modules built elsewhere (the release
# matrix builds them in the release's chroot, with its compiler)
if [ -n "${VM_PREBUILT:-}" ]; then
	mkdir -p "$out"
	cp "$VM_PREBUILT/stm32f030f4_i2c.ko" "$VM_PREBUILT/i2c_mcu_emu.ko" "$out/"
	echo "$out/stm32f030f4_i2c.ko $out/i2c_mcu_emu.ko"
	exit 0
fi

src=$out/src
mkdir -p "$src"
# sources only (the work tree may hold objects of an in-tree build): the
# driver's folders, kbuild, and the emulated MCU's adapter module
# shellcheck disable=SC2046 # the driver's folders, one word each
( cd "$repo" && find Kbuild kbuild $(scripts/driver-sources.sh dirs) emu vm/emu_adapter \
	-maxdepth 1 -type f \( -name Kbuild -o -name '*.mk' -o -name '*.sh' -o -name '*.c' \
	-o -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) ) >"$out/sources"
tar -C "$repo" -cf - -T "$out/sources" | tar -C "$src" -xf -

log=$out/build.log
: >"$log"
for m in "$src" "$src/vm/emu_adapter"; do
	# shellcheck disable=SC2086 # g_make: ARCH= CROSS_COMPILE=, or nothing
	"$repo/scripts/toolchain.sh" "$g_kdir" make -C "$g_kdir" M="$m" $g_make \
		-j"$(nproc)" modules >>"$log" 2>&1 ||
		{ cat "$log" >&2; echo "vm-build: $guest build failed" >&2; exit 1; }
done
if grep -iE 'warning|error' "$log" >&2; then
	echo "vm-build: $guest build printed warnings" >&2
	exit 1
fi
cp "$src/stm32f030f4_i2c.ko" "$src/vm/emu_adapter/i2c_mcu_emu.ko" "$out/"
echo "$out/stm32f030f4_i2c.ko $out/i2c_mcu_emu.ko"
