/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/errno.h>. Values are Linux's own. */
#ifndef HOST_LINUX_ERRNO_H
#define HOST_LINUX_ERRNO_H

#define EPERM		 1
#define ENOENT		 2
#define EINTR		 4
#define EIO		 5
#define ENXIO		 6
#define E2BIG		 7
#define EAGAIN		11
#define ENOMEM		12
#define EACCES		13
#define EBUSY		16
#define EEXIST		17
#define ENODEV		19
#define EISDIR		21
#define EINVAL		22
#define EFBIG		27
#define ERANGE		34
#define EOPNOTSUPP	95
#define ETIMEDOUT	110
#define EREMOTEIO	121

/* Kernel-internal: never seen by user space. */
#define ERESTARTSYS	512

#endif
