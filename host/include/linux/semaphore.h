/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/semaphore.h>. FIFO counting semaphores whose
 * interruptible wait ends when the waiting task gets a signal. Two misuses
 * stop the process with a message naming the semaphore, so that the test
 * fails at once: an up() that would raise the count above its initial value
 * (a release of what was never taken), and a wait that has lasted
 * HOST_SEMAPHORE_WAIT_MAX seconds (a lock that is never released). */
#ifndef HOST_LINUX_SEMAPHORE_H
#define HOST_LINUX_SEMAPHORE_H

#define HOST_SEMAPHORE_WAIT_MAX	5

struct semaphore {
	unsigned int count;
	unsigned int initial;
	void *wait_list;
	const char *name;
};

#define __SEMAPHORE_INITIALIZER(sem, n) \
	{ .count = (n), .initial = (n), .wait_list = 0, .name = #sem }

#ifdef __cplusplus
extern "C" {
#endif

int down_interruptible(struct semaphore *sem);
void up(struct semaphore *sem);

#ifdef __cplusplus
}
#endif

#endif
