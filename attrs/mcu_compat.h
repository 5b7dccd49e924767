/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The kernel API this driver uses changed shape a few times between 4.9 and
 * today; each such change is chosen here, once, with the same behaviour on
 * every version.
 */
#ifndef MCU_COMPAT_H
#define MCU_COMPAT_H

#include <linux/version.h>

#define MCU_KERNEL_SINCE(a, b, c)	(KERNEL_VERSION(a, b, c) <= LINUX_VERSION_CODE)

/* i2c_driver.probe lost its i2c_device_id argument in 6.3. */
#if MCU_KERNEL_SINCE(6, 3, 0)
#define MCU_PROBE(fn)	int fn(struct i2c_client *client)
#else
#define MCU_PROBE(fn)	int fn(struct i2c_client *client, \
			       const struct i2c_device_id *id)
#endif

/* i2c_driver.remove returns void since 6.1. */
#if MCU_KERNEL_SINCE(6, 1, 0)
#define MCU_REMOVE(fn)	void fn(struct i2c_client *client)
#define MCU_REMOVED
#else
#define MCU_REMOVE(fn)	int fn(struct i2c_client *client)
#define MCU_REMOVED	0
#endif

/* Binary attribute callbacks and lists take const records since 6.16. */
#if MCU_KERNEL_SINCE(6, 16, 0)
#define MCU_BIN_ATTR	const struct bin_attribute
#else
#define MCU_BIN_ATTR	struct bin_attribute
#endif

#endif /* MCU_COMPAT_H */
