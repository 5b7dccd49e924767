#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The packages on a booted Debian 12 system, as a user runs them: the
# system image of BOOTED_ARCH (vm/debian-system/arch.sh: amd64, the default,
# or mipsel under QEMU's Malta; vm/debian-system/image.sh, cached in
# $VM_CACHE/debian-system, or debian-system-mipsel), and on an overlay of it
# for this run:
#   - the packages of `make deb` ($DEB_DIR) in /root/debs, with what they
#     need from the archive in apt's package cache: apt installs them in the
#     booted system, where DKMS builds the module;
#   - the emulated MCU's adapter (vm/emu_adapter) as the board's I2C
#     controller: built by DKMS for the image's kernel (in a chroot, or on
#     mipsel in the guest, run once as its init by vm/debian-system/
#     run-init.sh), loaded at boot from /etc/modules-load.d;
#   - the checks (vm/debian-system/check.sh), run by a unit at the end of
#     each boot.
# That is written to an ext4 disk, booted under QEMU with the image's kernel
# and initrd: install, reboot, the checks, reboot, the checks, a refused
# config, power off; then a second kernel (Debian 12's 6.12; amd64 only)
# installed on the disk with the system down (--second-kernel below), and
# the system booted with it: the checks, apt-get purge. Where the
# architecture has no second kernel (mipsel), apt-get purge after the
# refused config instead.
# KVM where /dev/kvm can be used for the host's own architecture
# (BOOTED_ACCEL=tcg or kvm: that one), else TCG.
# Prints one PASS or FAIL line per check and "N passed, M failed"; exit
# status 1 if any failed. Logs and the disk in $BUILD/debian-system (or
# debian-system-mipsel; console-N.log: the serial console of boot N). Needs
# root.
#
#   scripts/booted-debian-test.sh
#   BOOTED_ARCH=mipsel scripts/booted-debian-test.sh
#   scripts/booted-debian-test.sh --image   the cached image only, built
#                                           where it is not current
#
# DEB_DIR: the packages (default $BUILD/deb); BOOTED_TIMEOUT: seconds for
# each QEMU run (default 900 under KVM, 3600 under TCG).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=/dev/null # CACHE
. "$repo/vm/cache.sh"
build=$repo/${BUILD:-build}
arch=${BOOTED_ARCH:-amd64}
here=$repo/vm/debian-system
# shellcheck source=vm/debian-system/arch.sh
. "$here/arch.sh"
dir=debian-system${foreign:+-$arch}
out=$build/$dir
debs=${DEB_DIR:-$build/deb}
img=$CACHE/$dir

now() { date +%s; }

# --- inside a private mount namespace: the run's disk --------------------------
if [ "${1:-}" = --disk ]; then
	m=$out/merged
	krel=$2
	mkdir -p "$out/upper" "$out/work" "$m"
	mount -t overlay overlay -o "lowerdir=$img/root,upperdir=$out/upper,workdir=$out/work" "$m"
	mkdir -p "$m/root/debs" "$m/usr/src/i2c_mcu_emu-1"
	cp "$debs"/*_"$arch".deb "$debs"/*_all.deb "$m/root/debs/"
	# the adapter's sources, as vm/build.sh takes them
	(cd "$repo" && find vm/emu_adapter emu attrs kbuild -maxdepth 1 -type f \
		\( -name Kbuild -o -name '*.mk' -o -name '*.sh' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) |
		tar -cf - -T -) | tar -C "$m/usr/src/i2c_mcu_emu-1" -xf -
	cp "$here/dkms.conf" "$m/usr/src/i2c_mcu_emu-1/"
	echo i2c_mcu_emu >"$m/etc/modules-load.d/i2c_mcu_emu.conf"
	mkdir -p "$m/var/lib/debian-system"
	[ -z "$second" ] || : >"$m/var/lib/debian-system/second-kernel"
	install -m 0755 "$here/check.sh" "$m/usr/local/sbin/debian-system-check"
	cp "$here/debian-system-check.service" "$m/etc/systemd/system/"
	ln -sf /etc/systemd/system/debian-system-check.service \
		"$m/etc/systemd/system/multi-user.target.wants/debian-system-check.service"
	rc=0
	if [ -n "$foreign" ]; then
		# in the guest, at its first boot (run-init.sh): the packages'
		# dependencies are in the image already
		echo "set -e; dkms install i2c_mcu_emu/1 -k $krel" >"$m/root/job"
		cp "$here/run-init.sh" "$m/root/run-init.sh"
	else
		cp /etc/resolv.conf "$m/etc/resolv.conf"
		for d in proc sys dev dev/pts; do mount --bind "/$d" "$m/$d"; done
		# shellcheck disable=SC2016 # expands in the chroot
		chroot "$m" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
			DEBIAN_FRONTEND=noninteractive sh -ec '
			apt-get -qq -y --download-only install /root/debs/*.deb >/dev/null
			for f in /root/debs/*.deb; do rm -f "/var/cache/apt/archives/${f##*/}"; done
			dkms install i2c_mcu_emu/1 -k '"$krel"' >/dev/null' >"$out/disk.log" 2>&1 ||
			{ cat "$out/disk.log" >&2; rc=1; }
		for d in dev/pts dev sys proc; do umount "$m/$d"; done
		rm -f "$m/etc/resolv.conf"
	fi
	if [ "$rc" = 0 ]; then
		size=$(($(du -sm "$m" | cut -f1) + 2048))
		mkfs.ext4 -q -F -L debian-system -d "$m" "$out/disk.img" "${size}M" || rc=1
	fi
	umount "$m"
	exit "$rc"
fi

# --- inside a private mount namespace: the second kernel -----------------------
# installed while the system is down, with apt in a chroot of its disk (from
# the image's package cache), as an installer's chroot installs one: dpkg
# runs the kernel's hooks there as in the booted system, DKMS's among them
# (both modules built for it), and the initrd is made with every module (in
# the chroot, MODULES=dep would see this machine's disk). Under TCG in the
# booted system the same took some 10 minutes, most of it the two builds.
# Prints the kernel's release; its kernel and initrd copied to $out.
if [ "${1:-}" = --second-kernel ]; then
	krel=$2 mnt=$out/mnt
	mkdir -p "$mnt"
	mount -o loop "$out/disk.img" "$mnt"
	for d in proc sys dev dev/pts; do mount --bind "/$d" "$mnt/$d"; done
	in_disk() {
		chroot "$mnt" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
			DEBIAN_FRONTEND=noninteractive sh -ec "$1"
	}
	rc=0 k2=
	in_disk "apt-get install -y --no-download $second" >"$out/second-kernel.log" 2>&1 || rc=1
	for k in "$mnt"/lib/modules/*; do [ "${k##*/}" = "$krel" ] || k2=${k##*/}; done
	if [ "$rc" = 0 ] && [ -n "$k2" ]; then
		for mod in stm32f030f4_i2c i2c_mcu_emu; do
			st=$(in_disk "dkms status -k $k2 $mod" 2>&1) || true
			echo "$st" >>"$out/second-kernel.log"
			case $st in
			*": installed"*) ;;
			*) echo "dkms: $mod is not installed for $k2" >>"$out/second-kernel.log"; rc=1 ;;
			esac
		done
		cp "$mnt/boot/vmlinuz-$k2" "$mnt/boot/initrd.img-$k2" "$out/" || rc=1
	else
		echo "no second kernel under /lib/modules" >>"$out/second-kernel.log"
		rc=1
	fi
	for d in dev/pts dev sys proc; do umount "$mnt/$d"; done
	umount "$mnt"
	echo "$k2"
	exit "$rc"
fi

[ "$(id -u)" = 0 ] || { echo "booted-debian-test: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
if [ "${1:-}" = --image ]; then
	"$repo/scripts/install-deps.sh" booted
	exec unshare -m --propagation private "$here/image.sh" "$img" "$arch"
fi
# The system is Debian 12, and so are its packages: on another release,
# whose packages depend on its own versions, they are built in the release
# matrix's Debian 12 chroot, as a Debian 12 user builds them.
# shellcheck source=/dev/null
rel=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "$rel" != bookworm ]; then
	if [ -n "${DISTRO_INSIDE:-}" ]; then
		# that chroot is an overlay of the cache, which the matrix's
		# container has as an overlay already
		echo "booted-debian-test: skipped: in the release matrix's $DISTRO_INSIDE container no Debian 12 chroot can be made for the packages (make booted-debian-test on a $rel machine runs it)"
		exit 0
	fi
	echo "booted-debian-test: this is $rel: the packages built in Debian 12's chroot" >&2
	DISTRO_STEPS="install-deps debs" "$repo/scripts/distro-test.sh" bookworm >&2 || {
		echo "booted-debian-test: make deb failed in Debian 12's chroot (log: $build/distro/bookworm.log)" >&2
		exit 1
	}
	debs=$build/deb-bookworm
	rm -rf "$debs"
	mkdir -p "$debs"
	cp "${DISTRO_DIR:-$CACHE/distro}/bookworm/out/"*.deb "$debs/"
	export DEB_DIR="$debs"
fi
ls "$debs"/stm32f030f4-i2c-dkms_*_all.deb "$debs"/mcuctl_*_"$arch".deb >/dev/null ||
	{ echo "booted-debian-test: no packages in $debs: make deb" >&2; exit 1; }
"$repo/scripts/install-deps.sh" booted

t0=$(now)
unshare -m --propagation private "$here/image.sh" "$img" "$arch"
echo "booted-debian-test: $arch image: $(($(now) - t0)) s" >&2
krel=$(ls "$img/root/lib/modules")

t0=$(now)
rm -rf --one-file-system "$out"
mkdir -p "$out"
unshare -m --propagation private "$0" --disk "$krel"
rm -rf "$out/upper" "$out/work" "$out/merged"
echo "booted-debian-test: disk: $(($(now) - t0)) s" >&2

# kvm_boots: the image's kernel under KVM gets as far as its panic for want
# of a root in a few seconds (a /dev/kvm can be there and yet run nothing:
# nested without the CPU's virtualisation, say)
kvm_boots() {
	[ "$arch" = "$(dpkg --print-architecture)" ] || return 1
	{ true </dev/kvm >/dev/kvm; } 2>/dev/null || return 1
	# shellcheck disable=SC2086 # the binary, then the machine's arguments
	timeout -k 2 20 $qemu -accel kvm -cpu host -m 512 -nic none \
		-display none -monitor none -serial "file:$out/kvm-probe.log" -no-reboot \
		-kernel "$img/root/boot/vmlinuz-$krel" -append "console=ttyS0 panic=-1 root=/dev/null" \
		</dev/null 2>/dev/null && grep -q 'Kernel panic' "$out/kvm-probe.log"
}
accel=${BOOTED_ACCEL:-}
if [ -z "$accel" ]; then
	accel=tcg why="no /dev/kvm for $arch, or a kernel under it did not boot in 20 s"
	if kvm_boots; then accel=kvm why="/dev/kvm boots"; fi
	echo "booted-debian-test: QEMU with $accel ($why)" >&2
fi
[ "$accel" = tcg ] || cpu=host
timeout=${BOOTED_TIMEOUT:-$([ "$accel" = kvm ] && echo 900 || echo 3600)}

# qemu_run LOG SERIAL2 VMLINUZ INITRD [PARAMETER]: one QEMU run of the
# disk, until the system powers off
qemu_run() {
	# shellcheck disable=SC2086 # the binary, then the machine's arguments
	timeout -k 5 "$timeout" $qemu -accel "$accel" -cpu "$cpu" -smp "$smp" -m "$mem" \
		-nic none -display none -monitor none \
		-drive "file=$out/disk.img,format=raw,if=$drive,cache=unsafe" \
		-serial "file:$1" -serial "file:$2" -kernel "$3" -initrd "$4" \
		-append "root=/dev/$disk rw console=ttyS0 panic=-1${5:+ $5}" </dev/null
}
# boot N VMLINUZ INITRD: the system's boot N, its checks' results
boot() {
	t=$(now)
	qemu_run "$out/console-$1.log" "$out/results-$1.log" "$2" "$3" ||
		echo "FAIL QEMU run $1 ended with status $? (console: $out/console-$1.log)" >>"$out/results-$1.log"
	echo "booted-debian-test: QEMU run $1: $(($(now) - t)) s" >&2
	tr -d '\r' <"$out/results-$1.log" >>"$out/results.log"
}
vmlinuz=$img/root/boot/vmlinuz-$krel initrd=$img/root/boot/initrd.img-$krel
if [ -n "$foreign" ]; then
	t0=$(now)
	qemu_run "$out/console-0.log" /dev/null "$vmlinuz" "$initrd" init=/root/run-init.sh || true
	[ "$(debugfs -R 'cat /root/run-init.status' "$out/disk.img" 2>/dev/null)" = 0 ] || {
		tail -n 30 "$out/console-0.log" >&2
		echo "booted-debian-test: the disk's first boot failed (console: $out/console-0.log)" >&2
		exit 1
	}
	echo "booted-debian-test: disk's first boot (the adapter built by DKMS): $(($(now) - t0)) s" >&2
fi
t0=$(now)
: >"$out/results.log"
boot 1 "$vmlinuz" "$initrd"
# the second kernel, where the first run powered off for it
if grep -qx 'SECOND-KERNEL' "$out/results.log"; then
	t=$(now)
	name="boot2: a second kernel installed while the system is down, DKMS builds both modules for it"
	if k2=$(unshare -m --propagation private "$0" --second-kernel "$krel"); then
		echo "PASS $name" >>"$out/results.log"
		echo "booted-debian-test: second kernel $k2 installed: $(($(now) - t)) s" >&2
		boot 2 "$out/vmlinuz-$k2" "$out/initrd.img-$k2"
	else
		echo "FAIL $name: $(tail -n 3 "$out/second-kernel.log" | tr '\n' ' ')" >>"$out/results.log"
	fi
fi
echo "booted-debian-test: boot and checks: $(($(now) - t0)) s" >&2

sed -n 's/^\(phase .*\|kernel .*\|apt-get install: .*\)/booted-debian-test: &/p' "$out/results.log" >&2
grep -E '^(PASS|FAIL) ' "$out/results.log" || true
grep -q '^=== end ===$' "$out/results.log" ||
	echo "FAIL the checks did not end (console: $out/console-*.log)" | tee -a "$out/results.log"
passed=$(grep -c '^PASS ' "$out/results.log" || true)
failed=$(grep -c '^FAIL ' "$out/results.log" || true)
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
