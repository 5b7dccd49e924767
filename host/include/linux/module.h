/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/module.h>. Loading calls init_module(),
 * unloading cleanup_module(), as the real module loader does. */
#ifndef HOST_LINUX_MODULE_H
#define HOST_LINUX_MODULE_H

#include "types.h"

/* Maps a driver's init and exit functions onto fixed entry points and stores its metadata as
   "tag=info" strings in a section of their own. */
struct module {
	const char *name;
};

#ifdef __cplusplus
extern "C" {
#endif
extern struct module __this_module;
#ifdef __cplusplus
}
#endif

#define THIS_MODULE (&__this_module)

#ifndef __cplusplus
#define __init
#define __exit
#endif

#define module_init(fn)	int init_module(void) { return fn(); }
#define module_exit(fn)	void cleanup_module(void) { fn(); }

#define HOST_MODINFO_CAT2(a, b) a##b
#define HOST_MODINFO_CAT(a, b) HOST_MODINFO_CAT2(a, b)
#define HOST_MODINFO(tag, info) \
	static const char HOST_MODINFO_CAT(host_modinfo_, __LINE__)[] \
	__attribute__((used, section("host_modinfo"))) = tag "=" info
#define MODULE_LICENSE(x)	HOST_MODINFO("license", x)
#define MODULE_DESCRIPTION(x)	HOST_MODINFO("description", x)

#endif
