/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/version.h>. The build picks the version. */
#ifndef HOST_LINUX_VERSION_H
#define HOST_LINUX_VERSION_H

#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))

#ifndef HOST_LINUX_VERSION_CODE
#define HOST_LINUX_VERSION_CODE KERNEL_VERSION(4, 9, 0)
#endif
#define LINUX_VERSION_CODE HOST_LINUX_VERSION_CODE

#endif
