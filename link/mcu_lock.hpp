// SPDX-License-Identifier: GPL-2.0
/*
 * critical_section, the driver's one lock, and its rule: it serialises every
 * exchange with every bound MCU. It is held from a request's send to its
 * reply, across all chunks of one flash transfer, and while a written value
 * is parsed, so that no other exchange of the module, on any MCU, comes in
 * between. Nothing else is kept under it.
 *
 * Here is the lock as the C++ side takes it: the guard, and the proof that
 * it is held, which every exchange of the link asks for (mcu_link.hpp). The
 * semaphore itself is in mcu_kernel.c; stm32f030f4_i2c_mcu_lock() and
 * _unlock() are called from here only. with_critical_section() is the one
 * place that makes a critical_section_held, and only while it holds the
 * lock, so a call of the link outside it does not compile (unless a
 * reference to the proof is kept beyond @fn's return).
 */
#ifndef MCU_LOCK_HPP
#define MCU_LOCK_HPP

#include "mcu_kernel.h"
#include "mcu_link.h"

namespace mcu {

enum class purpose { reading, writing };

template <typename Fn>
int with_critical_section(purpose why, Fn fn);

/*
 * Proof that the caller holds critical_section: made by
 * with_critical_section() alone, handed on by reference, never copied.
 */
class critical_section_held {
public:
	critical_section_held(const critical_section_held &) = delete;
	critical_section_held &operator=(const critical_section_held &) = delete;

private:
	/* User-provided, so that no aggregate initialisation makes one. */
	critical_section_held() {}

	template <typename Fn>
	friend int with_critical_section(purpose why, Fn fn);
};

/*
 * Runs @fn (given the proof) with critical_section held and returns what it
 * returns, releasing the lock afterwards. A wait ended by a signal holds
 * nothing: the warning is logged, @fn is not run, and the result is the
 * caller's -ERESTARTSYS.
 */
template <typename Fn>
int with_critical_section(purpose why, Fn fn)
{
	int err = stm32f030f4_i2c_mcu_lock();

	if (err) {
		stm32f030f4_i2c_mcu_log(why == purpose::reading ?
					"Module %s: warning - lost semaphore for reading\n" :
					"Module %s: warning - lost semaphore for writing\n",
					MCU_CHIP_NAME);
		return err;
	}

	const critical_section_held held;
	int ret = fn(held);

	stm32f030f4_i2c_mcu_unlock();
	return ret;
}

} // namespace mcu

#endif /* MCU_LOCK_HPP */
