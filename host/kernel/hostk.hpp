// SPDX-License-Identifier: GPL-2.0-only
// Substitute kernel: what tests, the demo and the tools built on the host use
// to drive the driver the way user space and the kernel would. Files are
// reached through a small system-call layer with the kernel's semantics
// (sysfs text and binary files, errno values), buses through the emulated MCU.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hk {

// ---- lifecycle ----------------------------------------------------------
// Back to a freshly booted kernel: driver unloaded, no buses, empty log,
// every emulated MCU at power-on.
void boot();

// Adds an I2C adapter served by the emulated MCU with the same number; the
// adapter directory is /sys/bus/i2c/devices/i2c-N. Returns N. Without
// I2C_FUNC_I2C (0x1) it is an SMBus-only adapter: no master_xfer.
int add_bus(uint32_t functionality = 0x00180001);
void set_functionality(int bus, uint32_t functionality);

// The kernel's page size: what one sysfs handler call gets at most, a show
// buffer holds and a text store takes. 4096 by default; 16384 as on MIPS
// boards with 16 KiB pages. Kept across boot().
void set_page_size(size_t bytes);
size_t page_size();

// insmod/rmmod of the driver: init_module() and cleanup_module().
int insmod();
int rmmod();

// Another module's I2C driver of this name (no id table: it binds nothing),
// registered with the I2C core as a module loaded earlier would: the
// result of i2c_register_driver(); and its removal. boot() removes it too.
int register_other_driver(const std::string &name);
void unregister_other_driver();

// ---- system calls: -1 and errno on failure --------------------------------
int sys_open(const std::string &path, int flags);
ssize_t sys_read(int fd, void *buf, size_t count);
ssize_t sys_write(int fd, const void *buf, size_t count);
ssize_t sys_pread(int fd, void *buf, size_t count, off_t pos);
ssize_t sys_pwrite(int fd, const void *buf, size_t count, off_t pos);
off_t sys_lseek(int fd, off_t off, int whence);
int sys_close(int fd);

struct Stat {
	bool dir;
	unsigned mode;   // permission bits
	off_t size;
};
int sys_stat(const std::string &path, Stat *st);
// Entries of a directory in creation order; empty when it does not exist.
std::vector<std::string> list_dir(const std::string &path);
bool exists(const std::string &path);

// ---- shell-like helpers -------------------------------------------------
struct Io {
	ssize_t ret;       // the read()/write() result, or -1
	int err;           // errno when ret < 0 (or when open failed)
	std::string data;  // bytes read
};
// open(O_RDONLY), one read(count), close
Io cat(const std::string &path, size_t count = 4096);
// open(O_WRONLY), one write of text, close
Io echo(const std::string &path, const std::string &text);

// ---- kernel log --------------------------------------------------------
// One entry per printk() call, its one trailing newline removed.
std::vector<std::string> dmesg();
void dmesg_clear();

// ---- tasks and signals --------------------------------------------------
struct Task;
Task *current();
// Credentials of the calling thread's task (default root).
void set_creds(unsigned uid, unsigned gid);
// Sends a signal to a task: an interruptible sleep ends; with restart the
// handler was installed with SA_RESTART and the interrupted call restarts,
// without it the call fails with EINTR.
void send_signal(Task *task, bool restart);
// Signals the task has had delivered so far.
unsigned signals_delivered(Task *task);
// Waits (bounded) until at least n tasks sleep in a semaphore.
bool wait_sleepers(int n);

// ---- bus control ----------------------------------------------------------
// The next transfer on the bus stops before it reaches the MCU until
// release(); held() tells whether one is waiting.
void hold_next(int bus);
bool wait_held(int bus);
void release(int bus);

// The next sysfs_create_group() fails with err (after creating one file).
void fail_next_group(int err);
// Calls into the driver's sysfs callbacks since boot().
unsigned handler_calls();

}  // namespace hk
