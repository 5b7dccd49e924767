// SPDX-License-Identifier: GPL-2.0
/*
 * Thin wrappers that give the freestanding protocol code the kernel
 * operations it needs; some of them are inline functions or macros in some
 * kernel versions, so they cannot be called from outside C.
 */
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/semaphore.h>

#include "mcu_kernel.h"

/* The driver's one lock; what it covers is said in mcu_lock.hpp. */
static struct semaphore critical_section =
	__SEMAPHORE_INITIALIZER(critical_section, 1);

int stm32f030f4_i2c_mcu_lock(void)
{
	return down_interruptible(&critical_section) ? -ERESTARTSYS : 0;
}

void stm32f030f4_i2c_mcu_unlock(void)
{
	up(&critical_section);
}

int stm32f030f4_i2c_mcu_send(struct i2c_client *client, const char *buf,
			     int len)
{
	return i2c_master_send(client, buf, len);
}

int stm32f030f4_i2c_mcu_recv(struct i2c_client *client, char *buf, int len)
{
	return i2c_master_recv(client, buf, len);
}

void stm32f030f4_i2c_mcu_log(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

int stm32f030f4_i2c_mcu_kstrtou16(const char *text, unsigned int base,
				  unsigned short *value)
{
	return kstrtou16(text, base, value);
}

int stm32f030f4_i2c_mcu_format_decimal(char *buf, int value)
{
	return sprintf(buf, "%d", value);
}
