// SPDX-License-Identifier: GPL-2.0
/*
 * What reading and writing the MCU's files does. Each handler makes its
 * exchanges inside one with_critical_section() (the lock's rule is in
 * mcu_lock.hpp); a caller whose wait for the lock is interrupted by a signal
 * sends nothing and returns -ERESTARTSYS, so that the system call is
 * restarted or fails with EINTR as the signal's disposition says.
 */
#include "mcu_attrs.h"
#include "mcu_cxx.hpp"
#include "mcu_kernel.h"
#include "mcu_link.h"
#include "mcu_link.hpp"
#include "mcu_lock.hpp"

namespace {

using mcu::critical_section_held;
using mcu::purpose;
using mcu::with_critical_section;

/* Text after an optional lower-case "0x" (hexadecimal), else decimal. */
bool parse_value(const char *text, u16 *value)
{
	if (text[0] == '0' && text[1] == 'x')
		return stm32f030f4_i2c_mcu_kstrtou16(text + 2, 16, value) == 0;
	return stm32f030f4_i2c_mcu_kstrtou16(text, 10, value) == 0;
}

/*
 * Every register of the MCU has one line in the table, none has two, and
 * there is no line for a register the MCU does not have.
 */
constexpr bool each_register_once()
{
	constexpr u8 numbers[] = {
#define MCU_REG(file, reg, mode) reg,
#define MCU_BIN_REG(file, reg, mode) reg,
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
	};
	unsigned long seen = 0;

	if (sizeof(numbers) != MCU_NR_REGISTERS)
		return false;
	for (u8 n : numbers) {
		if (n >= MCU_NR_REGISTERS || (seen & 1UL << n))
			return false;
		seen |= 1UL << n;
	}
	return true;
}
static_assert(each_register_once(),
	      "mcu_registers.h must list each register the MCU has once, and no other");

bool known_register(u8 reg)
{
	if (reg < MCU_NR_REGISTERS)
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: Unknown register %d\n",
				MCU_CHIP_NAME, reg);
	return false;
}

} // namespace

extern "C" int stm32f030f4_i2c_mcu_show_register(struct i2c_client *client,
						 u8 reg, char *buf)
{
	if (!known_register(reg))
		return -1;
	return with_critical_section(purpose::reading,
				     [=](const critical_section_held &held) {
		u16 value;

		if (stm32f030f4_i2c_mcu_read_word(client, reg, &value, held))
			return -1;
		return stm32f030f4_i2c_mcu_format_decimal(buf, value);
	});
}

extern "C" int stm32f030f4_i2c_mcu_store_register(struct i2c_client *client,
						  u8 reg, const char *buf,
						  __SIZE_TYPE__ count)
{
	if (!known_register(reg))
		return -1;
	return with_critical_section(purpose::writing,
				     [=](const critical_section_held &held) {
		u16 value;

		if (!parse_value(buf, &value)) {
			stm32f030f4_i2c_mcu_log("Module: error - failed to convert requested value: %s\n",
						buf);
			return -1;
		}
		if (stm32f030f4_i2c_mcu_write_word(client, reg, value, held))
			return -1;
		return static_cast<int>(count);
	});
}

extern "C" int stm32f030f4_i2c_mcu_flash_write(struct i2c_client *client,
					       u8 reg, const char *buf,
					       __SIZE_TYPE__ count)
{
	return with_critical_section(purpose::writing,
				     [=](const critical_section_held &held) {
		stm32f030f4_i2c_mcu_log("Module %s: Writing %d bytes of data to register %d\n",
					MCU_CHIP_NAME, static_cast<int>(count), reg);
		return stm32f030f4_i2c_mcu_write_data(client, reg,
						      mcu::span<const char>(buf, count),
						      held);
	});
}

extern "C" int stm32f030f4_i2c_mcu_flash_read(struct i2c_client *client,
					      u8 reg, char *buf,
					      __SIZE_TYPE__ count)
{
	return with_critical_section(purpose::reading,
				     [=](const critical_section_held &held) {
		int ret = stm32f030f4_i2c_mcu_read_data(client, reg,
							mcu::span<char>(buf, count),
							held);

		stm32f030f4_i2c_mcu_log("Module %s: Read %d bytes of data from register: %d\n",
					MCU_CHIP_NAME, ret, reg);
		return ret;
	});
}
