// SPDX-License-Identifier: GPL-2.0
/*
 * Request/reply exchanges with the STM32F030F4, for the handlers.
 *
 * Every exchange is one plain I2C write of a fixed-length request frame and
 * one plain I2C read of a fixed-length reply (the frames are in
 * mcu_link.cpp). Requests open with a 4-byte command header: opcode,
 * register, data length, reserved (0).
 *
 *   word request  6 bytes  op reg len 0 lo hi      (read: len 0, value 0)
 *   short reply   4 bytes  x x lo hi               (value of a word read)
 *   block request 132 bytes 01 reg len 0 data[128] (len 1..128, zero-padded)
 *   chunk reply   130 bytes count x data[128]      (count 0 ends the stream)
 *
 * None of these functions takes critical_section: each asks for the proof
 * that its caller holds it, as the lock's rule in mcu_lock.hpp says.
 */
#ifndef MCU_LINK_HPP
#define MCU_LINK_HPP

#include "mcu_cxx.hpp"
#include "mcu_lock.hpp"

namespace mcu {

/*
 * inline: one constant for every file that includes this header, so that
 * those that do not use it get no unused-variable warning (W=1).
 */
/* Data bytes in one block request or chunk reply. */
inline constexpr size_t chunk_max = 128;
/* A block read ends once this much has arrived. */
inline constexpr size_t block_read_max = 4096;

} // namespace mcu

/* Word exchanges: 0, or -1 once the failure has been logged. */
int stm32f030f4_i2c_mcu_read_word(struct i2c_client *client, u8 reg,
				  u16 *value,
				  const mcu::critical_section_held &held);
int stm32f030f4_i2c_mcu_write_word(struct i2c_client *client, u8 reg,
				   u16 value,
				   const mcu::critical_section_held &held);

/*
 * Block write of all of @src: its size once every chunk has been sent and
 * answered, else -1.
 */
int stm32f030f4_i2c_mcu_write_data(struct i2c_client *client, u8 reg,
				   mcu::span<const char> src,
				   const mcu::critical_section_held &held);

/*
 * Block read into @dst: the bytes placed there (0 when the first chunk is
 * empty), else -1.
 */
int stm32f030f4_i2c_mcu_read_data(struct i2c_client *client, u8 reg,
				  mcu::span<char> dst,
				  const mcu::critical_section_held &held);

#endif /* MCU_LINK_HPP */
