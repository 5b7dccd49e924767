#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# board/stm32f030f4_i2c-init.sh against a fake sysfs tree: one row per case,
# each with its config file, the adapters and bound MCUs the tree has, and
# what the script must do: its exit status, what it writes to new_device, how
# many seconds it sleeps (a fake sleep counts them), and its output lines
# (globs, the config's path written C, the case's directory R). Every row
# also checks the files' group and flash's mode, and udev's runtime rule.
# Then the unit's start time-out against the longest wait, and the group of
# the files with udev's rule run before and after the script. Every run of
# the script is given at most $limit seconds: one that hangs fails its case.
# Usage: scripts/boot-config-test.sh [SHELL...]   (default: sh; e.g. busybox sh)
set -eu
cd "$(dirname "$0")/.."
. scripts/report.sh
script=$(pwd)/board/stm32f030f4_i2c-init.sh
shell=${*:-sh}
scratch_dir boot-config
limit=60
# the 42 rows below, the unit's time-out, udev's order for 3 configs
plan $((42 + 1 + 3))
# A group the files can be given to: as root any; else one's own. M stands
# in for group mcu, which the installed udev rule gives them to.
if [ "$(id -u)" -eq 0 ]; then G=nogroup M=daemon; else
	G=$(id -gn) M=$(id -Gn | tr ' ' '\n' | grep -vx "$G" | head -n 1)
fi

# Fakes: sleep counts; modprobe fails as it does without modules.dep;
# insmod fails, or loads with FAKE_INSMOD_OK; udevadm succeeds.
mkdir "$scratch/bin"
for f in sleep modprobe insmod udevadm; do
	# shellcheck disable=SC2016 # expanded by the fake, not here
	printf '#!/bin/sh\necho "$0 $*" >>"$FAKE_LOG"\ncase ${0##*/} in\n%s\nesac\n' \
		'sleep | udevadm) exit 0 ;;
modprobe) echo "modprobe: FATAL: Module stm32f030f4_i2c not found in directory /lib/modules/fake" >&2 && exit 1 ;;
insmod) [ -n "${FAKE_INSMOD_OK:-}" ] || { echo "insmod: ERROR: could not insert module $1: Invalid module format" >&2 && exit 1; } ;;' \
		>"$scratch/bin/$f"
	chmod +x "$scratch/bin/$f"
done

# t NAME CONF BUSES BOUND STATUS WRITES SLEEPS OUTPUT
#   CONF: the config file's text (printf %b; "-" for no file)
#   BUSES: adapters i2c-N present, N or N=NAME ('+' for a blank in NAME);
#   "-": none, and no driver directory: the module is not loaded
#   BOUND: clients present and bound
#   WRITES: "bus:line;..." written to new_device; OUTPUT: lines, ";"-separated
t() {
	name=$1 conf=$2 buses=$3 bound=$4 want_status=$5 want_writes=$6 want_sleeps=$7 want_out=$8
	root=$scratch/$name
	sys=$root/sys/bus/i2c
	mkdir -p "$sys/devices" "$root/udev/rules.d" "$root/bin"
	[ "$buses" = - ] || mkdir -p "$sys/drivers/STM32F030F4"
	# Each adapter's new_device a FIFO whose reader keeps every write
	# (each one a separate open, as on sysfs) until it reads END.
	readers='' nrs=''
	for b in $buses; do
		[ "$b" = - ] && continue
		nr=${b%%=*}
		nrs="$nrs $nr"
		mkdir "$sys/devices/i2c-$nr"
		[ "$nr" = "$b" ] || echo "${b#*=}" | tr + ' ' >"$sys/devices/i2c-$nr/name"
		mkfifo "$sys/devices/i2c-$nr/new_device"
		: >"$root/writes-$nr"
		(while cat "$sys/devices/i2c-$nr/new_device" >>"$root/writes-$nr" &&
			! grep -qx END "$root/writes-$nr"; do :; done) &
		readers="$readers $nr"
	done
	for d in $bound; do
		mkdir "$sys/devices/$d"
		for f in led0 flash; do : >"$sys/devices/$d/$f"; chmod 664 "$sys/devices/$d/$f"; done
		for f in temp_ir firmware_version; do printf 5 >"$sys/devices/$d/$f"; chmod 444 "$sys/devices/$d/$f"; done
		ln -s "../../devices/$d" "$sys/drivers/STM32F030F4/$d"
		# As the installed udev rule leaves them before the script runs.
		chgrp "$M" "$sys/devices/$d/led0" "$sys/devices/$d/flash"
	done
	[ "$conf" = - ] || printf '%b' "$conf" >"$root/c.conf"
	env=
	case $name in
	# A directory in place of new_device: opening it fails; /dev/full
	# there: the write fails with ENOSPC.
	declare_fails | declare_write_fails)
		echo END >"$sys/devices/i2c-0/new_device" && wait
		rm "$sys/devices/i2c-0/new_device" && readers= && : >"$root/writes-0"
		if [ "$name" = declare_fails ]; then mkdir "$sys/devices/i2c-0/new_device"; else
			ln -s /dev/full "$sys/devices/i2c-0/new_device"
		fi
		;;
	# Configs that are not what they should be.
	conf_fifo) rm "$root/c.conf" && mkfifo "$root/c.conf" ;;
	conf_dev_zero) rm "$root/c.conf" && ln -s /dev/zero "$root/c.conf" ;;
	conf_group_writable) chmod 664 "$root/c.conf" ;;
	conf_other_writable) chmod 646 "$root/c.conf" ;;
	conf_not_roots) chown 1 "$root/c.conf" ;;
	conf_too_long) head -c 65537 /dev/zero | tr '\000' '#' >"$root/c.conf" ;;
	conf_symlink) mv "$root/c.conf" "$root/good.conf" && ln -s good.conf "$root/c.conf" ;;
	# The config swapped for another, writable by others, right after the
	# script has checked it by name (the last ls of it in this run): the
	# one read must be the one checked.
	conf_swapped)
		printf 'group %s\n0 0x41\n' "$G" >"$root/evil.conf" && chmod 666 "$root/evil.conf"
		# shellcheck disable=SC2016 # expanded by the fake
		printf '#!/bin/sh\nPATH=${PATH#*:} ls "$@"; s=$?\n[ "${*##* }" != "%s" ] || [ ! -e %s ] || mv %s %s\nexit $s\n' \
			"$root/c.conf" "$root/evil.conf" "$root/evil.conf" "$root/c.conf" >"$root/bin/ls"
		chmod +x "$root/bin/ls"
		;;
	conf_read_fails)
		printf '#!/bin/sh\necho "tr: read error: Input/output error" >&2\nexit 1\n' >"$root/bin/tr"
		chmod +x "$root/bin/tr"
		;;
	# The module, found where each build installs it.
	insmod_*)
		rm -r "$sys/drivers/STM32F030F4"
		mkdir -p "$root/modules/extra" "$root/modules/updates/dkms"
		: >"$root/modules/extra/stm32f030f4_i2c.ko"
		if [ "$name" != insmod_fails ]; then
			: >"$root/modules/updates/stm32f030f4_i2c.ko"
			: >"$root/modules/updates/dkms/stm32f030f4_i2c.ko.xz"
			env=FAKE_INSMOD_OK=1
		fi
		;;
	mcu_does_not_answer*) for d in $bound; do rm "$sys/devices/$d/firmware_version" && mkdir "$sys/devices/$d/firmware_version"; done ;;
	esac
	have_conf=
	[ ! -e "$root/c.conf" ] && [ ! -L "$root/c.conf" ] || have_conf=yes
	action=start
	[ "$name" != stop_is_not_start ] || action=stop
	: >"$root/log"
	status=0
	# shellcheck disable=SC2086 # $env and $shell: words
	out=$(env $env FAKE_LOG=$root/log PATH="$root/bin:$scratch/bin:$PATH" STM32F030F4_SYSFS=$root/sys \
		STM32F030F4_CONF=$root/c.conf STM32F030F4_MODULES=$root/modules \
		STM32F030F4_UDEV_RULES=$root/udev/rules.d timeout $limit $shell "$script" $action 2>&1) || status=$?
	out=$(echo "$out" | sed -e "s|$root/c.conf|C|g" -e "s|$root|R|g")
	for b in $readers; do echo END >"$sys/devices/i2c-$b/new_device"; done
	wait
	writes=
	for b in $nrs; do
		[ -f "$root/writes-$b" ] || continue
		while IFS= read -r l; do
			[ "$l" = END ] || writes="$writes$b:$l;"
		done <"$root/writes-$b"
	done
	sleeps=$(grep -c '/sleep 1$' "$root/log" || true)
	why=
	[ "$status" != 124 ] || why="$why; stopped after ${limit}s"
	[ "$status" = "$want_status" ] || why="$why; exit status $status, want $want_status"
	[ "$writes" = "$want_writes" ] || why="$why; new_device got '$writes', want '$want_writes'"
	[ "$sleeps" = "$want_sleeps" ] || why="$why; slept ${sleeps}s, want ${want_sleeps}s"
	# The output, line by line against the globs.
	rest=$out
	old_ifs=$IFS IFS=';'
	for w in $want_out; do
		IFS=$old_ifs
		line=${rest%%"
"*}
		if [ "$line" = "$rest" ]; then rest=; else rest=${rest#*"
"}; fi
		# shellcheck disable=SC2254 # the row's glob
		case $line in
		$w) ;;
		*) why="$why; output line '$line', want '$w'" ;;
		esac
	done
	IFS=$old_ifs
	[ -z "$rest" ] || why="$why; more output: '$rest'"
	# The files of the bound clients: the group the script says (else, with
	# no config, the installed rule's), flash read by others only where the
	# config says so (and left alone without one).
	rule=$root/udev/rules.d/60-stm32f030f4_i2c.rules
	want_group=$M want_flash=664
	if [ -n "$have_conf" ] && [ "$action" = start ]; then
		want_group='' want_flash=660
		case $out in *"writable files of group $G"*) want_group=$G ;; esac
		case $conf in *"flash all"*) want_flash=664 ;; esac
	fi
	for d in $bound; do
		g=$(stat -c %G "$sys/devices/$d/led0") g2=$(stat -c %G "$sys/devices/$d/temp_ir")
		[ -z "$want_group" ] || [ "$g" = "$want_group" ] || why="$why; $d/led0 of group $g, want $want_group"
		[ "$g2" != "$G" ] || [ "$G" = "$(id -gn)" ] || why="$why; $d/temp_ir given to $G"
		f=$(stat -c %a "$sys/devices/$d/flash")
		[ "$f" = "$want_flash" ] || why="$why; $d/flash of mode $f, want $want_flash"
	done
	# udev's runtime rule: none without a config (or for stop), else
	# written and udev told to read it.
	case $have_conf:$action:$name in
	:* | *:stop:* | *:module_not_loadable | *:insmod_fails)
		[ ! -e "$rule" ] || why="$why; a runtime rule written: $(cat "$rule")"
		;;
	*)
		if [ ! -f "$rule" ]; then
			why="$why; no runtime rule written"
		elif ! grep -q '/udevadm control --reload$' "$root/log"; then
			why="$why; udev not told to read the runtime rule"
		fi
		;;
	esac
	case $name in
	stop_is_not_start) [ ! -s "$root/log" ] || why="$why; ran $(head -n 1 "$root/log")" ;;
	insmod_fallback_loads)
		grep -qx "$scratch/bin/insmod $root/modules/updates/dkms/stm32f030f4_i2c.ko.xz" "$root/log" ||
			why="$why; insmod not of DKMS's module: $(grep insmod "$root/log" || :)"
		;;
	esac
	if [ -n "$why" ]; then
		fail "$name" "${why#; }
$(echo "$out" | sed 's/^/    | /')"
	else
		pass "$name"
	fi
}

P=stm32f030f4_i2c:
t all_good "group $G\n\"mcu-emu-0\" 0x40\n1 0x41 # the second\n" "0=mcu-emu-0 1=mcu-emu-1" "0-0040 1-0041" 0 "" 0 \
	"$P 0-0040 bound on i2c-0 (mcu-emu-0), writable files of group $G;$P 1-0041 bound on i2c-1 (mcu-emu-1), writable files of group $G"
t declares_what_it_lists "0 0x40\n1 0x77\n1 0x03\n" "0 1" "" 1 \
	"0:STM32F030F4 0x40;1:STM32F030F4 0x77;1:STM32F030F4 0x03;" 0 \
	"$P C line 1: 0-0040 is not bound*;$P C line 2: 1-0077 is not bound*;$P C line 3: 1-0003 is not bound*"
t decimal_address_refused_others_go_on "1 40\n1 0x28\n" "1" "" 1 "1:STM32F030F4 0x28;" 0 \
	"$P C line 1: address '40' is not 0x hex (0x03 to 0x77);$P C line 2: 1-0028 is not bound*"
t address_range "0 0x02\n0 0x78\n0 0x100\n0 0x0040\n0 0X3\n" "0" "" 1 \
	"0:STM32F030F4 0x40;0:STM32F030F4 0x03;" 0 \
	"$P C line 1: address '0x02' is not from 0x03 to 0x77;$P C line 2: address '0x78' is not from 0x03 to 0x77;$P C line 3: address '0x100' is not from 0x03 to 0x77;$P C line 4: 0-0040 is not bound*;$P C line 5: 0-0003 is not bound*"
t not_hex "0 0x\n0 0xg1\n0 x40\n0\n" "0" "" 1 "" 0 \
	"$P C line 1: address '0x' is not 0x hex*;$P C line 2: address '0xg1' is not 0x hex*;$P C line 3: address 'x40' is not 0x hex*;$P C line 4: address '' is not 0x hex*"
t bus_not_decimal "0/../../../../tmp/x 0x40\n-1 0x40\ni2c-0 0x40\n007 0x40\n" "7" "" 1 "7:STM32F030F4 0x40;" 0 \
	"$P C line 1: bus '0/../../../../tmp/x' is not a decimal number;$P C line 2: bus '-1' is not a decimal number;$P C line 3: bus 'i2c-0' is not a decimal number;$P C line 4: 7-0040 is not bound*"
# Adapters by the name the kernel gives them (blanks and all), with or
# without an adapter of that number; each MCU's lines name its adapter.
t by_name "\"mcu-emu-0\" 0x40\n  \"SMBus PIIX4 adapter at 0700\"\t0x41 # the PC's\n\"mcu-emu-1\" 0x42\n0 0x43\n" \
	"1=mcu-emu-0 0=SMBus+PIIX4+adapter+at+0700 2=mcu-emu-1" "" 1 \
	"1:STM32F030F4 0x40;0:STM32F030F4 0x41;0:STM32F030F4 0x43;2:STM32F030F4 0x42;" 0 \
	"$P C line 1: 1-0040 is not bound on i2c-1 (mcu-emu-0) (see dmesg);$P C line 2: 0-0041 is not bound on i2c-0 (SMBus PIIX4 adapter at 0700) (see dmesg);$P C line 3: 2-0042 is not bound on i2c-2 (mcu-emu-1)*;$P C line 4: 0-0043 is not bound on i2c-0 (SMBus PIIX4 adapter at 0700)*"
t name_errors "wait 1\n\"twin\" 0x40\n\"nosuch\" 0x40\n\"\" 0x40\n\"open 0x40\n\"twin\" 0x40 0x41\n\"twin\"\n" "1=twin 2=twin" "" 1 "" 1 \
	"$P C line 4: the adapter's name is empty;$P C line 5: the adapter's name has no closing '\"';$P C line 6: '\"twin\" 0x40 0x41' has more than two words;$P C line 7: address '' is not 0x hex*;$P C line 2: more than one adapter is named 'twin' (i2c-1, i2c-2): give its number;$P C line 3: no adapter named 'nosuch' (waited 1s for adapters)"
t crlf_stripped "# saved on Windows\r\ngroup $G\r\n0 0x40\r\nwait 2\r\n" "0" "0-0040" 0 "" 0 \
	"$P 0-0040 bound on i2c-0, writable files of group $G"
t crlf_declared "0 0x41\r\n" "0" "" 1 "0:STM32F030F4 0x41;" 0 "$P C line 1: 0-0041 is not bound*"
t last_line_without_newline "0 0x40\n0 0x41" "0" "" 1 "0:STM32F030F4 0x40;0:STM32F030F4 0x41;" 0 \
	"$P C line 1: 0-0040 is not bound*;$P C line 2: 0-0041 is not bound*"
t more_words "0 0x40 0x41\ngroup a b\n" "0" "" 1 "" 0 \
	"$P C line 1: '0 0x40 0x41' has more than two words;$P C line 2: 'group a b' has more than two words"
t bad_settings "wait abc\nwait -1\ngroup\ngroup a/b\nwait\ncheck\ncheck 1\nflash\nflash none\n" "" "" 1 "" 0 \
	"$P C line 1: wait 'abc' is not a number of seconds;$P C line 2: wait '-1' is not a number of seconds;$P C line 3: group '' is not a group name;$P C line 4: group 'a/b' is not a group name;$P C line 5: wait '' is not a number of seconds;$P C line 6: check '' is not yes or no;$P C line 7: check '1' is not yes or no;$P C line 8: flash '' is not group or all;$P C line 9: flash 'none' is not group or all"
t missing_bus_waited_once "wait 3\n5 0x40\n5 0x41\n6 0x42\n0 0x43\n" "0" "" 1 "0:STM32F030F4 0x43;" 3 \
	"$P C line 2: no bus i2c-5 (waited 3s for buses);$P C line 3: no bus i2c-5 (waited 3s for buses);$P C line 4: no bus i2c-6 (waited 3s for buses);$P C line 5: 0-0043 is not bound*"
t wait_leading_zeros "wait 010\n3 0x40\n" "" "" 1 "" 10 \
	"$P C line 2: no bus i2c-3 (waited 10s for buses)"
t group_fails "group nosuchgroup0\n" "0" "0-0040" 1 "" 0 \
	"$P C lists no MCU: declaring none;$P 0-0040 bound on i2c-0, but its writable files are not of group nosuchgroup0: *nosuchgroup0*"
# A directory for new_device: the shell's message; /dev/full: the errno the
# write got (dash's echo would say I/O error).
t declare_fails "0 0x40\n" "0" "" 1 "" 0 \
	"$P C line 1: cannot declare 0x40 on i2c-0: *;$P C line 1: 0-0040 is not bound*"
t declare_write_fails "0 0x40\n" "0=mcu-emu-0" "" 1 "" 0 \
	"$P C line 1: cannot declare 0x40 on i2c-0 (mcu-emu-0): No space left on device;$P C line 1: 0-0040 is not bound*"
t declared_already_not_twice "0 0x40\n" "0" "0-0040" 0 "" 0 "$P 0-0040 bound on i2c-0"
# Each MCU read once after binding, unless the config says not to.
t mcu_does_not_answer "0 0x40\n" "0=mcu-emu-0" "0-0040" 1 "" 0 \
	"$P 0-0040 bound on i2c-0 (mcu-emu-0);$P 0-0040 on i2c-0 (mcu-emu-0): the MCU does not answer (reading firmware_version: Is a directory)"
t mcu_does_not_answer_unchecked "check no\n0 0x40\n" "0=mcu-emu-0" "0-0040" 0 "" 0 "$P 0-0040 bound on i2c-0 (mcu-emu-0)"
t flash_read_by_all "flash all\ngroup $G\n0 0x40\n" "0" "0-0040" 0 "" 0 "$P 0-0040 bound on i2c-0, writable files of group $G"
# Without a config, the installed rule decides: no runtime rule, the files'
# group and modes left as they are.
t no_config "-" "0" "0-0040" 0 "" 0 "$P no C: declaring no MCU;$P 0-0040 bound on i2c-0"
t shipped_config_declares_nothing "$(sed 's/\\/\\\\/g' board/stm32f030f4_i2c.conf)" "0" "" 0 "" 0 "$P C lists no MCU: declaring none"
t stop_is_not_start "group $G\n0 0x40\n" "0" "0-0040" 0 "" 0 ""
# The module: modprobe's reason, then insmod of the module where each build
# installs it (DKMS's first), and insmod's reason.
t module_not_loadable "0 0x40\n" "-" "" 1 "" 0 \
	"$P cannot load the module: modprobe failed (modprobe: FATAL: Module stm32f030f4_i2c not found in directory /lib/modules/fake) and there is no stm32f030f4_i2c.ko* in R/modules/updates/dkms, updates or extra"
t insmod_fails "0 0x40\n" "0" "" 1 "" 0 \
	"$P cannot load the module: modprobe failed (modprobe: FATAL: Module *not found*) and insmod R/modules/extra/stm32f030f4_i2c.ko failed (insmod: ERROR: could not insert module R/modules/extra/stm32f030f4_i2c.ko: Invalid module format)"
t insmod_fallback_loads "0 0x40\n" "0" "" 1 "0:STM32F030F4 0x40;" 0 "$P C line 1: 0-0040 is not bound*"
# The longest wait is 600 s (taken without a word); a longer one, however
# long, is reported and left out.
t wait_at_most_600 "wait 601\nwait 4294967297\nwait 99999999999999999999\nwait 0600\nwait 2\n3 0x40\nwait 601\n" "" "" 1 "" 2 \
	"$P C line 1: wait '601' is more than 600 seconds;$P C line 2: wait '4294967297' is more than 600 seconds;$P C line 3: wait '99999999999999999999' is more than 600 seconds;$P C line 7: wait '601' is more than 600 seconds;$P C line 6: no bus i2c-3 (waited 2s for buses)"
# At most 32 MCUs: the 33rd line is reported, it and the later ones left out.
mcus='' writes='' lines=''
i=3
while [ $i -le 36 ]; do
	mcus="${mcus}0 $(printf 0x%02x $i)\n"
	[ $i -gt 34 ] || writes="${writes}0:STM32F030F4 $(printf 0x%02x $i);" lines="$lines;$P C line $((i - 2)): $(printf 0-%04x $i) is not bound*"
	i=$((i + 1))
done
t at_most_32_mcus "$mcus" "0" "" 1 "$writes" 0 "$P C line 33: more than 32 MCUs: this line and the MCU lines after it are left out$lines"
# A config that would hold up the boot, or that others than root can write:
# refused whole, nothing declared, no group given. The name is checked, and
# the file opened checked again: swapped for another meanwhile, neither is
# read. A failed read is no empty config.
for c in conf_fifo conf_dev_zero; do
	t $c "0 0x40\n" "0" "0-0040" 1 "" 0 "$P C is not a regular file: declaring no MCU;$P 0-0040 bound on i2c-0"
done
t conf_group_writable "group $G\n0 0x40\n" "0" "0-0040" 1 "" 0 \
	"$P C is writable by others than its owner: declaring no MCU;$P 0-0040 bound on i2c-0"
t conf_other_writable "group $G\n0 0x40\n" "0" "0-0040" 1 "" 0 \
	"$P C is writable by others than its owner: declaring no MCU;$P 0-0040 bound on i2c-0"
if [ "$(id -u)" -eq 0 ]; then
	t conf_not_roots "group $G\n0 0x40\n" "0" "0-0040" 1 "" 0 \
		"$P C is owned by uid 1, not by root: declaring no MCU;$P 0-0040 bound on i2c-0"
else
	skip conf_not_roots "needs root (to give the config to uid 1)"
fi
t conf_swapped "0 0x40\n" "0" "0-0040" 1 "" 0 \
	"$P C is writable by others than its owner (it was replaced as it was opened): declaring no MCU;$P 0-0040 bound on i2c-0"
t conf_read_fails "group $G\n0 0x40\n" "0" "0-0040" 1 "" 0 \
	"tr: read error: Input/output error;$P C cannot be read: declaring no MCU;$P 0-0040 bound on i2c-0"
t conf_symlink "group $G\n0 0x40\n" "0" "0-0040" 0 "" 0 "$P 0-0040 bound on i2c-0, writable files of group $G"
t conf_too_long "-" "0" "" 1 "" 0 "$P C is longer than 65536 bytes: declaring no MCU"
# 65536 bytes of lines of 255: both limits, at the limit.
t conf_at_limit "$({ echo '0 0x40'; yes "$(head -c 255 /dev/zero | tr '\000' '#')"; } | head -c 65536)" "0" "" 1 \
	"0:STM32F030F4 0x40;" 0 "$P C line 1: 0-0040 is not bound*"
# A NUL (which shells drop: 0x4 NUL 5 would be 0x45), an ESC, a CR in the
# middle: the line is left out, and not shown; a tab is a blank.
t control_bytes "0 0x4\0005\n\033[2J0 0x41\n0 0x42\r0 0x43\n0\t0x44\n\177\n" "0" "" 1 "0:STM32F030F4 0x44;" 0 \
	"$P C line 1: a control byte other than a tab*;$P C line 2: a control byte*;$P C line 3: a control byte*;$P C line 5: a control byte*;$P C line 4: 0-0044 is not bound*"
zeros=$(head -c 32000 /dev/zero | tr '\000' 0)
t long_lines "${zeros}1 0x40\n# $(head -c 254 /dev/zero | tr '\000' x)\n0 0x41 # $(head -c 245 /dev/zero | tr '\000' x)\n" "0" "" 1 \
	"0:STM32F030F4 0x41;" 0 "$P C line 1: longer than 255 bytes;$P C line 2: longer than 255 bytes;$P C line 3: 0-0041 is not bound*"
# The unit gives the script longer than its longest wait, and no longer
# than a bound: a oneshot unit has no start time-out of its own.
unit=board/systemd/stm32f030f4_i2c.service
max_wait=$(sed -n 's/^max_wait=\([0-9]*\).*/\1/p' "$script")
timeout=$(sed -n 's/^TimeoutStartSec=\([0-9]*\)$/\1/p' "$unit")
if [ -n "$max_wait" ] && [ -n "$timeout" ] && [ "$timeout" -gt "$max_wait" ]; then
	pass unit_start_timeout
else
	fail unit_start_timeout "TimeoutStartSec '$timeout' (in seconds) is not more than the longest wait '$max_wait'"
fi

# udev's rule and the script, in either order, at boot and at a later bind:
# the files end up with the config's group, or with none given, and flash
# not readable by others. The rule's
# action is run as udev runs it (with %p the client's path under the fake
# sysfs); the rule is the script's runtime one once the script has written
# it, and the installed one before, its group mcu stood in for by $M.
# udev_action ROOT DEV: the rule in effect runs for DEV.
udev_action() {
	rule=$1/udev/rules.d/60-stm32f030f4_i2c.rules
	[ -f "$rule" ] || rule=$scratch/installed.rules
	action=$(sed -n 's/.*RUN+="\(.*\)"$/\1/p' "$rule")
	[ -z "$action" ] || eval "$(echo "$action" | sed "s|/sys%p|$1/sys/bus/i2c/devices/$2|g")" 2>/dev/null
}
sed "s/chgrp mcu /chgrp $M /" board/60-stm32f030f4_i2c.rules >"$scratch/installed.rules"
# The rule's keys as the installed one has them (a line continued with \).
keys() { sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' "$1" | sed -n 's/ RUN+=.*//p'; }
for conf in "group $G" "group $M" "# no group"; do
	[ -n "$M" ] || { skip "udev_order ($conf)" "no group of one's own to stand in for mcu"; continue; }
	why='' result=
	for order in udev_first udev_last; do
		root=$scratch/udev-$order-${conf##* }
		d=$root/sys/bus/i2c/devices/0-0040
		mkdir -p "$root/udev" "$root/sys/bus/i2c/drivers/STM32F030F4" "$d"
		for f in led0 flash temp_ir; do : >"$d/$f"; done
		chmod 664 "$d/led0" "$d/flash" && chmod 444 "$d/temp_ir"
		ln -s ../../devices/0-0040 "$root/sys/bus/i2c/drivers/STM32F030F4/0-0040"
		printf '%s\n0 0x40\n' "$conf" >"$root/c.conf"
		run() {
			# shellcheck disable=SC2086 # $shell: words
			FAKE_LOG=$root/log PATH="$scratch/bin:$PATH" STM32F030F4_SYSFS=$root/sys STM32F030F4_CONF=$root/c.conf \
				STM32F030F4_UDEV_RULES=$root/udev/rules.d timeout $limit $shell "$script" start >/dev/null 2>&1 || :
		}
		# At boot: the bind's rule before or after the script's own chgrp;
		# then a later bind (a rebind, udevadm trigger) after it.
		if [ $order = udev_first ]; then udev_action "$root" 0-0040 && run; else run && udev_action "$root" 0-0040; fi
		boot=$(stat -c %G:%a "$d/led0" "$d/flash" | tr '\n' ' ')
		chgrp "$(id -gn)" "$d/led0" "$d/flash" && chmod 664 "$d/flash" && udev_action "$root" 0-0040
		later=$(stat -c %G:%a "$d/led0" "$d/flash" | tr '\n' ' ')
		result="$result $order:$boot,$later"
		rule=$root/udev/rules.d/60-stm32f030f4_i2c.rules
		! grep -q RUN "$rule" 2>/dev/null || [ "$(keys "$rule")" = "$(keys board/60-stm32f030f4_i2c.rules)" ] ||
			why="$why; the runtime rule's keys are not the installed one's"
	done
	case $conf in "# no group") want=$(id -gn) ;; *) want=${conf#group } ;; esac
	want="$want:664 $want:660 "
	[ "$result" = " udev_first:$want,$want udev_last:$want,$want" ] ||
		why="$why; groups (at boot, at a later bind)$result, want $want"
	report "udev_order ($conf)" "${why#; }"
done

summary
