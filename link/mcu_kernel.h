/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel as the protocol and handler code sees it.
 *
 * That code is freestanding C++ and includes no kernel header: what it needs
 * from the kernel goes through these C functions, thin wrappers kept in
 * mcu_kernel.c, critical_section among them. The one exception is memcpy()
 * and memset(), the kernel's own, which it calls directly (mcu_cxx.hpp
 * declares them) and which the compiler also calls for copies and clears of
 * whole frames.
 */
#ifndef MCU_KERNEL_H
#define MCU_KERNEL_H

#ifdef __cplusplus
#include "mcu_cxx.hpp"
extern "C" {
#endif

struct i2c_client;

/*
 * i2c_master_send()/i2c_master_recv(): @len on success, else an error or
 * the short count the adapter reported.
 */
int stm32f030f4_i2c_mcu_send(struct i2c_client *client, const char *buf,
			     int len);
int stm32f030f4_i2c_mcu_recv(struct i2c_client *client, char *buf, int len);

/* printk() at the default level. */
__printf(1, 2) void stm32f030f4_i2c_mcu_log(const char *fmt, ...);

/* kstrtou16(): 0 and *@value set, or an error and *@value untouched. */
int stm32f030f4_i2c_mcu_kstrtou16(const char *text, unsigned int base,
				  unsigned short *value);

/* sprintf(buf, "%d", value): the characters written. */
int stm32f030f4_i2c_mcu_format_decimal(char *buf, int value);

/*
 * down_interruptible()/up() on critical_section (its rule: mcu_lock.hpp),
 * for with_critical_section() alone. The lock returns 0 once it is held, or
 * the error the interrupted caller must return (-ERESTARTSYS).
 */
int stm32f030f4_i2c_mcu_lock(void);
void stm32f030f4_i2c_mcu_unlock(void);

#ifdef __cplusplus
}
#endif

#endif /* MCU_KERNEL_H */
