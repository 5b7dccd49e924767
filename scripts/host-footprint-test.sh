#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# scripts/host-footprint.sh on a scratch root (FOOTPRINT_ROOT): a machine
# with a developer's own mcuctl installed and a kernel's headers, snapshot,
# then one change at a time. Each change to the project's footprint must
# fail the compare and name what changed; changes of other packages,
# groups, headers and modules must pass.
# One line per case, "PASS name" or "FAIL name: why", then "N passed, M failed".
# Usage: scripts/host-footprint-test.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/report.sh
scratch_dir host-footprint-test
# the table's 21 cases and the missing snapshot
plan 22

# stanza PACKAGE VERSION: a package installed, as dpkg's status file has it
stanza() {
	printf 'Package: %s\nStatus: install ok installed\nMaintainer: m <m@example.org>\nArchitecture: amd64\nVersion: %s\nDescription: d\n\n' "$1" "$2"
}
# fixture: the machine before make test
fixture() {
	rm -rf "$root" && mkdir -p "$root/var/lib/dpkg" "$root/etc" "$root/usr/bin" \
		"$root/lib/modules/6.1.0-1-amd64/kernel/drivers/i2c"
	{ stanza mcuctl 0.1.0-1; stanza make 4.3-4.1; } >"$root/var/lib/dpkg/status"
	printf 'root:x:0:\nusers:x:100:\n' >"$root/etc/group"
	printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
	echo mcuctl 0.1.0 >"$root/usr/bin/mcuctl"
	: >"$root/lib/modules/6.1.0-1-amd64/kernel/drivers/i2c/i2c-dev.ko.xz"
	ln -s /usr/src/linux-headers-6.1.0-1-amd64 "$root/lib/modules/6.1.0-1-amd64/build"
}
root=$scratch/root
fp() { FOOTPRINT_ROOT=$root scripts/host-footprint.sh "$@"; }

# the cases, "NAME|WANT|COMMAND" (WANT empty: the compare passes; the
# command runs in the scratch root)
while IFS='|' read -r name want cmd; do
	fixture
	fp snapshot "$scratch/before"
	(cd "$root" && eval "$cmd")
	rc=0
	out=$(fp compare "$scratch/before" 2>&1) || rc=$?
	if [ -z "$want" ]; then
		if [ "$rc" = 0 ]; then pass "$name"; else fail "$name" "compare failed: $out"; fi
	elif [ "$rc" = 0 ]; then
		fail "$name" "compare passed: $out"
	elif ! printf '%s\n' "$out" | grep -q "^[<>] $want"; then
		fail "$name" "compare failed without naming '$want': $out"
	else
		pass "$name"
	fi
done <<'EOF'
nothing changed||:
DKMS package installed|package stm32f030f4-i2c-dkms|stanza stm32f030f4-i2c-dkms 0.1.0-1 >>var/lib/dpkg/status
own mcuctl package replaced|package mcuctl|sed -i 's/^Version: 0.1.0-1$/Version: 0.2.0-1/' var/lib/dpkg/status
own mcuctl package removed|package mcuctl|printf 'Package: make\nStatus: install ok installed\nVersion: 4.3-4.1\n\n' >var/lib/dpkg/status
own mcuctl binary replaced|/usr/bin/mcuctl|echo mcuctl 0.2.0 >usr/bin/mcuctl
group mcu made|group mcu|echo mcu:x:999: >>etc/group
user mcu made|passwd mcu|echo mcu:x:999:999::/nonexistent:/usr/sbin/nologin >>etc/passwd
DKMS source tree left|/usr/src/stm32f030f4_i2c-0.1.0|mkdir -p usr/src/stm32f030f4_i2c-0.1.0 && : >usr/src/stm32f030f4_i2c-0.1.0/dkms.conf
DKMS tree left|/var/lib/dkms/stm32f030f4_i2c|mkdir -p var/lib/dkms/stm32f030f4_i2c/0.1.0 && ln -s /usr/src/stm32f030f4_i2c-0.1.0 var/lib/dkms/stm32f030f4_i2c/0.1.0/source
module left|/lib/modules/6.1.0-1-amd64/updates/dkms/stm32f030f4_i2c.ko.xz|mkdir -p lib/modules/6.1.0-1-amd64/updates/dkms && : >lib/modules/6.1.0-1-amd64/updates/dkms/stm32f030f4_i2c.ko.xz
build link to the VM cache left|/lib/modules/6.12.0-0-amd64/build|mkdir -p lib/modules/6.12.0-0-amd64 && ln -s /root/.cache/stm32f030f4_i2c-vm/debian-6.12-amd64/tree lib/modules/6.12.0-0-amd64/build
config left|/etc/stm32f030f4_i2c.conf|echo '# edited' >etc/stm32f030f4_i2c.conf
boot script left|/usr/sbin/stm32f030f4_i2c-init|mkdir -p usr/sbin && : >usr/sbin/stm32f030f4_i2c-init
unit enabled|/etc/systemd/system/multi-user.target.wants/stm32f030f4_i2c.service|mkdir -p etc/systemd/system/multi-user.target.wants && ln -s /usr/lib/systemd/system/stm32f030f4_i2c.service etc/systemd/system/multi-user.target.wants/
runtime udev rule left|/run/udev/rules.d/60-stm32f030f4_i2c.rules|mkdir -p run/udev/rules.d && : >run/udev/rules.d/60-stm32f030f4_i2c.rules
modules-load.d file left|/usr/lib/modules-load.d/stm32f030f4_i2c.conf|mkdir -p usr/lib/modules-load.d && : >usr/lib/modules-load.d/stm32f030f4_i2c.conf
sysusers.d file left|/usr/lib/sysusers.d/stm32f030f4_i2c.conf|mkdir -p usr/lib/sysusers.d && : >usr/lib/sysusers.d/stm32f030f4_i2c.conf
another package installed||stanza dkms 3.0.10-8+deb12u1 >>var/lib/dpkg/status
another group made||echo kvm:x:993: >>etc/group
a headers package's build link||mkdir -p lib/modules/6.1.0-2-amd64 && ln -s /usr/src/linux-headers-6.1.0-2-amd64 lib/modules/6.1.0-2-amd64/build
another module||mkdir -p lib/modules/6.1.0-1-amd64/updates/dkms && : >lib/modules/6.1.0-1-amd64/updates/dkms/other.ko.xz
EOF

# no snapshot: an error, not a pass
rc=0
out=$(fp compare "$scratch/none" 2>&1) || rc=$?
if [ "$rc" = 2 ]; then pass "no snapshot"; else fail "no snapshot" "exit $rc: $out"; fi

summary
