#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Guest part of the benchmarks as users meet them (busybox sh, PID 1's
# child), in one boot of the board's kind of guest:
#   1. commands against each other, alternated (bench/guest/pairs): cat of
#      a register file, mcuctl, and a one-shot i2c-dev tool (mcu_i2c), on a
#      zero-cost emulated bus
#   2. flash as a board streams it: at 400 kHz and 1 MHz, as the emulator
#      had it so far (no latency, log line off the console), with a 20 us
#      latency per transfer, and with that and the per-call log line on the
#      console at the kernel's default level
. /guest/lib.sh
sh /guest/setup.sh || exit 1
BUS0=$(adapter_nr mcu-emu-0)
BUS1=$(adapter_nr mcu-emu-1)
CLIENT0=$(client_dir "$BUS0" $ADDR)
# one MCU bound, as on a board: mcuctl needs no -d
del_client "$BUS1" $ADDR
G=/guest
RUNS=${BENCH_RUNS:-15}
ROUNDS=${BENCH_ROUNDS:-5}
echo 1 >/proc/sys/kernel/printk

echo "=== bench ==="
echo "[users]"
echo 0 >"$DBG/bus0/delay_us"
echo 0 >"$DBG/bus0/bus_hz"
emu_set 0 7 300
# the shell loop of cat a script would use for every register file
names=$("$G/mcu_i2c" "$BUS0" show | sed 's/ .*//' | tr '\n' ' ')
for f in $names; do
	[ -f "$CLIENT0/$f" ] || echo "error: no register file $f"
done
printf 'cd %s\nfor f in %s; do cat $f; done\n' "$CLIENT0" "$names" >/tmp/catloop.sh
"$G/pairs" cat_vs_tool "$RUNS" "/bin/cat $CLIENT0/temp_ir" "$G/mcu_i2c $BUS0 get 7"
"$G/pairs" rdwr_vs_get "$RUNS" "$G/mcu_i2c $BUS0 rdwr 7" "$G/mcu_i2c $BUS0 get 7"
"$G/pairs" mcuctl_get_vs_cat "$RUNS" "$G/mcuctl get temp_ir" "/bin/cat $CLIENT0/temp_ir"
"$G/pairs" mcuctl_show_vs_loop "$RUNS" "$G/mcuctl show" "/bin/sh /tmp/catloop.sh"
"$G/pairs" mcuctl_show_vs_tool "$RUNS" "$G/mcuctl show" "$G/mcu_i2c $BUS0 show"
"$G/pairs" tool_show_rdwr_vs_tool "$RUNS" "$G/mcu_i2c $BUS0 show rdwr" "$G/mcu_i2c $BUS0 show"
# start-up alone: mcuctl stopping at its missing subcommand, and the static
# C tool at its usage line, against busybox (cat's binary) doing nothing
"$G/pairs" mcuctl_start_vs_true "$RUNS" "!$G/mcuctl" "/bin/true"
"$G/pairs" tool_start_vs_true "$RUNS" "!$G/mcu_i2c" "/bin/true"
echo "mcuctl_bytes $(wc -c <"$G/mcuctl")"
echo "tool_bytes $(wc -c <"$G/mcu_i2c")"

echo "[flash]"
echo "chunk 128 repeat" >"$DBG/bus0/script"
for hz in 400000 1000000; do
	for how in today latency console; do
		case $how in
		today) lat=0 level=1 ;;
		latency) lat=20 level=1 ;;
		console) lat=20 level=7 ;;
		esac
		echo "$lat" >"$DBG/bus0/delay_us"
		echo "$hz" >"$DBG/bus0/bus_hz"
		echo "$level" >/proc/sys/kernel/printk
		klog_clear
		"$G/sysfs_vs_i2cdev" flash "$CLIENT0" "/dev/i2c-$BUS0" $ADDR "$ROUNDS" |
			sed "s/^/flash $hz $how /" || echo "error: flash run failed"
		echo 1 >/proc/sys/kernel/printk
		# the longest log line of a call as the console gets it, for the
		# board's console model
		echo "flash $hz $how log_line_bytes $(dmesg | grep -E 'Module STM32F030F4: (Writing|Read) ' | awk '{ if (length($0) > n) n = length($0) } END { print n + 1 }')"
	done
done
echo clear >"$DBG/bus0/script"
echo 0 >"$DBG/bus0/delay_us"
echo 0 >"$DBG/bus0/bus_hz"
echo "=== end of bench ==="
