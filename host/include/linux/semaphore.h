/* Substitute kernel: <linux/semaphore.h>. FIFO counting semaphores whose
 * interruptible wait ends when the waiting task gets a signal. */
#ifndef HOST_LINUX_SEMAPHORE_H
#define HOST_LINUX_SEMAPHORE_H

struct semaphore {
	unsigned int count;
	void *wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) { .count = (n), .wait_list = 0 }

#ifdef __cplusplus
extern "C" {
#endif

int down_interruptible(struct semaphore *sem);
void up(struct semaphore *sem);

#ifdef __cplusplus
}
#endif

#endif
