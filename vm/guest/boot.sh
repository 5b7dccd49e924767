#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Binding at boot, in a guest (busybox sh), vm.mode=boot:
#  - board file: the emulated adapter declares its MCUs itself with an
#    i2c_board_info of type "STM32F030F4" (declare=1), and the driver, loaded
#    afterwards, binds them;
#  - boot script: board/stm32f030f4_i2c-init.sh run by busybox's rcS as a
#    board's init runs it, with a config file naming both MCUs (one by its
#    adapter's name, one by bus number) and group "mcu"; then a member of
#    "mcu" writes led0 and a non-member can neither write it nor read
#    flash; then an address where no MCU answers fails the script.
# One line per case, "PASS name" or "FAIL name: why", then "N passed, M failed".
. /guest/lib.sh
why=
bad() { why="${why:+$why; }$*"; }
expect() { [ "$2" = "$3" ] || bad "$1: got '$2', want '$3'"; }
load_i2c_dev

case_board_info_binds() {
	insmod "$MODDIR/i2c_mcu_emu.ko" declare=1 || { bad "insmod i2c_mcu_emu declare=1"; return; }
	BUS0=$(adapter_nr mcu-emu-0) && BUS1=$(adapter_nr mcu-emu-1)
	C0=$(client_dir "$BUS0" $ADDR)
	expect "declared client's name" "$(cat "$C0/name" 2>&1)" STM32F030F4
	is_bound "$C0" && bad "bound before the driver is loaded"
	load_driver || { bad "insmod stm32f030f4_i2c"; return; }
	for b in "$BUS0" "$BUS1"; do
		is_bound "$(client_dir "$b" $ADDR)" || bad "client on i2c-$b not bound"
	done
	emu_set 0 7 300
	expect "temp_ir" "$(cat "$C0/temp_ir" 2>&1)" 300
	rmmod stm32f030f4_i2c || bad "rmmod stm32f030f4_i2c"
	rmmod i2c_mcu_emu || bad "rmmod i2c_mcu_emu"
	[ -d "$C0" ] && bad "client still there after the adapter left"
}

case_boot_script_binds_and_sets_the_group() {
	# The board: its I2C controller's driver, users, the config and the script.
	insmod "$MODDIR/i2c_mcu_emu.ko" || { bad "insmod i2c_mcu_emu"; return; }
	BUS0=$(adapter_nr mcu-emu-0) && BUS1=$(adapter_nr mcu-emu-1)
	echo 'mcu:x:1001:user' >>/etc/group
	echo 'other:x:1002:1002:other:/home:/bin/sh' >>/etc/passwd
	echo 'other:x:1002:' >>/etc/group
	printf '# the two MCUs\ngroup mcu\n"mcu-emu-0" 0x40\n\n%s 0x40\n' "$BUS1" >/etc/stm32f030f4_i2c.conf
	mkdir -p /etc/init.d
	cp /guest/stm32f030f4_i2c-init.sh /etc/init.d/S60stm32f030f4_i2c
	printf '#!/bin/sh\nfor s in /etc/init.d/S??*; do [ -x "$s" ] && "$s" start; done\n' >/etc/init.d/rcS
	chmod 755 /etc/init.d/rcS /etc/init.d/S60stm32f030f4_i2c
	out=$(/etc/init.d/rcS 2>&1) || bad "rcS: $out"
	C0=$(client_dir "$BUS0" $ADDR) C1=$(client_dir "$BUS1" $ADDR)
	expect "script output" "$out" "$(printf 'stm32f030f4_i2c: %s bound on i2c-%s (mcu-emu-0), writable files of group mcu\nstm32f030f4_i2c: %s bound on i2c-%s (mcu-emu-1), writable files of group mcu' \
		"${C0##*/}" "$BUS0" "${C1##*/}" "$BUS1")"
	is_bound "$C0" && is_bound "$C1" || bad "not both bound"
	expect "led0 owner" "$(stat -c '%a %U %G' "$C1/led0")" "664 root mcu"
	expect "flash owner" "$(stat -c '%a %U %G' "$C1/flash")" "660 root mcu"
	expect "temp_ir owner" "$(stat -c '%a %U %G' "$C1/temp_ir")" "444 root root"
	as() { su "$1" -c "$2" 2>&1; }
	expect "member writes led0" "$(errname "$(as user "printf 1 > $C0/led0")")" OK
	expect "led0 register" "$(emu_get 0 11)" 1
	expect "non-member writes led0" "$(errname "$(as other "printf 2 > $C0/led0")")" EACCES
	expect "led0 register after the non-member" "$(emu_get 0 11)" 1
	expect "non-member reads flash" "$(errname "$(as other "cat $C0/flash" | sed -n 's/^cat: //p')")" EACCES
	# Run again (a restart): nothing declared twice, same result.
	out=$(/etc/init.d/S60stm32f030f4_i2c start 2>&1) || bad "second run: $out"
	expect "second run clients" "$(ls -d /sys/bus/i2c/devices/*-0040 | wc -l)" 2
	# An address where nothing answers: bound (binding sends nothing), but
	# the read after it fails the script, naming the MCU and its adapter.
	echo '"mcu-emu-0" 0x41' >>/etc/stm32f030f4_i2c.conf
	C2=$(client_dir "$BUS0" 0x41)
	out=$(/etc/init.d/S60stm32f030f4_i2c start 2>&1) && bad "a run with no MCU at 0x41 succeeded: $out"
	case $out in
	*"stm32f030f4_i2c: ${C2##*/} on i2c-$BUS0 (mcu-emu-0): the MCU does not answer (reading firmware_version: "*) ;;
	*) bad "no MCU at 0x41: $out" ;;
	esac
	del_client "$BUS0" 0x41
}

ran=0
run_case() {
	why=
	"case_$1"
	report "$1" "$why"
	ran=$((ran + 1))
}
echo "=== boot ==="
run_case board_info_binds
run_case boot_script_binds_and_sets_the_group
report "kernel log clean" "$(klog | grep -E "$BAD" | head -n 5 | tr '\n' '|')"
report_cases /guest/boot.sh "$ran"
report_totals
