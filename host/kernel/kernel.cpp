// SPDX-License-Identifier: GPL-2.0-only
// Substitute kernel: printk, the library functions the driver calls,
// tasks with signals, and semaphores.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "linux/errno.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/printk.h"
#include "linux/semaphore.h"
#include "linux/types.h"

#include "hostk.hpp"
#include "internal.hpp"

// Provides the kernel services behind the driver: a log kept as a list of records, string and
// number helpers, tasks with signals, and semaphores. Each thread gets a task on its first call to
// current(). Signals and semaphores share one mutex and one condition variable, so a sleeper can
// wait for either event at once. A signal ends the sleep and stays pending until the system-call
// layer calls handle_restart(), which delivers it and decides whether the call runs again.
struct module __this_module = {"stm32f030f4_i2c"};

namespace hk {

// ---- printk --------------------------------------------------------------

namespace {
std::mutex log_mutex;
std::vector<std::string> log_records;
// The kernel keeps at most this much text of one record.
constexpr size_t LOG_LINE_MAX = 1024 - 32;
}  // namespace

void log_reset()
{
	std::lock_guard<std::mutex> g(log_mutex);
	log_records.clear();
}

std::vector<std::string> dmesg()
{
	std::lock_guard<std::mutex> g(log_mutex);
	return log_records;
}

void dmesg_clear()
{
	log_reset();
}

}  // namespace hk

extern "C" int vprintk(const char *fmt, va_list args)
{
	char text[hk::LOG_LINE_MAX + 1];
	int len = vsnprintf(text, sizeof(text), fmt, args);

	if (len < 0)
		return len;
	// vsnprintf() returns the length it wanted, not what it stored: a 2000-character message gives
	// 2000, but text holds only 992.
	std::string rec(text, std::min<size_t>(len, hk::LOG_LINE_MAX));
	if (!rec.empty() && rec.back() == '\n')
		rec.pop_back();
	std::lock_guard<std::mutex> g(hk::log_mutex);
	hk::log_records.push_back(rec);
	return static_cast<int>(rec.size());
}

extern "C" int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int ret = vprintk(fmt, args);
	va_end(args);
	return ret;
}

// ---- library ----------------------------------------------------------------

extern "C" ssize_t strscpy(char *dst, const char *src, size_t size)
{
	size_t i;

	if (size == 0)
		return -E2BIG;
	// Stops one short of size to leave room for the NUL. With size 4, "abc" returns 3, while
	// "abcd" stores "abc" and returns -E2BIG because src[3] is not the end.
	for (i = 0; i < size - 1 && src[i]; i++)
		dst[i] = src[i];
	dst[i] = '\0';
	return src[i] ? -E2BIG : static_cast<ssize_t>(i);
}

namespace {

// Gives 16 for anything that is not a hex digit, which is at least as large as any base up to 16
// and so ends the caller's loop. Setting bit 0x20 folds upper case to lower.
unsigned digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = static_cast<char>(c | 0x20);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return 16;
}

}  // namespace

// As lib/kstrtox.c: optional '+', in base 16 an optional "0x"/"0X", digits,
// at most one newline, then the end.
extern "C" int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	unsigned long long value = 0;
	bool overflow = false;
	const char *start;

	if (s[0] == '+')
		s++;
	if (base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x')
		s += 2;
	for (start = s; *s; s++) {
		unsigned d = digit_value(*s);

		if (d >= base)
			break;
		// Tested before the multiplication, which could wrap round to a small value. The remaining
		// digits are still consumed.
		if (value > (~0ULL - d) / base)
			overflow = true;
		value = value * base + d;
	}
	if (overflow)
		return -ERANGE;
	if (s == start)
		return -EINVAL;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	// Hex "1ffff" is 131071, above 65535, so it gives -ERANGE. *res is written only on success.
	if (value > 0xffff)
		return -ERANGE;
	*res = static_cast<u16>(value);
	return 0;
}

// ---- tasks ---------------------------------------------------------------------

namespace hk {

namespace {
std::mutex sched_mutex;               // tasks' signal state and semaphores
std::condition_variable_any sched_cv;
thread_local Task *this_task;
// A list keeps element addresses fixed, which this_task and callers of current() depend on.
std::list<Task> all_tasks;            // never shrinks: tasks outlive threads
int sleeping;

// Lives on the sleeping thread's stack; the semaphore's list only points to it.
struct Waiter {
	Task *task;
	bool up;
};
}  // namespace

void tasks_reset()
{
	std::lock_guard<std::mutex> g(sched_mutex);
	// Resets the entries in place, as threads still hold pointers to them.
	for (Task &t : all_tasks) {
		t.sig_pending = false;
		t.delivered = 0;
		t.uid = t.gid = 0;
	}
}

Task *current()
{
	if (!this_task) {
		std::lock_guard<std::mutex> g(sched_mutex);
		all_tasks.emplace_back();
		this_task = &all_tasks.back();
	}
	return this_task;
}

void set_creds(unsigned uid, unsigned gid)
{
	current()->uid = uid;
	current()->gid = gid;
}

void send_signal(Task *task, bool restart)
{
	std::lock_guard<std::mutex> g(sched_mutex);
	task->sig_pending = true;
	task->sig_restart = restart;
	sched_cv.notify_all();
}

unsigned signals_delivered(Task *task)
{
	std::lock_guard<std::mutex> g(sched_mutex);
	return task->delivered;
}

bool wait_sleepers(int n)
{
	std::unique_lock<std::mutex> g(sched_mutex);
	return sched_cv.wait_for(g, std::chrono::seconds(10),
				 [n] { return sleeping >= n; });
}

// On the way back to user space a pending signal is delivered; a call that
// returned -ERESTARTSYS is restarted when the handler has SA_RESTART.
bool handle_restart(long ret)
{
	// current() may lock sched_mutex itself, so it has to run before the lock is taken here.
	Task *t = current();
	std::lock_guard<std::mutex> g(sched_mutex);

	if (!t->sig_pending)
		return false;
	// A signal is used up by whichever call returns next, even a successful one. Only -ERESTARTSYS
	// together with sig_restart asks for another run.
	t->sig_pending = false;
	t->delivered++;
	if (ret == -ERESTARTSYS && t->sig_restart)
		return true;
	return false;
}

}  // namespace hk

// ---- semaphores -----------------------------------------------------------------

extern "C" int down_interruptible(struct semaphore *sem)
{
	using namespace hk;
	Task *task = current();
	std::unique_lock<std::mutex> g(sched_mutex);

	if (sem->count > 0) {
		sem->count--;
		return 0;
	}
	if (!sem->wait_list)
		sem->wait_list = new std::list<Waiter *>();
	auto *list = static_cast<std::list<Waiter *> *>(sem->wait_list);
	Waiter w{task, false};
	list->push_back(&w);
	// Lets wait_sleepers() see that this task is now queued.
	sleeping++;
	sched_cv.notify_all();
	if (!sched_cv.wait_for(g, std::chrono::seconds(HOST_SEMAPHORE_WAIT_MAX),
			       [&] { return w.up || task->sig_pending; })) {
		fprintf(stderr, "substitute kernel: down_interruptible(%s) waited %d s "
			"and the semaphore was not released: a caller that never "
			"called up()?\n", sem->name, HOST_SEMAPHORE_WAIT_MAX);
		abort();
	}
	sleeping--;
	// Ownership wins when both events happened: up() has already taken w off the list, and the
	// signal stays pending for handle_restart().
	if (w.up)
		return 0;
	// w dies with this call, so up() must not find it any more.
	list->remove(&w);
	return -EINTR;
}

extern "C" void up(struct semaphore *sem)
{
	using namespace hk;
	std::lock_guard<std::mutex> g(sched_mutex);
	auto *list = static_cast<std::list<Waiter *> *>(sem->wait_list);

	if (!list || list->empty()) {
		if (sem->count >= sem->initial) {
			fprintf(stderr, "substitute kernel: up(%s) on a semaphore already "
				"at its initial count %u: released more often than taken\n",
				sem->name, sem->initial);
			abort();
		}
		sem->count++;
		return;
	}
	// Hands the semaphore straight to the longest waiter and leaves count at 0, so a newcomer
	// cannot overtake it.
	Waiter *w = list->front();
	list->pop_front();
	w->up = true;
	sched_cv.notify_all();
}
