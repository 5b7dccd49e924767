/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/stringify.h>. */
#ifndef HOST_LINUX_STRINGIFY_H
#define HOST_LINUX_STRINGIFY_H

#define __stringify_1(x)	#x
#define __stringify(x)		__stringify_1(x)

#endif
