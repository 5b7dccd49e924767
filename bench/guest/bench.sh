#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Guest part of the benchmarks (busybox sh, PID 1's child): the driver
# against user-space i2c-dev on the same emulated MCU, in one boot.
#   1. zero-cost bus: register reads through sysfs vs the same exchanges
#      through /dev/i2c-N
#   2. the emulator charging 400 kHz wire time per transfer: flash write and
#      read of a page, through the driver and through i2c-dev
. /guest/lib.sh
sh /guest/setup.sh || exit 1
BUS0=$(adapter_nr mcu-emu-0)
CLIENT0=$(client_dir "$BUS0" $ADDR)
BIN=/guest/sysfs_vs_i2cdev
N=${BENCH_READS:-20000}
ROUNDS=${BENCH_ROUNDS:-7}
# nothing of the driver's log on the serial console while timing
echo 1 >/proc/sys/kernel/printk

echo "=== bench ==="
[ -c "/dev/i2c-$BUS0" ] || { echo "error: no /dev/i2c-$BUS0 (i2c-dev.ko missing?)"; echo "=== end of bench ==="; exit 1; }
echo "cpus $(grep -c ^processor /proc/cpuinfo)"
echo 0 >"$DBG/bus0/delay_us"
echo 0 >"$DBG/bus0/bus_hz"
emu_set 0 7 300
echo "[regs]"
tx_clear
"$BIN" regs "$CLIENT0" "/dev/i2c-$BUS0" $ADDR 1 1 >/dev/null || echo "error: regs run failed"
# one read each way (and the name and /dev/zero reads, which move nothing)
echo "transfers_one_read_each_way $(tx | grep -c ' len=')"
"$BIN" regs "$CLIENT0" "/dev/i2c-$BUS0" $ADDR "$N" "$ROUNDS" || echo "error: regs run failed"
tx_clear

echo "[flash]"
echo 400000 >"$DBG/bus0/bus_hz"
echo "bus_hz $(cat "$DBG/bus0/bus_hz")"
echo "chunk 128 repeat" >"$DBG/bus0/script"
# the script answers every receive; the block writes' short replies too,
# which the driver and the i2c-dev loop both receive and ignore
"$BIN" flash "$CLIENT0" "/dev/i2c-$BUS0" $ADDR "$ROUNDS" || echo "error: flash run failed"
echo clear >"$DBG/bus0/script"
echo 0 >"$DBG/bus0/bus_hz"
echo "=== end of bench ==="
