#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The DKMS cycle of the module, from the source tree `make dkms-source`
# stages: add, build, install, check the installed module with modinfo,
# remove. Against the installed Debian kernel headers, then against the VM
# cache's kernels marked dkms in vm/kernels (Debian's 6.12 amd64 headers:
# module BTF, compressed modules, as Debian 13 and Debian 12's newer kernel
# have them; vm/fetch.sh):
# installing that headers package would pull in its kernel image, udev and
# an initramfs, so /lib/modules/<release>/build is made to point at the
# cache's tree for the cycle, as the package's link points at /usr/src, and
# removed after it.
# Leaves nothing installed, also when a step fails.
set -eu
cd "$(dirname "$0")/.."

name=stm32f030f4_i2c
version=$(sed -n 's/^PACKAGE_VERSION="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' dkms.conf)
src=/usr/src/$name-$version

scripts/install-deps.sh dkms dwarves
headers=$(scripts/debian-kdir.sh --install)
. vm/cache.sh
load_cache_env

cleanup() {
	dkms remove -m "$name" -v "$version" --all >/dev/null 2>&1 || true
	rm -rf "$src"
}
made=
trap 'cleanup; [ -z "$made" ] || rm -rf "$made"' EXIT
fail() {
	echo "dkms-test: FAILED: $*" >&2
	log=/var/lib/dkms/$name/$version/build/make.log
	[ -f "$log" ] && tail -n 40 "$log" >&2
	cleanup
	exit 1
}

# cycle KVER: the whole cycle for one kernel release
cycle() {
	kver=$1
	echo "dkms-test: $name $version for kernel $kver"
	cleanup
	# The source tree DKMS builds from, as a user stages it: sources and
	# dkms.conf only, whatever objects and builds the working tree holds.
	make -s dkms-source
	stray=$(find "$src" -type f ! \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \
		-o -name Kbuild -o -name '*.mk' -o -name '*.sh' -o -name dkms.conf \) | head -n 3)
	[ -z "$stray" ] || fail "staged source holds $stray"
	echo "dkms-test: staged $(du -sk "$src" | cut -f1) KiB into $src"

	dkms add -m "$name" -v "$version" || fail "dkms add"
	dkms build -m "$name" -v "$version" -k "$kver" || fail "dkms build -k $kver"
	dkms install -m "$name" -v "$version" -k "$kver" || fail "dkms install -k $kver"
	dkms status -m "$name" -v "$version"

	ko=$(find "/lib/modules/$kver" -name "$name.ko*" -path '*updates*' | head -n 1)
	[ -n "$ko" ] || fail "no installed $name.ko under /lib/modules/$kver"
	echo "dkms-test: installed $ko"
	modinfo "$ko"
	[ "$(modinfo -F license "$ko")" = "GPL" ] || fail "license is not GPL"
	[ "$(modinfo -F description "$ko")" = "STM32F030F4 MCU driver" ] || fail "wrong description"
	modinfo -F vermagic "$ko" | grep -q "^$kver " || fail "vermagic is not $kver"
	modinfo -F alias "$ko" | grep -q . && fail "module declares an alias"
	[ -z "$(modinfo -F parm "$ko")" ] || fail "module has parameters"
	# the kernel builds module BTF: the module has it
	b=/lib/modules/$kver/build
	if [ -e "$b/vmlinux" ] && grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$b/.config"; then
		case $ko in
		*.xz) xz -dc "$ko" >"$src.ko" ;;
		*) cp "$ko" "$src.ko" ;;
		esac
		readelf -S "$src.ko" | grep -q ' \.BTF ' || fail "$ko has no .BTF section"
		rm -f "$src.ko"
		echo "dkms-test: $ko has its .BTF section"
	fi

	dkms remove -m "$name" -v "$version" --all || fail "dkms remove"
	[ ! -e "$ko" ] || fail "$ko is still installed after dkms remove"
	cleanup
	echo "dkms-test: passed for $kver"
}

cycle "${headers#/usr/src/linux-headers-}"

# The cache's kernels the host's DKMS builds for too (vm/kernels), where
# their compiler is here (a release without Debian 12's, Debian 13 or
# testing, has its own kernel's cycle above)
for key in $(vm/guests.sh kernels dkms); do
	if link_build "$key"; then
		cycle "$linked"
		[ -z "$made" ] || rm -rf "$made"
		made=
	else
		echo "dkms-test: the cache's $key headers left out (not in the cache, or their compiler is not here)"
	fi
done
