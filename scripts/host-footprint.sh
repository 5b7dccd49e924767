#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# What of the project this machine holds, so that make test can show it
# leaves the machine as it found it: the dpkg status of the project's
# packages, group and user mcu, DKMS's source and tree of the module, the
# module anywhere under /lib/modules, /lib/modules/*/build links that do not
# point at a headers package's tree (the DKMS tests link the VM cache's
# headers so), the config, mcuctl, and the boot path's script, units, udev
# rules, modules-load.d and sysusers.d files. One line per thing: its path
# and what it is (a file's checksum, a link's target, a package's status).
# Other packages (what scripts/install-deps.sh installs) are not looked at.
#   scripts/host-footprint.sh snapshot FILE   write the footprint to FILE
#   scripts/host-footprint.sh compare FILE    the footprint now against FILE:
#                                             prints what differs, fails then
# FOOTPRINT_ROOT: the directory taken as / (default: /).
set -eu

name=stm32f030f4_i2c
packages="stm32f030f4-i2c-dkms mcuctl"
r=${FOOTPRINT_ROOT:-}
r=${r%/}

# The paths the project's packages, its make install and its tests put
# files at (shell patterns below the root; the boot path under each of
# the directories systemd and udev read)
paths() {
	cat <<EOF
/usr/src/$name-*
/var/lib/dkms/$name
/etc/$name.conf
/usr/sbin/$name-init
/etc/init.d/$name
/usr/bin/mcuctl
/usr/local/bin/mcuctl
/usr/share/man/man1/mcuctl.1.gz
EOF
	for d in /etc /lib /usr/lib; do
		echo "$d/systemd/system/$name.service"
		echo "$d/systemd/system/*.wants/$name.service"
		echo "$d/modules-load.d/$name.conf"
		echo "$d/sysusers.d/$name.conf"
	done
	for d in /etc /lib /usr/lib /run; do
		echo "$d/udev/rules.d/*$name.rules"
	done
}

# entry PATH: one line for it (every file below it for a directory)
entry() {
	find "$1" | sort | while IFS= read -r f; do
		p=${f#"$r"}
		if [ -L "$f" ]; then
			echo "$p -> $(readlink "$f")"
		elif [ -d "$f" ]; then
			echo "$p/"
		else
			echo "$p $(cksum <"$f" | cut -d' ' -f1,2)"
		fi
	done
}

footprint() {
	for p in $packages; do
		echo "package $p $(dpkg-query --admindir="$r/var/lib/dpkg" -W \
			-f='${db:Status-Abbrev} ${Version}' "$p" 2>/dev/null || echo unknown)"
	done
	for f in group passwd; do
		grep '^mcu:' "$r/etc/$f" 2>/dev/null | cut -d: -f1,3 | sed "s/^/$f /" || true
	done
	for pattern in $(paths); do
		for f in $r$pattern; do
			[ -e "$f" ] || [ -L "$f" ] || continue
			entry "$f"
		done
	done
	[ -d "$r/lib/modules" ] || return 0
	find "$r/lib/modules/" -name "$name*.ko*" | sort | while IFS= read -r f; do entry "$f"; done
	for l in "$r"/lib/modules/*/build; do
		[ -L "$l" ] || continue
		case $(readlink "$l") in
		/usr/src/linux-headers-* | ../../../usr/src/linux-headers-*) ;;
		*) entry "$l" ;;
		esac
	done
}

usage() { echo "usage: $0 snapshot|compare FILE" >&2; exit 2; }
[ $# = 2 ] || usage
case $1 in
snapshot) footprint >"$2" ;;
compare)
	[ -f "$2" ] || { echo "host-footprint: no snapshot $2" >&2; exit 2; }
	now=$(mktemp)
	trap 'rm -f "$now"' EXIT
	footprint >"$now"
	if ! diff=$(diff "$2" "$now"); then
		echo "host-footprint: the machine's footprint of the project changed (<: before, >: now):" >&2
		printf '%s\n' "$diff" | grep '^[<>]' >&2
		exit 1
	fi
	echo "host-footprint: as before ($(wc -l <"$now") entries)"
	;;
*) usage ;;
esac
