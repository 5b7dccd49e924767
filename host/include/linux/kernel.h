/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/kernel.h>, what the driver uses of it. */
#ifndef HOST_LINUX_KERNEL_H
#define HOST_LINUX_KERNEL_H

#include "types.h"
#include "printk.h"

#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

#ifdef __cplusplus
extern "C" {
#endif

int kstrtou16(const char *s, unsigned int base, u16 *res);
#ifndef __cplusplus
/* The C library's, which formats "%d" as the kernel's does. */
int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#endif

#ifdef __cplusplus
}
#endif

#endif
