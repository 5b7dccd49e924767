// SPDX-License-Identifier: GPL-2.0
/*
 * The files of a bound MCU: one text file per register but 5, and "flash"
 * for register 5. One static record per file serves every bound client; the
 * callbacks find the client from the device (or kobject) sysfs passes and
 * the register from the record that contains the attribute.
 */
#include <linux/device.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/stringify.h>
#include <linux/sysfs.h>
#include <linux/types.h>

#include "mcu_compat.h"
#include "mcu_attrs.h"

struct mcu_dev_attr {
	struct device_attribute dev_attr;
	u8 reg;
};

struct mcu_dev_bin_attr {
	struct bin_attribute bin_attr;
	u8 reg;
};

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

/*
 * The records come from the register table (mcu_registers.h): one
 * mcu_dev_attr_<file> per text file, shown by stm32f030f4_i2c_mcu_read and,
 * when its mode lets anyone write, stored by stm32f030f4_i2c_mcu_write; and
 * mcu_dev_bin_attr_flash.
 */
#define MCU_REG(_name, _reg, _mode)					\
static struct mcu_dev_attr mcu_dev_attr_##_name = {			\
	.dev_attr = __ATTR(_name, _mode, stm32f030f4_i2c_mcu_read,	\
			   (_mode) & 0222 ? stm32f030f4_i2c_mcu_write : NULL), \
	.reg = _reg,							\
};

#define MCU_BIN_REG(_name, _reg, _mode)					\
static struct mcu_dev_bin_attr mcu_dev_bin_attr_##_name = {		\
	.bin_attr = {							\
		.attr = { .name = __stringify(_name), .mode = _mode },	\
		.size = 0,						\
		.read = stm32f030f4_i2c_mcu_binary_read,		\
		.write = stm32f030f4_i2c_mcu_binary_write,		\
	},								\
	.reg = _reg,							\
};

#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG

static struct attribute *attributes[] = {
#define MCU_REG(_name, _reg, _mode)	(&mcu_dev_attr_##_name.dev_attr.attr),
#define MCU_BIN_REG(_name, _reg, _mode)
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
	NULL,
};

static MCU_BIN_ATTR *bin_attributes[] = {
#define MCU_REG(_name, _reg, _mode)
#define MCU_BIN_REG(_name, _reg, _mode)	(&mcu_dev_bin_attr_##_name.bin_attr),
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
	NULL,
};

const struct attribute_group defattr_group = {
	.attrs = attributes,
	.bin_attrs = bin_attributes,
};
