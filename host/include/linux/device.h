/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/device.h>. */
#ifndef HOST_LINUX_DEVICE_H
#define HOST_LINUX_DEVICE_H

#include "types.h"
#include "kernel.h"
#include "kobject.h"
#include "sysfs.h"

/* Device and driver structures cut down to plain fields, with sysfs attributes whose show and
   store callbacks receive the device that a kobject is embedded in. */
struct module;
struct device_driver;

struct device {
	struct kobject kobj;
	struct device *parent;
	struct device_driver *driver;
	void *driver_data;
};

struct device_driver {
	const char *name;
	struct module *owner;
	const void *bus;
	bool suppress_bind_attrs;
	const void *of_match_table;
	const void *acpi_match_table;
	const void *pm;
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr,
			char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr,
			 const char *buf, size_t count);
};

/* Valid only for a kobject embedded in a struct device: the pointer is adjusted by the member's
   offset, without a check. */
static inline struct device *kobj_to_dev(struct kobject *kobj)
{
	return container_of(kobj, struct device, kobj);
}

#endif
