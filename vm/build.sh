#!/bin/sh
# Build the driver and the emulated-MCU adapter module for a guest kernel.
#
#   vm/build.sh GUEST  -> $VM_BUILD/GUEST/{stm32f030f4_i2c,i2c_mcu_emu}.ko
#   GUEST: amd64, mips (Debian 6.1), amd64-6.12, rt-6.12 (Debian 6.12),
#   mips49 (Linux 4.9 Malta), amd64-7.1, mips-7.1 (Linux 7.1.5), the last
#   three from their kits (see vm/fetch.sh)
#
# Each arch builds in its own copy of the sources ($VM_BUILD/ARCH/src), so
# that amd64 and MIPS objects never meet and the work tree stays clean.
set -eu
arch=${1:?usage: vm/build.sh amd64|mips|amd64-6.12|rt-6.12|mips49|amd64-7.1|mips-7.1}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/cache.sh"
load_cache_env
out=${VM_BUILD:-$repo/build/vm}/$arch
case $arch in
amd64) kdir=$KDIR_AMD64 kargs= ;;
mips)  kdir=$KDIR_MIPS kargs="ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-" ;;
mips49) need_mips49; kdir=$KDIR_MIPS49 kargs="ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-" ;;
amd64-6.12) kdir=$KDIR_AMD64_612 kargs= ;;
rt-6.12) kdir=$KDIR_RT_612 kargs= ;;
amd64-7.1) need_kit "$KIT_NAME_AMD64_71" "$KDIR_AMD64_71" "$KERNEL_AMD64_71"
	kdir=$KDIR_AMD64_71 kargs= ;;
mips-7.1) need_kit "$KIT_NAME_MIPS71" "$KDIR_MIPS71" "$KERNEL_MIPS71"
	kdir=$KDIR_MIPS71 kargs="ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-" ;;
*) echo "unknown arch $arch" >&2; exit 2 ;;
esac
# VM_KDIR: build against another kernel tree (e.g. vm/debug-kernel)
kdir=${VM_KDIR:-$kdir}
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
( cd "$repo" && find Kbuild kbuild $(scripts/driver-sources.sh dirs) emu vm/emu_adapter \
	-maxdepth 1 -type f \( -name Kbuild -o -name '*.mk' -o -name '*.sh' -o -name '*.c' \
	-o -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) ) >"$out/sources"
tar -C "$repo" -cf - -T "$out/sources" | tar -C "$src" -xf -

log=$out/build.log
: >"$log"
for m in "$src" "$src/vm/emu_adapter"; do
	# shellcheck disable=SC2086
	make -C "$kdir" M="$m" $kargs -j"$(nproc)" modules >>"$log" 2>&1 ||
		{ cat "$log" >&2; echo "vm-build: $arch build failed" >&2; exit 1; }
done
if grep -iE 'warning|error' "$log" >&2; then
	echo "vm-build: $arch build printed warnings" >&2
	exit 1
fi
cp "$src/stm32f030f4_i2c.ko" "$src/vm/emu_adapter/i2c_mcu_emu.ko" "$out/"
echo "$out/stm32f030f4_i2c.ko $out/i2c_mcu_emu.ko"
