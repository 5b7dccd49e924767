// SPDX-License-Identifier: GPL-2.0
/*
 * The files of a bound MCU: one text file per register but 5, and "flash"
 * for register 5. One static record per file serves every bound client; the
 * callbacks find the client from the device (or kobject) sysfs passes and
 * the register from the record that contains the attribute.
 */
#include <linux/bug.h>
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/sysfs.h>
#include <linux/types.h>

#include "mcu_compat.h"
#include "mcu_link.h"
#include "mcu_attrs.h"

struct mcu_dev_attr {
	struct device_attribute dev_attr;
	u8 reg;
};

struct mcu_dev_bin_attr {
	struct bin_attribute bin_attr;
	u8 reg;
};

/* A register number of a record; one outside 0..21 fails the build. */
#define MCU_REGISTER(_reg)						\
	((_reg) + BUILD_BUG_ON_ZERO((_reg) < 0 || (_reg) >= MCU_NR_REGISTERS))

static ssize_t stm32f030f4_i2c_mcu_read(struct device *dev,
					struct device_attribute *attr,
					char *buf)
{
	struct mcu_dev_attr *mattr = container_of(attr, struct mcu_dev_attr,
						  dev_attr);

	return stm32f030f4_i2c_mcu_show_register(to_i2c_client(dev),
						 mattr->reg, buf);
}

static ssize_t stm32f030f4_i2c_mcu_write(struct device *dev,
					 struct device_attribute *attr,
					 const char *buf, size_t count)
{
	struct mcu_dev_attr *mattr = container_of(attr, struct mcu_dev_attr,
						  dev_attr);

	return stm32f030f4_i2c_mcu_store_register(to_i2c_client(dev),
						  mattr->reg, buf, count);
}

static ssize_t stm32f030f4_i2c_mcu_binary_read(struct file *file,
					       struct kobject *kobj,
					       MCU_BIN_ATTR *attr, char *buf,
					       loff_t pos, size_t count)
{
	const struct mcu_dev_bin_attr *mattr =
		container_of(attr, struct mcu_dev_bin_attr, bin_attr);

	return stm32f030f4_i2c_mcu_flash_read(to_i2c_client(kobj_to_dev(kobj)),
					      mattr->reg, buf, count);
}

static ssize_t stm32f030f4_i2c_mcu_binary_write(struct file *file,
						struct kobject *kobj,
						MCU_BIN_ATTR *attr, char *buf,
						loff_t pos, size_t count)
{
	const struct mcu_dev_bin_attr *mattr =
		container_of(attr, struct mcu_dev_bin_attr, bin_attr);

	return stm32f030f4_i2c_mcu_flash_write(to_i2c_client(kobj_to_dev(kobj)),
					       mattr->reg, buf, count);
}

#define MCU_ATTR_RO(_name, _reg)					\
static struct mcu_dev_attr mcu_dev_attr_##_name = {			\
	.dev_attr = __ATTR(_name, 0444, stm32f030f4_i2c_mcu_read, NULL),	\
	.reg = MCU_REGISTER(_reg),					\
}

#define MCU_ATTR_RW(_name, _reg)					\
static struct mcu_dev_attr mcu_dev_attr_##_name = {			\
	.dev_attr = __ATTR(_name, 0664, stm32f030f4_i2c_mcu_read,	\
			   stm32f030f4_i2c_mcu_write),			\
	.reg = MCU_REGISTER(_reg),					\
}

MCU_ATTR_RO(boot_version, 0);
MCU_ATTR_RO(firmware_version, 1);
MCU_ATTR_RW(reset, 2);
MCU_ATTR_RW(boot, 3);
MCU_ATTR_RW(mode, 4);
MCU_ATTR_RO(error, 6);
MCU_ATTR_RO(temp_ir, 7);
MCU_ATTR_RO(temp_heater, 9);
MCU_ATTR_RO(iled_0, 8);
MCU_ATTR_RO(iled_1, 10);
MCU_ATTR_RW(led0, 11);
MCU_ATTR_RW(led1, 12);
MCU_ATTR_RW(heater0, 13);
MCU_ATTR_RW(day_night, 14);
MCU_ATTR_RW(debug, 15);
MCU_ATTR_RO(iled_2, 16);
MCU_ATTR_RW(led2, 17);
MCU_ATTR_RO(temp_ir1, 18);
MCU_ATTR_RO(temp_ir2, 19);
MCU_ATTR_RO(temp_front, 20);
MCU_ATTR_RW(watchdog, 21);

static struct mcu_dev_bin_attr mcu_dev_bin_attr_flash = {
	.bin_attr = {
		.attr = { .name = "flash", .mode = 0664 },
		.size = 0,
		.read = stm32f030f4_i2c_mcu_binary_read,
		.write = stm32f030f4_i2c_mcu_binary_write,
	},
	.reg = MCU_REGISTER(MCU_FLASH_REGISTER),
};

static struct attribute *attributes[] = {
	&mcu_dev_attr_boot_version.dev_attr.attr,
	&mcu_dev_attr_firmware_version.dev_attr.attr,
	&mcu_dev_attr_reset.dev_attr.attr,
	&mcu_dev_attr_boot.dev_attr.attr,
	&mcu_dev_attr_mode.dev_attr.attr,
	&mcu_dev_attr_error.dev_attr.attr,
	&mcu_dev_attr_temp_ir.dev_attr.attr,
	&mcu_dev_attr_temp_heater.dev_attr.attr,
	&mcu_dev_attr_iled_0.dev_attr.attr,
	&mcu_dev_attr_iled_1.dev_attr.attr,
	&mcu_dev_attr_led0.dev_attr.attr,
	&mcu_dev_attr_led1.dev_attr.attr,
	&mcu_dev_attr_heater0.dev_attr.attr,
	&mcu_dev_attr_day_night.dev_attr.attr,
	&mcu_dev_attr_debug.dev_attr.attr,
	&mcu_dev_attr_iled_2.dev_attr.attr,
	&mcu_dev_attr_led2.dev_attr.attr,
	&mcu_dev_attr_temp_ir1.dev_attr.attr,
	&mcu_dev_attr_temp_ir2.dev_attr.attr,
	&mcu_dev_attr_temp_front.dev_attr.attr,
	&mcu_dev_attr_watchdog.dev_attr.attr,
	NULL,
};

static MCU_BIN_ATTR *bin_attributes[] = {
	&mcu_dev_bin_attr_flash.bin_attr,
	NULL,
};

const struct attribute_group defattr_group = {
	.attrs = attributes,
	.bin_attrs = bin_attributes,
};
