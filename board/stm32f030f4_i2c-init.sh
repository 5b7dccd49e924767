#!/bin/sh
# stm32f030f4_i2c at boot, for a board's init (busybox sh; as a SysV or
# busybox rcS script: /etc/init.d/S60stm32f030f4_i2c start):
#  - loads the module: modprobe, or insmod where there is no modules.dep;
#  - declares each MCU the config file lists that nothing has declared yet
#    (device tree or board file), and waits for its bus to appear;
#  - gives the writable files of every bound MCU to the config's group, so
#    that its members can write them (the files are 0664, owner root).
# Prints one line per MCU; exits 1 if any MCU is not bound or its group not set.
#
# The config file (STM32F030F4_CONF, default /etc/stm32f030f4_i2c.conf):
#   # comment
#   group mcu          # the group of the writable files (default: none)
#   0 0x40             # bus number and 7-bit address of one MCU, one per line
#   wait 10            # seconds to wait for a bus to appear (default 10)
# STM32F030F4_KO: the module for insmod (default
# /lib/modules/$(uname -r)/extra/stm32f030f4_i2c.ko).

conf=${STM32F030F4_CONF:-/etc/stm32f030f4_i2c.conf}
ko=${STM32F030F4_KO:-/lib/modules/$(uname -r)/extra/stm32f030f4_i2c.ko}
drv=/sys/bus/i2c/drivers/STM32F030F4
say() { echo "stm32f030f4_i2c: $*"; }

case ${1:-start} in
start) ;;
stop | restart | reload) exit 0 ;;
*) echo "usage: $0 start" >&2; exit 2 ;;
esac

if [ ! -d "$drv" ]; then
	modprobe stm32f030f4_i2c 2>/dev/null || insmod "$ko" ||
		{ say "cannot load the module (modprobe stm32f030f4_i2c, insmod $ko)"; exit 1; }
fi

group='' wait=10 clients=''
if [ -r "$conf" ]; then
	while read -r a b rest; do
		case $a in
		'' | '#'*) ;;
		group) group=$b ;;
		wait) wait=$b ;;
		*) clients="$clients $a:$b" ;;
		esac
	done <"$conf"
else
	say "no $conf: declaring no MCU"
fi

status=0
for c in $clients; do
	bus=${c%%:*} addr=${c#*:}
	dev=/sys/bus/i2c/devices/$(printf '%s-%04x' "$bus" "$addr")
	[ -d "$dev" ] && continue # declared already
	n=0
	while [ ! -e "/sys/bus/i2c/devices/i2c-$bus/new_device" ] && [ "$n" -lt "$wait" ]; do
		sleep 1
		n=$((n + 1))
	done
	echo "STM32F030F4 $addr" >"/sys/bus/i2c/devices/i2c-$bus/new_device" ||
		{ say "cannot declare $addr on i2c-$bus"; status=1; }
done

# Every MCU bound, from the config file, a device tree or a board file.
for c in $clients; do
	dev=$(printf '%s-%04x' "${c%%:*}" "${c#*:}")
	[ -e "$drv/$dev" ] || { say "$dev is not bound (see dmesg)"; status=1; }
done
for dev in "$drv"/*-*; do
	[ -d "$dev" ] || continue
	if [ -n "$group" ]; then
		# shellcheck disable=SC2044 # sysfs names hold no blanks
		for f in $(find "$dev/" -maxdepth 1 -type f -perm -020); do
			chgrp "$group" "$f" || status=1
		done
	fi
	say "${dev##*/} bound${group:+, writable files of group $group}"
done
exit "$status"
