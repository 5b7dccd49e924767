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
#    missing adapter at most `wait` seconds in all;
#  - gives the writable files of every bound MCU to the config's group, so
#    that its members can write them (the files are 0664, owner root), and
#    takes the read of `flash` from others (a read takes the data out of the
#    MCU's stream); where udev runs, it first puts a rule in
#    /run/udev/rules.d in the place of 60-stm32f030f4_i2c.rules (group mcu)
#    that does the same with the config's settings, so that udev, at this
#    boot's binds and at every later one, and this script agree whichever
#    comes last;
#  - reads firmware_version of every bound MCU once, so that a dead MCU or
#    one declared on the wrong adapter fails the boot, not a later user.
# Prints one line per bound MCU and one per failure; exits 1 if any line of
# the config is wrong, any MCU it lists is not bound or does not answer, or
# a group or mode not set.
#
# The config file (STM32F030F4_CONF, default /etc/stm32f030f4_i2c.conf), a
# regular file of at most 65536 bytes that only its owner, root, can write
# (else it is refused whole, as sshd and sudo refuse theirs). It is checked
# by name (so that a FIFO or a device there is never opened), then opened
# once and checked again on the open file, which is the one read:
#   # comment; also after a setting
#   group mcu          # the group of the writable files (default: none)
#   0 0x40             # one MCU: bus number (decimal, as in i2c-0) and
#                      # 7-bit address (0x03..0x77)
#   "mcu-emu-0" 0x41   # the same by the adapter's name (its sysfs name
#                      # file; blanks allowed, no '"' or '#')
#   wait 10            # seconds to wait in all for missing adapters
#                      # (default 10, at most 600)
#   check yes          # read each bound MCU once (default yes; or no)
#   flash group        # who may read flash: root and the group (default),
#                      # or all (the driver's own 0664)
# A line is at most 255 bytes, with no control byte but tabs (and a CR at its
# end); a line that is wrong is reported and left out. At most 32 MCUs:
# later MCU lines are reported once and left out.
# STM32F030F4_MODULES: the modules of the running kernel, searched for insmod
# (default /lib/modules/$(uname -r)). STM32F030F4_SYSFS: where sysfs is
# (default /sys), STM32F030F4_UDEV_RULES: udev's runtime rules (default
# /run/udev/rules.d; the tests point all three at a fake tree).

conf=${STM32F030F4_CONF:-/etc/stm32f030f4_i2c.conf}
modules=${STM32F030F4_MODULES:-/lib/modules/$(uname -r)}
sys=${STM32F030F4_SYSFS:-/sys}
rules=${STM32F030F4_UDEV_RULES:-/run/udev/rules.d}
max_wait=600 max_line=255 max_conf=65536 max_mcus=32
drv=$sys/bus/i2c/drivers/STM32F030F4
devices=$sys/bus/i2c/devices
nl='
'
say() { echo "stm32f030f4_i2c: $*"; }
err() { echo "stm32f030f4_i2c: $*" >&2; status=1; }
# Sets dec to a decimal number without its leading zeros (which printf and
# $((...)) would read as octal). No $(...): it runs for every line.
decimal() {
	dec=$1
	while [ "${dec#0}" != "$dec" ] && [ -n "${dec#0}" ]; do dec=${dec#0}; done
}

case ${1:-start} in
start) ;;
stop | restart | reload) exit 0 ;;
*) echo "usage: $0 start" >&2; exit 2 ;;
esac

# The module where there is no modules.dep for modprobe: where kbuild puts
# it (updates/ on newer kernels, 6.12 and 7.1; extra/ on older ones, 4.9
# and 6.1) or DKMS (updates/dkms/), compressed or not.
module_file() {
	for d in updates/dkms updates extra; do
		for z in '' .xz .zst .gz; do
			[ -f "$modules/$d/stm32f030f4_i2c.ko$z" ] && echo "$modules/$d/stm32f030f4_i2c.ko$z" && return
		done
	done
}

status=0
if [ ! -d "$drv" ] && ! why=$(modprobe stm32f030f4_i2c 2>&1); then
	why="cannot load the module: modprobe failed (${why:-no message})"
	ko=$(module_file)
	if [ -z "$ko" ]; then
		err "$why and there is no stm32f030f4_i2c.ko* in $modules/updates/dkms, updates or extra"
		exit 1
	elif ! out=$(insmod "$ko" 2>&1); then
		err "$why and insmod $ko failed (${out:-no message})"
		exit 1
	fi
fi

# Why the config may not be read, if so: $1 must be a regular file (a FIFO
# or /dev/zero would hold up the boot), not too long, that only root (or
# whoever runs this, for the tests) can write.
refused() {
	# shellcheck disable=SC2046 # ls's fields: mode, links, uid, gid, size
	set -- $(ls -lnLd "$1" 2>/dev/null)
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
# is reported with its number and left out; the others still count. Each MCU
# becomes a line of $mcus: "LINE ADDRESS b BUS" or "LINE ADDRESS n NAME".
group='' wait=10 check=yes flash=group mcus='' n_mcus=0 have_conf=yes
cr=$(printf '\r')
# Control bytes but tab; a NUL, which shells drop, is read as \001.
ctl=$(printf '\001\002\003\004\005\006\007\010\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037\177')
set -f # no globbing of the config's words
if [ ! -e "$conf" ] && [ ! -L "$conf" ]; then
	say "no $conf: declaring no MCU"
	have_conf=
elif why=$(refused "$conf") && [ -n "$why" ]; then
	err "$conf $why: declaring no MCU"
elif ! { command exec 3<"$conf"; } 2>/dev/null; then
	err "$conf cannot be opened: declaring no MCU"
elif why=$(refused /proc/self/fd/3) && [ -n "$why" ]; then
	err "$conf $why (it was replaced as it was opened): declaring no MCU"
elif ! text=$(tr '\000' '\001' <&3); then
	err "$conf cannot be read: declaring no MCU"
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
		where="$conf line $n"
		# An adapter by its name: in double quotes, then the address.
		adapter=
		case ${line#"${line%%[! 	]*}"} in
		\"*\"*)
			line=${line#*\"}
			adapter=${line%%\"*} line=${line#*\"}
			[ -n "$adapter" ] || { err "$where: the adapter's name is empty"; continue; }
			;;
		\"*)
			err "$where: the adapter's name has no closing '\"'"
			continue
			;;
		esac
		# shellcheck disable=SC2086 # split into words on purpose
		set -- $line
		[ -n "$adapter" ] && set -- "\"$adapter\"" "$@"
		[ $# -eq 0 ] && continue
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
				decimal "$2"
				if [ ${#dec} -gt ${#max_wait} ] || [ "$dec" -gt "$max_wait" ]; then
					err "$where: wait '$2' is more than $max_wait seconds"
				else
					wait=$dec
				fi
				;;
			esac
			continue
			;;
		check)
			case ${2:-} in
			yes | no) check=$2 ;;
			*) err "$where: check '${2:-}' is not yes or no" ;;
			esac
			continue
			;;
		flash)
			case ${2:-} in
			group | all) flash=$2 ;;
			*) err "$where: flash '${2:-}' is not group or all" ;;
			esac
			continue
			;;
		esac
		bus=$1 addr=${2:-}
		case $adapter:$bus in
		:*[!0-9]*)
			err "$where: bus '$bus' is not a decimal number"
			continue
			;;
		esac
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
		n_mcus=$((n_mcus + 1))
		if [ "$n_mcus" -gt "$max_mcus" ]; then
			[ "$n_mcus" -gt $((max_mcus + 1)) ] ||
				err "$where: more than $max_mcus MCUs: this line and the MCU lines after it are left out"
			continue
		fi
		if [ -n "$adapter" ]; then
			mcus="$mcus$n $((0x$hex)) n $adapter$nl"
		else
			decimal "$bus"
			mcus="$mcus$n $((0x$hex)) b $dec$nl"
		fi
	done <<EOF
$text
EOF
	[ "$n_mcus" -gt 0 ] || [ "$status" -ne 0 ] || say "$conf lists no MCU: declaring none"
fi
exec 3<&-
set +f

# udev's rule in its runtime directory, which takes the place of the one of
# the same name in /usr/lib/udev/rules.d until the next boot: the config's
# group, or none, and who may read flash, for every bind from now on.
# Written before any MCU is declared, so that the binds this makes find it;
# where there is a config.
if [ -d "${rules%/*}" ] && [ -n "$have_conf" ]; then
	rule=$rules/60-stm32f030f4_i2c.rules
	run=${group:+"find /sys%p -maxdepth 1 -type f -perm -020 -exec chgrp $group {} +"}
	[ "$flash" = all ] || run="${run:+$run; }chmod o-r /sys%p/flash"
	if mkdir -p "$rules" && {
		echo "# From $0 and $conf: the group of the MCUs' writable files (${group:-none}),"
		echo "# flash read by $flash, in the place of 60-stm32f030f4_i2c.rules until the next boot."
		[ -z "$run" ] || echo "ACTION==\"add|bind\", SUBSYSTEM==\"i2c\", DRIVER==\"STM32F030F4\", RUN+=\"/bin/sh -c '$run'\""
	} >"$rule.tmp" && mv -f "$rule.tmp" "$rule"; then
		udevadm control --reload 2>/dev/null || :
	else
		err "cannot write $rule: udev may give the files to group mcu"
	fi
fi

# Sets nr to the number of the adapter named $1, found once it has a
# new_device; else to '' (none) or to the numbers of all of them (more).
adapter_named() {
	nr=
	for a in "$devices"/i2c-*; do
		an=
		[ ! -f "$a/name" ] || IFS= read -r an <"$a/name"
		[ "$an" = "$1" ] || continue
		nr="${nr:+$nr, }i2c-${a##*/i2c-}"
	done
	case $nr in
	*,*) ;;
	?*) if [ -e "$devices/$nr/new_device" ]; then nr=${nr#i2c-}; else nr=; fi ;;
	esac
}
# The adapter i2c-$1's name, in brackets, for the messages.
adapter_of() {
	an=
	[ -f "$devices/i2c-$1/name" ] && IFS= read -r an <"$devices/i2c-$1/name"
	echo "i2c-$1${an:+ ($an)}"
}

# Declares the listed MCUs. A missing adapter is waited for once: the
# seconds of `wait` are for all of them together. Each one found becomes
# "LINE BUS ADDRESS" in $found.
waited=0 found=
while read -r n addr kind bus; do
	[ -n "$n" ] || continue
	while :; do
		case $kind in
		n) adapter_named "$bus" ;;
		*) nr= && [ ! -e "$devices/i2c-$bus/new_device" ] || nr=$bus ;;
		esac
		if [ -n "$nr" ] || [ "$waited" -ge "$wait" ]; then break; fi
		sleep 1
		waited=$((waited + 1))
	done
	case $kind:$nr in
	n:*,*)
		err "$conf line $n: more than one adapter is named '$bus' ($nr): give its number"
		continue
		;;
	n:)
		err "$conf line $n: no adapter named '$bus' (waited ${waited}s for adapters)"
		continue
		;;
	b:)
		err "$conf line $n: no bus i2c-$bus (waited ${waited}s for buses)"
		continue
		;;
	esac
	found="$found$n $nr $addr$nl"
	hex=$(printf '0x%02x' "$addr")
	[ -d "$devices/$(printf '%s-%04x' "$nr" "$addr")" ] && continue # declared already
	# cat, not the shell's echo, writes: dash's says "I/O error" whatever
	# the kernel said.
	if ! out=$(echo "STM32F030F4 $hex" | cat 2>&1 >"$devices/i2c-$nr/new_device"); then
		err "$conf line $n: cannot declare $hex on $(adapter_of "$nr"): ${out##*: }"
	fi
done <<EOF
$mcus
EOF

# Every MCU bound, from the config file, a device tree or a board file.
while read -r n nr addr; do
	[ -n "$n" ] || continue
	name=$(printf '%s-%04x' "$nr" "$addr")
	[ -e "$drv/$name" ] || err "$conf line $n: $name is not bound on $(adapter_of "$nr") (see dmesg)"
done <<EOF
$found
EOF
for dev in "$drv"/*-*; do
	[ -d "$dev" ] || continue
	name=${dev##*/}
	adapter=$(adapter_of "${name%-*}")
	on="$name bound on $adapter"
	# sysfs names hold no blanks: the list splits on them
	files=$(find "$dev/" -maxdepth 1 -type f -perm -020)
	# shellcheck disable=SC2086 # $files, split on purpose
	if [ -z "$have_conf" ]; then
		# Without a config, udev's installed rule decides.
		say "$on"
	elif [ -z "$group" ]; then
		# No group: the files get back the group sysfs gave them, their
		# directory's, where udev's installed rule gave them to group mcu
		# before the config was read.
		# shellcheck disable=SC2046 # ls's fields: mode, links, uid, gid
		set -- $(ls -lnd "$dev/")
		if [ -n "$files" ] && ! out=$(chgrp "$4" $files 2>&1); then
			err "$on, but its writable files are not of group $4: $(echo "$out" | head -n 1)"
		else
			say "$on"
		fi
	elif [ -z "$files" ]; then
		err "$on, but it has no writable files for group $group"
	elif out=$(chgrp "$group" $files 2>&1); then
		say "$on, writable files of group $group"
	else
		err "$on, but its writable files are not of group $group: $(echo "$out" | head -n 1)"
	fi
	if [ -n "$have_conf" ] && [ -e "$dev/flash" ]; then
		if [ "$flash" = group ]; then mode=o-r not=readable; else mode=o+r not='not readable'; fi
		out=$(chmod "$mode" "$dev/flash" 2>&1) ||
			err "$on, but its flash is $not by all: $(echo "$out" | head -n 1)"
	fi
	if [ "$check" = yes ] && ! out=$(cat "$dev/firmware_version" 2>&1 >/dev/null); then
		err "$name on $adapter: the MCU does not answer (reading firmware_version: ${out##*: })"
	fi
done
exit "$status"
