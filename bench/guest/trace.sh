#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Guest part of the MIPS instruction count (busybox sh, PID 1's child): one
# MCU on a zero-cost emulated bus, the kernel's text symbols (all of them
# with vm.kallsyms=all on the command line, else the modules' only), then
# bench/guest/trace_probe's operations while the host traces the machine.
. /guest/lib.sh
sh /guest/setup.sh || exit 1
BUS0=$(adapter_nr mcu-emu-0)
CLIENT0=$(client_dir "$BUS0" $ADDR)
# the per-call log line is still formatted into the log buffer, but not
# written to the console while tracing
echo 1 >/proc/sys/kernel/printk
echo 0 >/proc/sys/kernel/kptr_restrict 2>/dev/null
echo 0 >"$DBG/bus0/delay_us"
echo 0 >"$DBG/bus0/bus_hz"
echo "chunk 128 repeat" >"$DBG/bus0/script"
echo "=== trace ==="
case " $(cat /proc/cmdline) " in
*" vm.kallsyms=all "*) filter=' [tTwW] ' ;;
*) filter=' [tTwW] .*\[' ;;
esac
echo "@@kallsyms begin"
grep "$filter" /proc/kallsyms
echo "@@kallsyms end"
/guest/trace_probe "$CLIENT0" "/dev/i2c-$BUS0" $ADDR "${BENCH_TRACE_REPEAT:-5}" ||
	echo "error: trace_probe failed"
echo clear >"$DBG/bus0/script"
echo "=== end of trace ==="
