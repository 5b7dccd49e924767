// SPDX-License-Identifier: GPL-2.0
/*
 * STM32F030F4 MCU driver: binds to I2C clients named "STM32F030F4" and
 * publishes the MCU's registers and its flash stream as sysfs files in the
 * client's directory. Probing sends nothing to the MCU.
 */
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/string.h>
#include <linux/sysfs.h>

#include "mcu_compat.h"
#include "mcu_attrs.h"
#include "mcu_link.h"

static MCU_PROBE(stm32f030f4_i2c_mcu_probe)
{
	/*
	 * A deliberate capability test, exactly these two SMBus bits: the
	 * exchanges themselves use plain I2C transfers, which are not tested
	 * here (an adapter without them binds, and every exchange then fails
	 * at its first send).
	 */
	if (!i2c_check_functionality(client->adapter,
				     I2C_FUNC_SMBUS_BYTE_DATA)) {
		printk("Module %s: Failed to probe\n", MCU_CHIP_NAME);
		return -ENODEV;
	}

	strscpy(client->name, MCU_CHIP_NAME, sizeof(client->name));
	return sysfs_create_group(&client->dev.kobj, &defattr_group);
}

static MCU_REMOVE(stm32f030f4_i2c_mcu_remove)
{
	sysfs_remove_group(&client->dev.kobj, &defattr_group);
	return MCU_REMOVED;
}

static const struct i2c_device_id stm32f030f4_i2c_mcu_idtable[] = {
	{ MCU_CHIP_NAME, 0 },
	{ }
};

static struct i2c_driver stm32f030f4_i2c_mcu_driver = {
	.driver = {
		.name = MCU_CHIP_NAME,
	},
	.probe = stm32f030f4_i2c_mcu_probe,
	.remove = stm32f030f4_i2c_mcu_remove,
	.id_table = stm32f030f4_i2c_mcu_idtable,
};

static int __init stm32f030f4_i2c_mcu_driver_init(void)
{
	return i2c_register_driver(THIS_MODULE, &stm32f030f4_i2c_mcu_driver);
}

static void __exit stm32f030f4_i2c_mcu_driver_exit(void)
{
	i2c_del_driver(&stm32f030f4_i2c_mcu_driver);
}

module_init(stm32f030f4_i2c_mcu_driver_init);
module_exit(stm32f030f4_i2c_mcu_driver_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("STM32F030F4 MCU driver");
