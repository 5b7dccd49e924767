#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Loads the emulated-MCU adapters and the driver and binds one MCU on each
# emulated bus at 0x40; CLIENT0/CLIENT1 name their directories.
. /guest/lib.sh
load_i2c_dev
load_emu || { echo "setup: cannot load i2c_mcu_emu"; exit 1; }
load_driver || { echo "setup: cannot load stm32f030f4_i2c"; exit 1; }
new_client "$BUS0" STM32F030F4 $ADDR
new_client "$BUS1" STM32F030F4 $ADDR
CLIENT0=$(client_dir "$BUS0" $ADDR)
CLIENT1=$(client_dir "$BUS1" $ADDR)
cat >/etc/profile <<EOT
. /guest/lib.sh
BUS0=$BUS0 BUS1=$BUS1 CLIENT0=$CLIENT0 CLIENT1=$CLIENT1
echo "MCU 0: \$CLIENT0 (bus i2c-$BUS0)   MCU 1: \$CLIENT1 (bus i2c-$BUS1)"
echo "emulator controls: \$DBG"
cd \$CLIENT0
EOT
