// SPDX-License-Identifier: GPL-2.0-only
// The compiler checks the lock: every exchange of the link takes the proof
// that critical_section is held, and only with_critical_section() makes one.
// Built once per CASE (tests/CMakeLists.txt): CASE 0 is the right use and
// must compile, so that each other case fails for its own reason, on the
// line marked with its number.
#include "mcu_link.hpp"

int use(struct i2c_client *client)
{
	u16 value = 0;

#if CASE == 0
	return mcu::with_critical_section(mcu::purpose::reading,
					  [&](const mcu::critical_section_held &held) {
		return stm32f030f4_i2c_mcu_read_word(client, 7, &value, held);
	});
#elif CASE == 1
	return stm32f030f4_i2c_mcu_read_word(client, 7, &value); /* case 1 */
#elif CASE == 2
	const mcu::critical_section_held held; /* case 2 */

	return stm32f030f4_i2c_mcu_read_word(client, 7, &value, held);
#elif CASE == 3
	const mcu::critical_section_held held{}; /* case 3 */

	return stm32f030f4_i2c_mcu_read_word(client, 7, &value, held);
#elif CASE == 4
	static const mcu::critical_section_held *kept;

	mcu::with_critical_section(mcu::purpose::reading,
				   [&](const mcu::critical_section_held &held) {
		kept = &held;
		return 0;
	});
	const mcu::critical_section_held copy = *kept; /* case 4 */

	return stm32f030f4_i2c_mcu_read_word(client, 7, &value, copy);
#endif
}
