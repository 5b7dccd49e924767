/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/string.h>. */
#ifndef HOST_LINUX_STRING_H
#define HOST_LINUX_STRING_H

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the memory and string routines with C linkage, so that C and C++ callers can share one
   definition. */
void *memcpy(void *dst, const void *src, size_t len);
void *memset(void *dst, int c, size_t len);
ssize_t strscpy(char *dst, const char *src, size_t size);

#ifdef __cplusplus
}
#endif

#endif
