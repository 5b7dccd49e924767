#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# A session with one bound MCU, as a user would have it.
. /guest/lib.sh
show() { printf '\n# %s\n' "$*"; sh -c "$*"; }
load_i2c_dev
load_emu || exit 1
CLIENT0=$(client_dir "$BUS0" $ADDR)
echo "=== demo ==="
uname -r -m
echo "emulated MCU on i2c-$BUS0 ($(cat /sys/bus/i2c/devices/i2c-$BUS0/name)), address $ADDR"
show "insmod $MODDIR/stm32f030f4_i2c.ko"
show "echo STM32F030F4 $ADDR > /sys/bus/i2c/devices/i2c-$BUS0/new_device"
cd "$CLIENT0" || exit 1
show "cd $CLIENT0; ls -l"
show "cat temp_ir; echo"
show "tail -n 2 $DBG/transcript"
show "cat led0; echo"
show "echo 1 > led0"
show "cat led0; echo"
show "echo abc > led0"
show "echo 7 > temp_ir"
show "echo 'recv 1 -121 sticky' > $DBG/bus0/fail   # the MCU stops answering"
show "cat temp_ir"
show "echo clear > $DBG/bus0/fail"
show "dd if=/dev/urandom of=/tmp/image bs=1000 count=3 2>/dev/null"
show "dd if=/tmp/image of=flash bs=4096"
show "dd if=flash of=/tmp/back bs=4096 count=1"
show "cmp /tmp/image /tmp/back && echo flash read back identical"
show "dmesg | grep -E 'STM32F030F4|^(\[[ 0-9.]*\] )?Module' | tail -n 12"
echo "=== end of demo ==="
