// SPDX-License-Identifier: GPL-2.0
/*
 * What reading and writing the MCU's files does. Every exchange with the MCU
 * happens under critical_section; a caller whose wait for it is interrupted
 * by a signal sends nothing and returns -ERESTARTSYS, so that the system
 * call is restarted or fails with EINTR as the signal's disposition says.
 */
#include "mcu_attrs.h"
#include "mcu_link.hpp"

namespace {

/* Text after an optional lower-case "0x" (hexadecimal), else decimal. */
bool parse_value(const char *text, u16 *value)
{
	if (text[0] == '0' && text[1] == 'x')
		return stm32f030f4_i2c_mcu_kstrtou16(text + 2, 16, value) == 0;
	return stm32f030f4_i2c_mcu_kstrtou16(text, 10, value) == 0;
}

bool known_register(u8 reg)
{
	if (reg < MCU_NR_REGISTERS)
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: Unknown register %d\n",
				MCU_CHIP_NAME, reg);
	return false;
}

enum class purpose { reading, writing };

/*
 * critical_section for one handler call: taken when the guard is made,
 * released when it goes out of scope. A wait ended by a signal holds
 * nothing: the warning is logged, error() is the caller's -ERESTARTSYS, and
 * the handler returns it without sending anything.
 */
class critical_section_guard {
public:
	explicit critical_section_guard(purpose why)
		: err_(stm32f030f4_i2c_mcu_lock())
	{
		if (err_)
			stm32f030f4_i2c_mcu_log(why == purpose::reading ?
						"Module %s: warning - lost semaphore for reading\n" :
						"Module %s: warning - lost semaphore for writing\n",
						MCU_CHIP_NAME);
	}
	~critical_section_guard()
	{
		if (!err_)
			stm32f030f4_i2c_mcu_unlock();
	}
	critical_section_guard(const critical_section_guard &) = delete;
	critical_section_guard &operator=(const critical_section_guard &) = delete;

	/* 0 while the lock is held, else what the handler returns. */
	int error() const { return err_; }

private:
	const int err_;
};

} // namespace

extern "C" int stm32f030f4_i2c_mcu_show_register(struct i2c_client *client,
						 u8 reg, char *buf)
{
	u16 value;

	if (!known_register(reg))
		return -1;
	critical_section_guard held(purpose::reading);
	if (held.error())
		return held.error();

	if (stm32f030f4_i2c_mcu_read_word(client, reg, &value))
		return -1;
	return stm32f030f4_i2c_mcu_format(buf, value);
}

extern "C" int stm32f030f4_i2c_mcu_store_register(struct i2c_client *client,
						  u8 reg, const char *buf,
						  __SIZE_TYPE__ count)
{
	u16 value;

	if (!known_register(reg))
		return -1;
	critical_section_guard held(purpose::writing);
	if (held.error())
		return held.error();

	if (!parse_value(buf, &value)) {
		stm32f030f4_i2c_mcu_log("Module: error - failed to convert requested value: %s\n",
					buf);
		return -1;
	}
	if (stm32f030f4_i2c_mcu_write_word(client, reg, value))
		return -1;
	return static_cast<int>(count);
}

extern "C" int stm32f030f4_i2c_mcu_flash_write(struct i2c_client *client,
					       u8 reg, const char *buf,
					       __SIZE_TYPE__ count)
{
	critical_section_guard held(purpose::writing);

	if (held.error())
		return held.error();

	stm32f030f4_i2c_mcu_log("Module %s: Writing %d bytes of data to register %d\n",
				MCU_CHIP_NAME, static_cast<int>(count), reg);
	return stm32f030f4_i2c_mcu_write_data(client, reg,
					      mcu::span<const char>(buf, count));
}

extern "C" int stm32f030f4_i2c_mcu_flash_read(struct i2c_client *client,
					      u8 reg, char *buf,
					      __SIZE_TYPE__ count)
{
	critical_section_guard held(purpose::reading);

	if (held.error())
		return held.error();

	int ret = stm32f030f4_i2c_mcu_read_data(client, reg,
						mcu::span<char>(buf, count));

	stm32f030f4_i2c_mcu_log("Module %s: Read %d bytes of data from register: %d\n",
				MCU_CHIP_NAME, ret, reg);
	return ret;
}
