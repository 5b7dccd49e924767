// SPDX-License-Identifier: GPL-2.0
/*
 * What reading and writing the MCU's files does. Every exchange with the MCU
 * happens under critical_section; a caller whose wait for it is interrupted
 * by a signal sends nothing and returns -ERESTARTSYS, so that the system
 * call is restarted or fails with EINTR as the signal's disposition says.
 */
#include "mcu_attrs.h"
#include "mcu_link.h"

namespace {

/* Text after an optional lower-case "0x" (hexadecimal), else decimal. */
bool parse_value(const char *text, unsigned short *value)
{
	if (text[0] == '0' && text[1] == 'x')
		return stm32f030f4_i2c_mcu_kstrtou16(text + 2, 16, value) == 0;
	return stm32f030f4_i2c_mcu_kstrtou16(text, 10, value) == 0;
}

bool known_register(unsigned int reg)
{
	if (reg < MCU_NR_REGISTERS)
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: Unknown register %d\n",
				MCU_CHIP_NAME, static_cast<int>(reg));
	return false;
}

constexpr const char lost_for_reading[] =
	"Module %s: warning - lost semaphore for reading\n";
constexpr const char lost_for_writing[] =
	"Module %s: warning - lost semaphore for writing\n";

/* 0 with critical_section held, else the caller's error (nothing held). */
int lock(const char *warning)
{
	int err = stm32f030f4_i2c_mcu_lock();

	if (err)
		stm32f030f4_i2c_mcu_log(warning, MCU_CHIP_NAME);
	return err;
}

} // namespace

extern "C" int stm32f030f4_i2c_mcu_show_register(struct i2c_client *client,
						 unsigned int reg, char *buf)
{
	unsigned short value;
	int ret;

	if (!known_register(reg))
		return -1;
	ret = lock(lost_for_reading);
	if (ret)
		return ret;

	ret = stm32f030f4_i2c_mcu_read_word(client, static_cast<unsigned char>(reg),
					    &value);
	if (!ret)
		ret = stm32f030f4_i2c_mcu_format(buf, value);

	stm32f030f4_i2c_mcu_unlock();
	return ret;
}

extern "C" int stm32f030f4_i2c_mcu_store_register(struct i2c_client *client,
						  unsigned int reg,
						  const char *buf,
						  __SIZE_TYPE__ count)
{
	unsigned short value;
	int ret;

	if (!known_register(reg))
		return -1;
	ret = lock(lost_for_writing);
	if (ret)
		return ret;

	if (!parse_value(buf, &value)) {
		stm32f030f4_i2c_mcu_log("Module: error - failed to convert requested value: %s\n",
					buf);
		ret = -1;
	} else if (stm32f030f4_i2c_mcu_write_word(client,
						  static_cast<unsigned char>(reg),
						  value)) {
		ret = -1;
	} else {
		ret = static_cast<int>(count);
	}

	stm32f030f4_i2c_mcu_unlock();
	return ret;
}

extern "C" int stm32f030f4_i2c_mcu_flash_write(struct i2c_client *client,
					       int reg, const char *buf,
					       __SIZE_TYPE__ count)
{
	int ret = lock(lost_for_writing);

	if (ret)
		return ret;

	stm32f030f4_i2c_mcu_log("Module %s: Writing %d bytes of data to register %d\n",
				MCU_CHIP_NAME, static_cast<int>(count), reg);
	ret = stm32f030f4_i2c_mcu_write_data(client, static_cast<signed char>(reg),
					     buf, static_cast<unsigned int>(count));

	stm32f030f4_i2c_mcu_unlock();
	return ret;
}

extern "C" int stm32f030f4_i2c_mcu_flash_read(struct i2c_client *client,
					      int reg, char *buf,
					      __SIZE_TYPE__ count)
{
	int ret = lock(lost_for_reading);

	if (ret)
		return ret;

	ret = stm32f030f4_i2c_mcu_read_data(client, static_cast<signed char>(reg),
					    buf, static_cast<unsigned int>(count));
	stm32f030f4_i2c_mcu_log("Module %s: Read %d bytes of data from register: %d\n",
				MCU_CHIP_NAME, ret, reg);

	stm32f030f4_i2c_mcu_unlock();
	return ret;
}
