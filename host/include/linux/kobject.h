/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/kobject.h>. */
#ifndef HOST_LINUX_KOBJECT_H
#define HOST_LINUX_KOBJECT_H

struct kobject {
	const char *name;
	struct kobject *parent;
};

#endif
