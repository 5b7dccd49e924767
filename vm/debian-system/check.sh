#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# In the booted Debian system (scripts/booted-debian-test.sh), run by
# debian-system-check.service at the end of each boot: what a user does,
# one step a boot, the next step's name kept in /var/lib/debian-system/phase:
#   install  apt installs the project's packages (DKMS builds the module
#            here), member joins group mcu, the config names the MCUs by
#            their adapters' names as board/README.md says; reboot
#   boot1    the checks at boot (below); reboot
#   boot2    the same; then a refused config fails the unit with its
#            message; then apt-get purge, and dpkg --audit has nothing to
#            say; power off. Or, where the harness left
#            /var/lib/debian-system/second-kernel, power off instead for
#            the harness to install the second kernel on the disk (DKMS
#            builds both modules for it there) and boot it
#   boot3    the same checks on the second kernel; then apt-get purge, and
#            dpkg --audit has nothing to say; power off
# The checks at boot: the modules loaded by modules-load.d, the unit ran and
# succeeded, each MCU bound, the writable files of group mcu (the config's
# group, and the udev rule's at a rebind), member's mcuctl show, set and a
# flash round trip, other refused with mcuctl's message and kept from
# reading flash, the log lines.
# Each check prints "PASS phase: name" or "FAIL phase: name: why" on the
# second serial port; "phase PHASE: N s" after each phase, "SECOND-KERNEL"
# before the power off that wants the second kernel, "=== end ===" at the
# end.
out=/dev/ttyS1
state=/var/lib/debian-system
debs=/root/debs
conf=/etc/stm32f030f4_i2c.conf
drv=/sys/bus/i2c/drivers/STM32F030F4
adapters="mcu-emu-0 mcu-emu-1"
unit=stm32f030f4_i2c.service
mkdir -p "$state"
phase=$(cat "$state/phase" 2>/dev/null) || phase=install
t0=$(date +%s)

report() { echo "$*" >"$out"; }
# check NAME COMMAND...: one result line; the command's last lines say why
check() {
	name=$1
	shift
	if why=$("$@" 2>&1); then
		report "PASS $phase: $name"
	else
		report "FAIL $phase: $name: $(echo "$why" | tail -n 3 | tr '\n' ' ')"
	fi
}
next() { echo "$1" >"$state/phase"; report "phase $phase: $(($(date +%s) - t0)) s"; }
as() { u=$1; shift; runuser -u "$u" -- "$@"; }

# client NAME: the client at 0x40 on the adapter of that name (N-0040)
client() {
	for a in /sys/bus/i2c/devices/i2c-*; do
		[ "$(cat "$a/name" 2>/dev/null)" != "$1" ] || { echo "${a##*/i2c-}-0040"; return 0; }
	done
	echo "no adapter named $1"
	return 1
}
clients() { for n in $adapters; do client "$n" || return 1; done; }

# --- the checks at boot ------------------------------------------------------
modules_loaded() {
	for m in i2c_mcu_emu stm32f030f4_i2c; do
		[ -d "/sys/module/$m" ] || { echo "$m is not loaded"; return 1; }
		journalctl -b -o cat -t systemd-modules-load | grep -qx "Inserted module '$m'" || {
			echo "systemd-modules-load did not load $m:"
			journalctl -b -o short | grep -i modules-load; return 1; }
	done
}
unit_succeeded() {
	s="$(systemctl show -P ActiveState $unit) $(systemctl show -P Result $unit)"
	s="$s $(systemctl show -P ExecMainStatus $unit)"
	[ "$s" = "active success 0" ] || { echo "$unit: $s"; return 1; }
}
bound() {
	for n in $adapters; do
		c=$(client "$n") || return 1
		[ -e "$drv/$c" ] || { echo "$c (on $n) is not bound"; return 1; }
	done
}
# files_of_mcu: each MCU has files its group may write, and that group is mcu
files_of_mcu() {
	for c in $(clients); do
		d=/sys/bus/i2c/devices/$c
		[ -n "$(find "$d/" -maxdepth 1 -type f -perm -020)" ] || { echo "$c has no file its group may write"; return 1; }
		f=$(find "$d/" -maxdepth 1 -type f -perm -020 ! -group mcu)
		# shellcheck disable=SC2086 # the files, one word each
		[ -z "$f" ] || { ls -l $f; return 1; }
	done
}
group_from_config() {
	grep -q 'chgrp mcu' /run/udev/rules.d/60-stm32f030f4_i2c.rules || {
		echo "no rule for this boot with the config's group"; return 1; }
	files_of_mcu
}
# the udev rule at a rebind: the driver's files are made anew, root's
group_after_rebind() {
	for c in $(clients); do
		echo "$c" >"$drv/unbind" && echo "$c" >"$drv/bind" || return 1
	done
	udevadm settle
	files_of_mcu
}
member_show() {
	for c in $(clients); do
		as member mcuctl -d "$c" show >/tmp/show || { cat /tmp/show; return 1; }
		grep -q '^led0 ' /tmp/show || { cat /tmp/show; return 1; }
	done
}
member_set() {
	for c in $(clients); do
		as member mcuctl -d "$c" set led0 0x1 &&
			[ "$(as member mcuctl -d "$c" get led0)" = 1 ] &&
			as member mcuctl -d "$c" set led0 0 || return 1
	done
}
member_flash() {
	c=$(client mcu-emu-0) || return 1
	as member sh -ec "cd /home/member; head -c 5000 /dev/urandom >fw.bin; rm -f back.bin
		mcuctl -d $c flash write fw.bin; mcuctl -d $c set reset 1
		mcuctl -d $c flash read back.bin; cmp fw.bin back.bin"
}
other_refused() {
	c=$(client mcu-emu-0) || return 1
	msg="permission denied (mode 0664, group mcu): run as root or as a member of group 'mcu'"
	if as other mcuctl -d "$c" set led0 1 2>/tmp/err; then
		echo "other may write led0"; return 1
	fi
	grep -qF "$msg" /tmp/err || { cat /tmp/err; return 1; }
	# flash: the config's group may read it, others not (a read takes the
	# data out of the MCU's stream)
	if as other cat "/sys/bus/i2c/devices/$c/flash" >/dev/null 2>&1; then
		echo "other may read flash"; return 1
	fi
}
log_lines() {
	journalctl -b -o cat -u $unit >/tmp/unit.log
	for n in $adapters; do
		c=$(client "$n") || return 1
		grep -qx "stm32f030f4_i2c: $c bound on i2c-${c%-*} ($n), writable files of group mcu" /tmp/unit.log ||
			{ echo "the unit did not say $c bound:"; cat /tmp/unit.log; return 1; }
		journalctl -b -k -o cat | grep -q "^i2c_mcu_emu: $n is i2c-${c%-*}, MCU at 0x40$" ||
			{ echo "no line of i2c_mcu_emu for $n"; return 1; }
	done
	! journalctl -b -k -o cat | grep -E 'stm32f030f4|STM32F030F4' | grep -iE 'fail|error|warn' ||
		{ echo "(the kernel's lines above)"; return 1; }
}
at_boot() {
	check "the modules loaded by modules-load.d" modules_loaded
	check "$unit ran and succeeded" unit_succeeded
	check "the MCUs bound ($adapters)" bound
	check "the writable files of the config's group" group_from_config
	check "the udev rule's group after a rebind" group_after_rebind
	check "member: mcuctl show" member_show
	check "member: mcuctl set and get" member_set
	check "member: a 5000-byte flash round trip" member_flash
	check "other: refused with mcuctl's message" other_refused
	check "the log lines" log_lines
}

# --- the steps ---------------------------------------------------------------
install_packages() {
	t=$(date +%s)
	apt-get install -y "$debs"/*.deb >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; return 1; }
	report "apt-get install: $(($(date +%s) - t)) s"
	dkms status -k "$(uname -r)" stm32f030f4_i2c | grep -q ': installed' || { dkms status; return 1; }
}
join_group() {
	getent group mcu >/dev/null || { echo "no group mcu"; return 1; }
	gpasswd -a member mcu >/dev/null
}
# The config as board/README.md has the user write it.
write_config() {
	{
		echo "group mcu"
		for n in $adapters; do echo "\"$n\" 0x40"; done
	} >"$conf"
}
# The packages carry the boot path: the script, the unit enabled, the config
# a conffile; started at the install with that config, the unit succeeds and
# declares nothing.
boot_path_packaged() {
	dpkg-query -S /usr/sbin/stm32f030f4_i2c-init || return 1
	[ "$(systemctl is-enabled $unit)" = enabled ] || { echo "$unit is not enabled"; return 1; }
	dpkg-query -W -f='${Conffiles}\n' stm32f030f4-i2c-dkms | grep -q "^ $conf " ||
		{ echo "$conf is not a conffile"; return 1; }
	unit_succeeded || return 1
	for c in "$drv"/*-*; do
		[ ! -e "$c" ] || { echo "${c##*/} bound with the config as shipped"; return 1; }
	done
}
refused_config() {
	chmod 0666 "$conf"
	if systemctl restart $unit 2>/dev/null; then
		echo "$unit started with a config of mode 0666"; return 1
	fi
	id=$(systemctl show -P InvocationID $unit)
	s=$(systemctl show -P Result $unit)
	chmod 0644 "$conf"
	[ "$s" = exit-code ] || { echo "$unit: Result=$s"; return 1; }
	journalctl -o cat _SYSTEMD_INVOCATION_ID="$id" |
		grep -qx "stm32f030f4_i2c: $conf is writable by others than its owner: declaring no MCU" ||
		{ journalctl -o cat _SYSTEMD_INVOCATION_ID="$id"; return 1; }
	systemctl restart $unit
}
purged() {
	apt-get purge -y stm32f030f4-i2c-dkms mcuctl >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; return 1; }
	a=$(dpkg --audit) || return 1
	[ -z "$a" ] || { echo "$a"; return 1; }
	left=$(dpkg -l stm32f030f4-i2c-dkms mcuctl 2>/dev/null | grep '^[a-z][a-z] ')
	[ -z "$left" ] || { echo "$left"; return 1; }
	ko=$(find /lib/modules -name 'stm32f030f4_i2c.ko*')
	[ -z "$ko" ] || { echo "left: $ko"; return 1; }
	for f in "$conf" /run/udev/rules.d/60-stm32f030f4_i2c.rules /usr/sbin/stm32f030f4_i2c-init; do
		[ ! -e "$f" ] || { echo "left: $f"; return 1; }
	done
}

case $phase in
install)
	check "apt installs the packages, DKMS builds the module" install_packages
	check "the packages carry the boot path, declaring nothing as shipped" boot_path_packaged
	check "member joins group mcu" join_group
	check "the config names the MCUs" write_config
	next boot1
	systemctl reboot ;;
boot1)
	at_boot
	next boot2
	systemctl reboot ;;
boot2)
	at_boot
	check "a config of mode 0666 fails the unit with its message" refused_config
	if [ -e "$state/second-kernel" ]; then
		next boot3
		report "SECOND-KERNEL"
	else
		check "apt-get purge, dpkg --audit clean" purged
		next finished
		report "=== end ==="
	fi
	systemctl poweroff ;;
boot3)
	report "kernel $(uname -r)"
	at_boot
	check "apt-get purge, dpkg --audit clean" purged
	next finished
	report "=== end ==="
	systemctl poweroff ;;
*)
	systemctl poweroff ;;
esac
