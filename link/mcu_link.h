/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Request/reply link to the STM32F030F4.
 *
 * Every exchange is one plain I2C write of a fixed-length request frame and
 * one plain I2C read of a fixed-length reply. Requests open with a 4-byte
 * command header: opcode, register, data length, reserved (0).
 *
 *   word request  6 bytes  op reg len 0 lo hi      (read: len 0, value 0)
 *   short reply   4 bytes  x x lo hi               (value of a word read)
 *   block request 132 bytes 01 reg len 0 data[128] (len 1..128, zero-padded)
 *   chunk reply   130 bytes count x data[128]      (count 0 ends the stream)
 *
 * None of these functions takes critical_section: the caller holds it from
 * before the first request to after the last reply, so that no other
 * exchange of the module, on any MCU, comes in between.
 */
#ifndef MCU_LINK_H
#define MCU_LINK_H

#include "mcu_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MCU_CHIP_NAME		"STM32F030F4"
#define MCU_NR_REGISTERS	22
#define MCU_FLASH_REGISTER	5

#define MCU_OP_READ		0
#define MCU_OP_WRITE		1

#define MCU_HEADER_LEN		4
#define MCU_WORD_REQUEST_LEN	6
#define MCU_SHORT_REPLY_LEN	4
#define MCU_CHUNK_MAX		128
#define MCU_BLOCK_REQUEST_LEN	(MCU_HEADER_LEN + MCU_CHUNK_MAX)
#define MCU_CHUNK_HEADER_LEN	2
#define MCU_CHUNK_REPLY_LEN	(MCU_CHUNK_HEADER_LEN + MCU_CHUNK_MAX)
#define MCU_BLOCK_READ_MAX	4096

/* Word exchanges: 0, or -1 once the failure has been logged. */
int stm32f030f4_i2c_mcu_read_word(struct i2c_client *client,
				  unsigned char reg, unsigned short *value);
int stm32f030f4_i2c_mcu_write_word(struct i2c_client *client,
				   unsigned char reg, unsigned short value);

/* Block write: @count once every chunk has been sent and answered, else -1. */
int stm32f030f4_i2c_mcu_write_data(struct i2c_client *client, signed char reg,
				   const char *src, unsigned int count);

/*
 * Block read into @dst, which holds @capacity bytes: the bytes placed there
 * (0 when the first chunk is empty), else -1.
 */
int stm32f030f4_i2c_mcu_read_data(struct i2c_client *client, signed char reg,
				  char *dst, unsigned int capacity);

#ifdef __cplusplus
}
#endif

#endif /* MCU_LINK_H */
