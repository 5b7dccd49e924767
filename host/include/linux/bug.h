/* Substitute kernel: <linux/bug.h>, what the driver uses of it. */
#ifndef HOST_LINUX_BUG_H
#define HOST_LINUX_BUG_H

/* 0, or a build error when e is true (a bit-field of negative width). */
#define BUILD_BUG_ON_ZERO(e) ((int)(sizeof(struct { int:(-!!(e)); })))

#endif
