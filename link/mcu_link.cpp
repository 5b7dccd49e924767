// SPDX-License-Identifier: GPL-2.0
/*
 * Frames and exchanges of the MCU link. Freestanding: no kernel header, no
 * library; the kernel is reached through mcu_kernel.h only.
 */
#include "mcu_link.h"

namespace {

using u8 = unsigned char;

/* Header of every request: opcode, register, data length, reserved. */
inline void put_header(u8 *frame, u8 op, u8 reg, u8 len)
{
	frame[0] = op;
	frame[1] = reg;
	frame[2] = len;
	frame[3] = 0;
}

/* One transfer in each direction; anything but the full length fails. */
bool send_frame(struct i2c_client *client, const u8 *frame, int len)
{
	int ret = stm32f030f4_i2c_mcu_send(client,
					   reinterpret_cast<const char *>(frame),
					   len);

	if (ret == len)
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: I2C send failed (errno: %d)\n",
				MCU_CHIP_NAME, -ret);
	return false;
}

bool recv_reply(struct i2c_client *client, u8 *reply, int len)
{
	int ret = stm32f030f4_i2c_mcu_recv(client,
					   reinterpret_cast<char *>(reply),
					   len);

	if (ret == len)
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: I2C recv failed (errno: %d)\n",
				MCU_CHIP_NAME, -ret);
	return false;
}

/* The word request; its read form also asks for each chunk of a block read. */
struct word_request {
	u8 bytes[MCU_WORD_REQUEST_LEN];

	void build(u8 op, u8 reg, unsigned short value)
	{
		put_header(bytes, op, reg, op == MCU_OP_WRITE ? 2 : 0);
		bytes[4] = static_cast<u8>(value & 0xff);
		bytes[5] = static_cast<u8>(value >> 8);
	}
};

bool exchange_word(struct i2c_client *client, const word_request &req,
		   u8 (&reply)[MCU_SHORT_REPLY_LEN])
{
	memset(reply, 0, sizeof(reply));
	return send_frame(client, req.bytes, sizeof(req.bytes)) &&
	       recv_reply(client, reply, sizeof(reply));
}

} // namespace

extern "C" int stm32f030f4_i2c_mcu_read_word(struct i2c_client *client,
					     unsigned char reg,
					     unsigned short *value)
{
	word_request req;
	u8 reply[MCU_SHORT_REPLY_LEN];

	req.build(MCU_OP_READ, reg, 0);
	if (!exchange_word(client, req, reply))
		return -1;
	*value = static_cast<unsigned short>(reply[2] | reply[3] << 8);
	return 0;
}

extern "C" int stm32f030f4_i2c_mcu_write_word(struct i2c_client *client,
					      unsigned char reg,
					      unsigned short value)
{
	word_request req;
	u8 reply[MCU_SHORT_REPLY_LEN];

	req.build(MCU_OP_WRITE, reg, value);
	return exchange_word(client, req, reply) ? 0 : -1;
}

extern "C" int stm32f030f4_i2c_mcu_write_data(struct i2c_client *client,
					      signed char reg, const char *src,
					      unsigned int count)
{
	u8 req[MCU_BLOCK_REQUEST_LEN];
	u8 reply[MCU_SHORT_REPLY_LEN];
	unsigned int done;

	memset(req, 0, sizeof(req));
	put_header(req, MCU_OP_WRITE, static_cast<u8>(reg), 0);
	memset(reply, 0, sizeof(reply));

	for (done = 0; done < count; done += MCU_CHUNK_MAX) {
		unsigned int len = count - done;

		if (len > MCU_CHUNK_MAX)
			len = MCU_CHUNK_MAX;
		req[2] = static_cast<u8>(len);
		memset(req + MCU_HEADER_LEN, 0, MCU_CHUNK_MAX);
		memcpy(req + MCU_HEADER_LEN, src + done, len);
		if (!send_frame(client, req, sizeof(req)) ||
		    !recv_reply(client, reply, sizeof(reply)))
			return -1;
	}
	return static_cast<int>(count);
}

/*
 * A chunk is only asked for while the reader's buffer can take a whole one:
 * once it has left the MCU it can neither be put back nor cut, so asking for
 * it without room would lose data.
 */
extern "C" int stm32f030f4_i2c_mcu_read_data(struct i2c_client *client,
					     signed char reg, char *dst,
					     unsigned int capacity)
{
	word_request req;
	u8 reply[MCU_CHUNK_REPLY_LEN];
	unsigned int total = 0;

	if (capacity < MCU_CHUNK_MAX) {
		stm32f030f4_i2c_mcu_log("Module %s: read buffer of %u bytes cannot hold a chunk of %d\n",
					MCU_CHIP_NAME, capacity, MCU_CHUNK_MAX);
		return -1;
	}

	req.build(MCU_OP_READ, static_cast<u8>(reg), 0);
	memset(reply, 0, sizeof(reply));

	for (;;) {
		unsigned int n;

		if (!send_frame(client, req.bytes, sizeof(req.bytes)) ||
		    !recv_reply(client, reply, sizeof(reply)))
			return -1;

		n = reply[0];
		if (n > MCU_CHUNK_MAX) {
			stm32f030f4_i2c_mcu_log("Module %s: MCU sent a chunk of %u bytes, more than %d\n",
						MCU_CHIP_NAME, n, MCU_CHUNK_MAX);
			return -1;
		}
		memcpy(dst + total, reply + MCU_CHUNK_HEADER_LEN, n);
		total += n;

		if (total >= MCU_BLOCK_READ_MAX || n == 0)
			break;
		if (capacity - total < MCU_CHUNK_MAX)
			break;
	}
	return static_cast<int>(total);
}
