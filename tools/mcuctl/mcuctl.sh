#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# mcuctl in a test guest (busybox sh), on the driver in a booted kernel with
# the emulated MCUs: copied with the static mcuctl binary into /guest, run as
# vm.mode=mcuctl. One line per case, "PASS name" or "FAIL name: why", then
# "N passed, M failed".
. /guest/lib.sh
. /guest/setup.sh >/dev/null
M=${MCUCTL:-/guest/mcuctl}
N0=${CLIENT0##*/}
N1=${CLIENT1##*/}

# run ARGS...: RC, OUT and ERR of one mcuctl call
run() {
	"$M" "$@" >/tmp/.out 2>/tmp/.err
	RC=$?
	OUT=$(cat /tmp/.out)
	ERR=$(cat /tmp/.err)
}
why=
bad() { why="${why:+$why; }$*"; }
expect() { [ "$2" = "$3" ] || bad "$1: got '$2', want '$3'"; }
has() { case $2 in *"$3"*) ;; *) bad "$1: '$2' lacks '$3'" ;; esac; }
ran=0

case_list() {
	run list
	expect rc "$RC" 0
	expect out "$OUT" "$(printf '%s  bus %s  address 0x40\n%s  bus %s  address 0x40' \
		"$N0" "$BUS0" "$N1" "$BUS1")"
}

case_show() {
	emu_set 0 7 300
	emu_set 0 8 215
	emu_set 0 9 512
	tx_clear
	run -d "$N0" show
	expect rc "$RC" 0
	expect lines "$(echo "$OUT" | wc -l)" 23
	has temp_ir "$OUT" "temp_ir              7  ro         300  0x012c"
	has temp_heater "$OUT" "temp_heater          9  ro         512  0x0200"
	has iled_0 "$OUT" "iled_0               8  ro         215  0x00d7"
	expect "word reads" "$(tx | grep -c 'send len=6')" 21
	run -d "$N0" show --json
	expect "json rc" "$RC" 0
	has json "$OUT" '"file": "temp_ir",'
	has json "$OUT" '"value": 300'
}

case_set_get() {
	run -d "$N0" set led0 0x1f
	expect rc "$RC" 0
	expect "led0 register" "$(emu_get 0 11)" 31
	run -d "$N0" get led0
	expect get "$OUT" 31
	before=$(emu_get 0 21)
	run -d "$N1" set watchdog 65535
	expect "MCU 1 watchdog" "$(emu_get 1 21)" 65535
	expect "MCU 0 watchdog" "$(emu_get 0 21)" "$before"
}

case_usage_errors() {
	run -d "$N0" set led0 70000
	expect "range rc" "$RC" 2
	has range "$ERR" "0 to 65535 (0x0 to 0xffff)"
	run -d "$N0" set boot_version 1
	expect "read-only rc" "$RC" 2
	has read-only "$ERR" "read-only"
	run get led0
	expect "several rc" "$RC" 2
	has several "$ERR" "several MCUs are bound ($N0, $N1)"
	run -d 9-0040 show
	expect "missing rc" "$RC" 1
	has missing "$ERR" "bound to STM32F030F4: $N0, $N1"
	run frobnicate
	expect "unknown command rc" "$RC" 2
}

case_flash_round_trip() {
	printf '' >"$DBG/bus0/flash"
	dd if=/dev/urandom of=/tmp/fw.bin bs=1000 count=5 2>/dev/null
	klog_clear
	run -d "$N0" flash write /tmp/fw.bin
	expect "write rc" "$RC" 0
	expect "write output" "$OUT$ERR" ""
	cmp -s "$DBG/bus0/flash" /tmp/fw.bin || bad "MCU flash differs from the file"
	# the kernel hands a write call one page at most (4 or 16 KiB)
	page=$(page_size)
	first=$((page < 5000 ? page : 5000))
	expect "write calls" "$(klog | grep -c 'Writing .* bytes of data to register 5')" \
		$(((5000 + page - 1) / page))
	has "first call" "$(klog)" "Writing $first bytes of data to register 5"
	run -d "$N0" flash read /tmp/back.bin
	expect "read rc" "$RC" 0
	cmp -s /tmp/back.bin /tmp/fw.bin || bad "read back differs"
	run -d "$N0" set reset 1
	"$M" -d "$N0" flash read >/tmp/back2.bin
	expect "stdout read rc" "$?" 0
	cmp -s /tmp/back2.bin /tmp/fw.bin || bad "read to stdout after reset differs"
	# Fewer bytes than a chunk: still read with room for one, cut by mcuctl.
	run -d "$N0" set reset 1
	klog_clear
	run -d "$N0" flash read -n 200 /tmp/few.bin
	expect "-n 200 rc" "$RC" 0
	expect "-n 200 size" "$(wc -c </tmp/few.bin)" 200
	head -c 200 /tmp/fw.bin | cmp -s - /tmp/few.bin || bad "-n 200 differs from the image"
	klog | grep -q 'cannot hold a chunk' && bad "a read too small for a chunk: $(klog | tail -n 1)"
}

# flash read FILE: written in place (mode, owner and a symlink stay), in a
# directory its user may not write; '-' is standard output.
case_flash_read_file() {
	mkdir -p /tmp/ro
	printf 'old' >/tmp/ro/own.bin
	chown user /tmp/ro/own.bin
	chmod 600 /tmp/ro/own.bin
	ln -sf own.bin /tmp/ro/sym.bin
	chmod 555 /tmp/ro
	run -d "$N0" set reset 1
	run -d "$N0" flash read /tmp/ro/sym.bin
	expect "symlink rc" "$RC" 0
	cmp -s /tmp/ro/own.bin /tmp/fw.bin || bad "symlink target differs from the image"
	[ -L /tmp/ro/sym.bin ] || bad "the symlink was replaced"
	expect "mode and owner" "$(ls -ln /tmp/ro/own.bin | awk '{print $1, $3}')" "-rw------- 1000"
	chmod 666 /tmp/ro/own.bin
	run -d "$N0" set reset 1
	out=$(su user -c "$M -d $N0 flash read /tmp/ro/own.bin" 2>&1)
	expect "user in a read-only directory" "$?:$out" "0:"
	cmp -s /tmp/ro/own.bin /tmp/fw.bin || bad "user's read differs from the image"
	expect "directory" "$(ls /tmp/ro | tr '\n' ' ')" "own.bin sym.bin "
	run -d "$N0" set reset 1
	"$M" -d "$N0" flash read - >/tmp/dash.bin
	expect "- rc" "$?" 0
	cmp -s /tmp/dash.bin /tmp/fw.bin || bad "read to - differs from the image"
	[ -e ./- ] && bad "a file named - was made"
	chmod 755 /tmp/ro
}

# What the kernel's kstrtou16 takes, mcuctl set takes: the same texts
# succeed, with the same value, through both.
case_register_text() {
	for t in 12 +12 0x1f 0x0x1f 0x0X1F 0x+1f 0X1f +0x1f 0x 65536 ' 1' '1 '; do
		echo 4242 >"$CLIENT0/led0"
		if printf '%s' "$t" >"$CLIENT0/led0" 2>/dev/null; then
			want=$(cat "$CLIENT0/led0")
			run -d "$N0" set led0 "$t"
			expect "set '$t' rc" "$RC" 0
			expect "set '$t'" "$(cat "$CLIENT0/led0")" "$want"
		else
			run -d "$N0" set led0 "$t"
			expect "set '$t' rc" "$RC" 2
		fi
	done
	expect "+12 by the kernel" "$(printf '+12' >"$CLIENT0/led0" && cat "$CLIENT0/led0")" 12
}

case_mcu_fails() {
	echo "recv 1 -5 sticky" >"$DBG/bus0/fail"
	run -d "$N0" get temp_ir
	expect "get rc" "$RC" 1
	has get "$ERR" "the MCU did not answer or refused the request (see dmesg)"
	run -d "$N0" flash write /tmp/fw.bin
	expect "flash rc" "$RC" 1
	has flash "$ERR" "flash write stopped after 0 bytes"
	echo clear >"$DBG/bus0/fail"
	run -d "$N0" get temp_ir
	expect "after clear" "$RC" 0
}

case_non_root() {
	out=$(su user -c "$M -d $N0 set led0 1" 2>&1)
	expect "user set rc" "$?" 1
	has "user set" "$out" "led0: permission denied (mode 0664, group root): run as root"
	out=$(su user -c "$M -d $N0 get temp_ir" 2>&1)
	expect "user get" "$out" 300
}

case_driver_unloaded() {
	rmmod stm32f030f4_i2c
	run list
	expect rc "$RC" 1
	has message "$ERR" "the driver is not loaded"
}

for c in list show set_get usage_errors flash_round_trip flash_read_file register_text mcu_fails non_root \
	driver_unloaded; do
	why=
	"case_$c"
	report "mcuctl_$c" "$why"
	ran=$((ran + 1))
done
report_cases /guest/mcuctl.sh "$ran"
report_totals
