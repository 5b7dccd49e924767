/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The MCU's 22 registers and the file of each, for the driver and for the
 * tools around it (mcuctl, the emulated MCU, the stress and bench tools):
 *
 *   MCU_REG(file, register, mode)      a text file; in the order the
 *                                      driver publishes them
 *   MCU_BIN_REG(file, register, mode)  the binary file
 *
 * There is no include guard: a user defines both macros, includes this file
 * and undefines them again.
 */
MCU_REG(boot_version, 0, 0444)
MCU_REG(firmware_version, 1, 0444)
MCU_REG(reset, 2, 0664)
MCU_REG(boot, 3, 0664)
MCU_REG(mode, 4, 0664)
MCU_REG(error, 6, 0444)
MCU_REG(temp_ir, 7, 0444)
MCU_REG(temp_heater, 9, 0444)
MCU_REG(iled_0, 8, 0444)
MCU_REG(iled_1, 10, 0444)
MCU_REG(led0, 11, 0664)
MCU_REG(led1, 12, 0664)
MCU_REG(heater0, 13, 0664)
MCU_REG(day_night, 14, 0664)
MCU_REG(debug, 15, 0664)
MCU_REG(iled_2, 16, 0444)
MCU_REG(led2, 17, 0664)
MCU_REG(temp_ir1, 18, 0444)
MCU_REG(temp_ir2, 19, 0444)
MCU_REG(temp_front, 20, 0444)
MCU_REG(watchdog, 21, 0664)
MCU_BIN_REG(flash, 5, 0664)
