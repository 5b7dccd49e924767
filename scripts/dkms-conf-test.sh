#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# dkms.conf's guard for kernels without I2C, under the real dkms: `dkms
# autoinstall` with each way of naming the kernel that dkms accepts. In a
# mount namespace of its own, /lib/modules and /var/lib/dkms are scratch
# directories: nothing on the machine changes. They hold the module, added
# and built for one kernel with I2C, and three more kernels: one with I2C,
# one without, and the running kernel's release, without. For a kernel
# without I2C autoinstall must pass over the module, say why once and exit
# 0; for the one with I2C it must not, and tries to build it (the scratch
# trees cannot build: dkms fails).
# Needs root (dkms autoinstall, the mount namespace) and dkms; make deb-test
# runs it in Debian 12's chroot, with the dkms 3.0 the guard is written for.
set -u
cd "$(dirname "$0")/.." || exit 2
if [ "${1:-}" != --inside ]; then
	[ "$(id -u)" = 0 ] || { echo "dkms-conf-test: needs root" >&2; exit 2; }
	scripts/install-deps.sh dkms >/dev/null || exit 2
	exec unshare -m "$0" --inside
fi
. scripts/report.sh
name=stm32f030f4_i2c
version=$(sed -n 's/^PACKAGE_VERSION="\([^"]*\)"$/\1/p' dkms.conf)
scratch_dir dkms-conf-test
t=$scratch
on_exit() { umount /lib/modules /var/lib/dkms 2>/dev/null; }
mkdir -p "$t/modules" "$t/dkms" /var/lib/dkms
if ! { mount --make-rprivate / && mount --bind "$t/modules" /lib/modules &&
	mount --bind "$t/dkms" /var/lib/dkms; }; then
	echo "dkms-conf-test: no scratch /lib/modules and /var/lib/dkms" >&2
	exit 2
fi

arch=$(uname -m) running=$(uname -r)
built=6.1.0-0-test-built-amd64 with=6.1.0-0-test-amd64 without=6.1.0-0-test-cloud-amd64
# kernel RELEASE CONFIG-LINE: a kernel's build tree, as dkms.conf reads it
kernel() {
	mkdir -p "/lib/modules/$1/build/include/config"
	echo "$2" >"/lib/modules/$1/build/include/config/auto.conf"
	cp "/lib/modules/$1/build/include/config/auto.conf" "/lib/modules/$1/build/.config"
}

# KERNEL|dkms arguments: autoinstall, that kernel asked for in that way
cases=$(cat <<EOF
$without|-k $without
$without|-k " $without"
$without|-k "$without/$arch"
$without|--kernelver $without
$without|--kernelver=$without
$without|--kernelversion $without
$without|--kernelversion=" $without"
$with|-k $with
$with|--kernelversion=$with
$running|
EOF
)
plan "$(echo "$cases" | wc -l)"
while IFS='|' read -r kver args; do
	rm -rf /lib/modules/* /var/lib/dkms/*
	kernel "$built" CONFIG_I2C=y
	kernel "$with" CONFIG_I2C=m
	kernel "$without" '# CONFIG_I2C is not set'
	kernel "$running" '# CONFIG_I2C is not set'
	d=/var/lib/dkms/$name/$version
	mkdir -p "$d/source" "$d/$built/$arch/module"
	cp dkms.conf "$d/source/"
	: >"$d/$built/$arch/module/$name.ko"

	eval "set -- $args"
	dkms autoinstall "$@" >"$t/out" 2>&1
	rc=$?
	said=$(grep -c "not built for kernel $kver: it has no I2C" "$t/out")
	case=autoinstall${args:+ $args}
	case $kver:$rc:$said in
	"$without":0:1 | "$running":0:1) pass "$case" "$kver: no I2C, passed over, said once" ;;
	"$with":[1-9]*:0) pass "$case" "$kver: I2C, not passed over (its build fails on the scratch trees)" ;;
	*) fail "$case" "exit $rc, the no-I2C message $said times:
$(sed 's/^/  | /' "$t/out")" ;;
	esac
done <<EOF
$cases
EOF
summary
