/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/types.h>, the types the driver uses. */
#ifndef HOST_LINUX_TYPES_H
#define HOST_LINUX_TYPES_H

#include <stddef.h>

/* What the kernel's compiler_types.h gives every file. */
#ifndef __printf
#define __printf(a, b) __attribute__((format(printf, a, b)))
#endif

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;
typedef unsigned short umode_t;
typedef unsigned long kernel_ulong_t;
typedef __PTRDIFF_TYPE__ ssize_t;
typedef __INT64_TYPE__ loff_t;

#ifndef __cplusplus
typedef _Bool bool;
#define true 1
#define false 0
#endif

#endif
