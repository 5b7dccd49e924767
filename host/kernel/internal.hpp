// SPDX-License-Identifier: GPL-2.0-only
// Substitute kernel internals shared by its parts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "linux/i2c.h"
#include "linux/sysfs.h"

#include "hostk.hpp"

namespace hk {

struct Task {
	unsigned uid = 0, gid = 0;
	bool sig_pending = false;
	bool sig_restart = false;
	unsigned delivered = 0;
};

// Called by the system-call layer on the way back to user space: delivers a
// pending signal; true when the call (which returned -ERESTARTSYS) is to be
// restarted.
bool handle_restart(long ret);

// sysfs
using StoreFn = std::function<ssize_t(const char *buf, size_t count)>;
using ShowFn = std::function<ssize_t(char *buf)>;
void sysfs_mkdir(const std::string &path);
void sysfs_rmdir(const std::string &path);
void sysfs_host_file(const std::string &path, unsigned mode, ShowFn show,
		     StoreFn store);
void sysfs_bind_kobject(struct kobject *kobj, const std::string &path);
void sysfs_unbind_kobject(struct kobject *kobj);
void sysfs_reset();

// i2c
void i2c_reset();
void log_reset();
void tasks_reset();

}  // namespace hk
