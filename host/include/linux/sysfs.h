/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/sysfs.h>. */
#ifndef HOST_LINUX_SYSFS_H
#define HOST_LINUX_SYSFS_H

#include "types.h"
#include "version.h"
#include "kobject.h"
#include "stringify.h"

struct file;

struct attribute {
	const char *name;
	umode_t mode;
};

/*
 * A binary attribute's read and write take it const since 6.16, as does the
 * group's list of them. (The members the driver does not use, such as
 * is_bin_visible and mmap, whose own switches are elsewhere, are left out.)
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 16, 0)
#define HOST_BIN_CONST const
#else
#define HOST_BIN_CONST
#endif

struct bin_attribute {
	struct attribute attr;
	size_t size;
#ifdef __cplusplus
	void *private_;		/* "private" to C++ */
#else
	void *private;
#endif
	ssize_t (*read)(struct file *file, struct kobject *kobj,
			HOST_BIN_CONST struct bin_attribute *attr, char *buf,
			loff_t pos, size_t count);
	ssize_t (*write)(struct file *file, struct kobject *kobj,
			 HOST_BIN_CONST struct bin_attribute *attr, char *buf,
			 loff_t pos, size_t count);
};

struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr,
			      int n);
	struct attribute **attrs;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 16, 0)
	const struct bin_attribute *const *bin_attrs;
#else
	struct bin_attribute **bin_attrs;
#endif
};


/* The kernel refuses world-writable attributes at build time. */
#define VERIFY_OCTAL_PERMISSIONS(perms) \
	((perms) + 0 * sizeof(char[((perms) & 0002) ? -1 : 1]))

#define __ATTR(_name, _mode, _show, _store) {				\
	.attr = { .name = __stringify(_name),				\
		  .mode = VERIFY_OCTAL_PERMISSIONS(_mode) },		\
	.show = _show,							\
	.store = _store,						\
}

#ifdef __cplusplus
extern "C" {
#endif

int sysfs_create_group(struct kobject *kobj,
		       const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj,
			const struct attribute_group *grp);

#ifdef __cplusplus
}
#endif

#endif
