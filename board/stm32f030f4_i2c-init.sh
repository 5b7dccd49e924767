#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# stm32f030f4_i2c at boot: the one script every init system runs.
#  - SysV or busybox init: installed as /etc/init.d/S60stm32f030f4_i2c;
#  - systemd: installed as /usr/sbin/stm32f030f4_i2c-init, started by
#    stm32f030f4_i2c.service;
#  - OpenWrt: installed as /usr/sbin/stm32f030f4_i2c-init, started by
#    /etc/init.d/stm32f030f4_i2c (rc.common).
# It
#  - loads the module: modprobe, or insmod where there is no modules.dep;
#  - checks the whole config file, then declares each MCU it lists that
#    nothing has declared yet (device tree or board file), waiting for a
#    missing bus at most `wait` seconds in all;
#  - gives the writable files of every bound MCU to the config's group, so
#    that its members can write them (the files are 0664, owner root); where
#    udev runs, it first puts a rule in /run/udev/rules.d in the place of
#    60-stm32f030f4_i2c.rules (which gives them to group mcu) that gives them
#    to the config's group, or to none, so that udev, at this boot's binds
#    and at every later one, and this script agree whichever comes last.
# Prints one line per bound MCU and one per failure; exits 1 if any line of
# the config is wrong, any MCU it lists is not bound, or a group not set.
#
# The config file (STM32F030F4_CONF, default /etc/stm32f030f4_i2c.conf), a
# regular file of at most 65536 bytes that only its owner, root, can write
# (else it is refused whole, as sshd and sudo refuse theirs):
#   # comment; also after a setting
#   group mcu          # the group of the writable files (default: none)
#   0 0x40             # one MCU: bus number (decimal), 7-bit address (0x03..0x77)
#   wait 10            # seconds to wait in all for missing buses (default 10, at most 600)
# A line is at most 255 bytes, with no control byte but tabs (and a CR at its
# end); a line that is wrong is reported and left out.
# STM32F030F4_KO: the module for insmod (default
# /lib/modules/$(uname -r)/extra/stm32f030f4_i2c.ko). STM32F030F4_SYSFS: where
# sysfs is (default /sys), STM32F030F4_UDEV_RULES: udev's runtime rules
# (default /run/udev/rules.d; the tests point both at a fake tree).

conf=${STM32F030F4_CONF:-/etc/stm32f030f4_i2c.conf}
ko=${STM32F030F4_KO:-/lib/modules/$(uname -r)/extra/stm32f030f4_i2c.ko}
sys=${STM32F030F4_SYSFS:-/sys}
rules=${STM32F030F4_UDEV_RULES:-/run/udev/rules.d}
max_wait=600 max_line=255 max_conf=65536
drv=$sys/bus/i2c/drivers/STM32F030F4
devices=$sys/bus/i2c/devices
say() { echo "stm32f030f4_i2c: $*"; }
# A decimal number without its leading zeros (which printf and $((...))
# would read as octal).
decimal() {
	d=$1
	while [ "${d#0}" != "$d" ] && [ -n "${d#0}" ]; do d=${d#0}; done
	echo "$d"
}
err() { echo "stm32f030f4_i2c: $*" >&2; status=1; }

case ${1:-start} in
start) ;;
stop | restart | reload) exit 0 ;;
*) echo "usage: $0 start" >&2; exit 2 ;;
esac

status=0
if [ ! -d "$drv" ]; then
	modprobe stm32f030f4_i2c 2>/dev/null || insmod "$ko" ||
		{ err "cannot load the module (modprobe stm32f030f4_i2c, insmod $ko)"; exit 1; }
fi

# Why the config may not be read, if so: it must be a regular file (a FIFO
# or /dev/zero would hold up the boot), not too long, that only root (or
# whoever runs this, for the tests) can write.
conf_refused() {
	# shellcheck disable=SC2046 # ls's fields: mode, links, uid, gid, size
	set -- $(ls -lnLd "$conf" 2>/dev/null)
	case ${1:-} in
	-*) ;;
	*) echo "is not a regular file" && return ;;
	esac
	case $1 in
	?????w* | ????????w*) echo "is writable by others than its owner" && return ;;
	esac
	[ "$3" = 0 ] || [ "$3" = "$(id -u)" ] || { echo "is owned by uid $3, not by root" && return; }
	[ "$5" -le "$max_conf" ] || echo "is longer than $max_conf bytes"
}

# The config, checked line by line before anything is declared. A wrong line
# is reported with its number and left out; the others still count.
group='' wait=10 clients='' have_conf=yes
cr=$(printf '\r')
# Control bytes but tab; a NUL, which shells drop, is read as \001.
ctl=$(printf '\001\002\003\004\005\006\007\010\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037\177')
set -f # no globbing of the config's words
if [ ! -e "$conf" ] && [ ! -L "$conf" ]; then
	say "no $conf: declaring no MCU"
	have_conf=
elif why=$(conf_refused) && [ -n "$why" ]; then
	err "$conf $why: declaring no MCU"
else
	n=0
	while IFS= read -r line || [ -n "$line" ]; do
		n=$((n + 1))
		line=${line%"$cr"}
		# The line is not shown: a control byte would reach the console raw.
		case $line in
		*[$ctl]*)
			err "$conf line $n: a control byte other than a tab (a NUL, CR or ESC, say) is in it"
			continue
			;;
		esac
		if [ ${#line} -gt "$max_line" ]; then
			err "$conf line $n: longer than $max_line bytes"
			continue
		fi
		line=${line%%#*}
		# shellcheck disable=SC2086 # split into words on purpose
		set -- $line
		[ $# -eq 0 ] && continue
		where="$conf line $n"
		if [ $# -gt 2 ]; then
			err "$where: '$*' has more than two words"
			continue
		fi
		case $1 in
		group)
			case ${2:-} in
			'' | -* | *[!A-Za-z0-9_.-]*) err "$where: group '${2:-}' is not a group name" ;;
			*) group=$2 ;;
			esac
			continue
			;;
		wait)
			case ${2:-} in
			'' | *[!0-9]*) err "$where: wait '${2:-}' is not a number of seconds" ;;
			*)
				d=$(decimal "$2")
				if [ ${#d} -gt ${#max_wait} ] || [ "$d" -gt "$max_wait" ]; then
					err "$where: wait '$2' is more than $max_wait seconds"
				else
					wait=$d
				fi
				;;
			esac
			continue
			;;
		esac
		bus=$1 addr=${2:-}
		case $bus in
		*[!0-9]*)
			err "$where: bus '$bus' is not a decimal number"
			continue
			;;
		esac
		bus=$(decimal "$bus")
		hex=${addr#0[xX]}
		case $addr:$hex in
		"$hex":* | *: | *:*[!0-9A-Fa-f]*)
			err "$where: address '$addr' is not 0x hex (0x03 to 0x77)"
			continue
			;;
		esac
		while [ "${hex#0}" != "$hex" ]; do hex=${hex#0}; done
		if [ ${#hex} -gt 2 ] || [ $((0x${hex:-0})) -lt 3 ] || [ $((0x${hex:-0})) -gt 119 ]; then
			err "$where: address '$addr' is not from 0x03 to 0x77"
			continue
		fi
		clients="$clients $n:$bus:$(printf '0x%02x' $((0x$hex)))"
	done <<EOF
$(tr '\000' '\001' <"$conf")
EOF
fi
set +f

# udev's rule in its runtime directory, which takes the place of the one of
# the same name in /usr/lib/udev/rules.d until the next boot: the config's
# group, or none, for every bind from now on. Written before any MCU is
# declared, so that the binds this makes find it; where there is a config.
if [ -d "${rules%/*}" ] && [ -n "$have_conf" ]; then
	rule=$rules/60-stm32f030f4_i2c.rules
	if mkdir -p "$rules" && {
		echo "# From $0 and $conf: the group of the MCUs' writable files (${group:-none}), in the place"
		echo "# of 60-stm32f030f4_i2c.rules until the next boot."
		[ -z "$group" ] || echo "ACTION==\"add|bind\", SUBSYSTEM==\"i2c\", DRIVER==\"STM32F030F4\", RUN+=\"/bin/sh -c 'find /sys%p -maxdepth 1 -type f -perm -020 -exec chgrp $group {} +'\""
	} >"$rule.tmp" && mv -f "$rule.tmp" "$rule"; then
		udevadm control --reload 2>/dev/null || :
	else
		err "cannot write $rule: udev may give the files to group mcu"
	fi
fi

# Declares the listed MCUs. A missing bus is waited for once: the seconds of
# `wait` are for all of them together.
waited=0
for c in $clients; do
	n=${c%%:*} c=${c#*:}
	bus=${c%%:*} addr=${c#*:}
	name=$(printf '%s-%04x' "$bus" $((addr)))
	[ -d "$devices/$name" ] && continue # declared already
	adapter=$devices/i2c-$bus
	while [ ! -e "$adapter/new_device" ] && [ "$waited" -lt "$wait" ]; do
		sleep 1
		waited=$((waited + 1))
	done
	if [ ! -e "$adapter/new_device" ]; then
		err "$conf line $n: no bus i2c-$bus (waited ${waited}s for buses)"
		continue
	fi
	if ! out=$( (echo "STM32F030F4 $addr" >"$adapter/new_device") 2>&1); then
		err "$conf line $n: cannot declare $addr on i2c-$bus: ${out##*: }"
	fi
done

# Every MCU bound, from the config file, a device tree or a board file.
for c in $clients; do
	n=${c%%:*} c=${c#*:}
	name=$(printf '%s-%04x' "${c%%:*}" $((${c#*:})))
	[ -e "$drv/$name" ] || err "$conf line $n: $name is not bound (see dmesg)"
done
for dev in "$drv"/*-*; do
	[ -d "$dev" ] || continue
	# sysfs names hold no blanks: the list splits on them
	files=$(find "$dev/" -maxdepth 1 -type f -perm -020)
	if [ -z "$group" ]; then
		# No group: the files get back the group sysfs gave them, their
		# directory's, where udev's installed rule gave them to group mcu
		# before the config was read. Without a config, udev's rule decides.
		# shellcheck disable=SC2046 # ls's fields: mode, links, uid, gid
		set -- $(ls -lnd "$dev/")
		# shellcheck disable=SC2086
		if [ -n "$have_conf" ] && [ -n "$files" ] && ! out=$(chgrp "$4" $files 2>&1); then
			err "${dev##*/} bound, but its writable files are not of group $4: $(echo "$out" | head -n 1)"
		else
			say "${dev##*/} bound"
		fi
		continue
	fi
	# shellcheck disable=SC2086
	if [ -z "$files" ]; then
		err "${dev##*/} bound, but it has no writable files for group $group"
	elif out=$(chgrp "$group" $files 2>&1); then
		say "${dev##*/} bound, writable files of group $group"
	else
		err "${dev##*/} bound, but its writable files are not of group $group: $(echo "$out" | head -n 1)"
	fi
done
exit "$status"
