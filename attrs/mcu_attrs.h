/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Register files and the "flash" file of a bound MCU.
 *
 * The sysfs callbacks (mcu_attrs.c) only find the client and the register
 * behind a file; what a read or write of the file does is in
 * mcu_handlers.cpp, behind the functions below, where the C callbacks and
 * the C++ handlers meet.
 */
#ifndef MCU_ATTRS_H
#define MCU_ATTRS_H

#include "mcu_kernel.h"

/*
 * The MCU's registers are 0 to MCU_NR_REGISTERS - 1, each with one line of
 * mcu_registers.h (checked when mcu_handlers.cpp is compiled).
 */
#define MCU_NR_REGISTERS	22

#ifdef __cplusplus
extern "C" {
#endif

/* A text file: characters shown or bytes consumed, else -1 or -ERESTARTSYS. */
int stm32f030f4_i2c_mcu_show_register(struct i2c_client *client, u8 reg,
				      char *buf);
int stm32f030f4_i2c_mcu_store_register(struct i2c_client *client, u8 reg,
				       const char *buf, __SIZE_TYPE__ count);

/* "flash": one whole block transfer under one hold of the lock. */
int stm32f030f4_i2c_mcu_flash_write(struct i2c_client *client, u8 reg,
				    const char *buf, __SIZE_TYPE__ count);
int stm32f030f4_i2c_mcu_flash_read(struct i2c_client *client, u8 reg,
				   char *buf, __SIZE_TYPE__ count);

#ifndef __cplusplus
extern const struct attribute_group defattr_group;
#endif

#ifdef __cplusplus
}
#endif

#endif /* MCU_ATTRS_H */
