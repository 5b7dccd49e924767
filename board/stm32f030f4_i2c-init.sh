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
#    that its members can write them (the files are 0664, owner root).
# Prints one line per bound MCU and one per failure; exits 1 if any line of
# the config is wrong, any MCU it lists is not bound, or a group not set.
#
# The config file (STM32F030F4_CONF, default /etc/stm32f030f4_i2c.conf):
#   # comment; also after a setting
#   group mcu          # the group of the writable files (default: none)
#   0 0x40             # one MCU: bus number (decimal), 7-bit address (0x03..0x77)
#   wait 10            # seconds to wait in all for missing buses (default 10)
# STM32F030F4_KO: the module for insmod (default
# /lib/modules/$(uname -r)/extra/stm32f030f4_i2c.ko). STM32F030F4_SYSFS: where
# sysfs is (default /sys; the tests point it at a fake tree).

conf=${STM32F030F4_CONF:-/etc/stm32f030f4_i2c.conf}
ko=${STM32F030F4_KO:-/lib/modules/$(uname -r)/extra/stm32f030f4_i2c.ko}
sys=${STM32F030F4_SYSFS:-/sys}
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

# The config, checked line by line before anything is declared. A wrong line
# is reported with its number and left out; the others still count.
group='' wait=10 clients=''
cr=$(printf '\r')
set -f # no globbing of the config's words
if [ -r "$conf" ]; then
	n=0
	while IFS= read -r line || [ -n "$line" ]; do
		n=$((n + 1))
		line=${line%"$cr"}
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
			*) wait=$(decimal "$2") ;;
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
	done <"$conf"
else
	say "no $conf: declaring no MCU"
fi
set +f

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
	if [ -z "$group" ]; then
		say "${dev##*/} bound"
		continue
	fi
	# sysfs names hold no blanks: the list splits on them
	files=$(find "$dev/" -maxdepth 1 -type f -perm -020)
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
