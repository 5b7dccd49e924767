/* Substitute kernel: <linux/semaphore.h>. FIFO counting semaphores whose
 * interruptible wait ends when the waiting task gets a signal. An up() that
 * would raise the count above its initial value (a release of what was never
 * taken) stops the process with a message: the test fails. */
#ifndef HOST_LINUX_SEMAPHORE_H
#define HOST_LINUX_SEMAPHORE_H

struct semaphore {
	unsigned int count;
	unsigned int initial;
	void *wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) \
	{ .count = (n), .initial = (n), .wait_list = 0 }

#ifdef __cplusplus
extern "C" {
#endif

int down_interruptible(struct semaphore *sem);
void up(struct semaphore *sem);

#ifdef __cplusplus
}
#endif

#endif
