// SPDX-License-Identifier: GPL-2.0
/*
 * Frames and exchanges of the MCU link. Freestanding: no kernel header, no
 * library; the kernel is reached through mcu_kernel.h, and through the
 * memcpy() and memset() that copies and clears of frames compile to.
 */
#include "mcu_kernel.h"
#include "mcu_link.h"
#include "mcu_link.hpp"

namespace {

using mcu::chunk_max;
using mcu::span;

enum class opcode : u8 { read = 0, write = 1 };

/* A 16-bit value on the wire, low byte first: the one place that says so. */
struct le16 {
	u8 lo;
	u8 hi;

	static constexpr le16 of(u16 value)
	{
		return { static_cast<u8>(value & 0xff), static_cast<u8>(value >> 8) };
	}
	constexpr u16 value() const { return static_cast<u16>(lo | hi << 8); }
};

/* Opens every request; reserved is always 0. */
struct command_header {
	opcode op;
	u8 reg;
	u8 len;
	u8 reserved;
};

/* Reads and writes a word; its read form also asks for each chunk. */
struct word_request {
	command_header header;
	le16 value;
};

/* The answer to a word request: a word read's value in its last two bytes. */
struct short_reply {
	u8 unused[2];
	le16 value;
};

/* One chunk of a block write, zero-padded after its len bytes. */
struct block_request {
	command_header header;
	u8 data[chunk_max];
};

/* One chunk of a block read: count bytes of data, 0 at the end. */
struct chunk_reply {
	u8 count;
	u8 unused;
	u8 data[chunk_max];
};

static_assert(sizeof(le16) == 2, "le16");
static_assert(sizeof(command_header) == 4 &&
	      __builtin_offsetof(command_header, reg) == 1 &&
	      __builtin_offsetof(command_header, len) == 2 &&
	      __builtin_offsetof(command_header, reserved) == 3,
	      "command header: op reg len 0");
static_assert(sizeof(word_request) == 6 &&
	      __builtin_offsetof(word_request, value) == 4,
	      "word request: header lo hi");
static_assert(sizeof(short_reply) == 4 &&
	      __builtin_offsetof(short_reply, value) == 2,
	      "short reply: x x lo hi");
static_assert(sizeof(block_request) == 132 &&
	      __builtin_offsetof(block_request, data) == 4,
	      "block request: header data[128]");
static_assert(sizeof(chunk_reply) == 130 &&
	      __builtin_offsetof(chunk_reply, data) == 2,
	      "chunk reply: count x data[128]");

constexpr command_header header(opcode op, u8 reg, u8 len)
{
	return { op, reg, len, 0 };
}

/* A word request; a write carries 2 bytes of data, a read none. */
constexpr word_request word(opcode op, u8 reg, u16 value)
{
	return { header(op, reg, op == opcode::write ? 2 : 0), le16::of(value) };
}

/* One transfer in each direction; anything but the full length fails. */
template <typename Frame>
bool send_frame(struct i2c_client *client, const Frame &frame)
{
	int ret = stm32f030f4_i2c_mcu_send(client,
					   reinterpret_cast<const char *>(&frame),
					   sizeof(frame));

	if (ret == sizeof(frame))
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: I2C send failed (errno: %d)\n",
				MCU_CHIP_NAME, -ret);
	return false;
}

template <typename Frame>
bool recv_reply(struct i2c_client *client, Frame *reply)
{
	int ret = stm32f030f4_i2c_mcu_recv(client,
					   reinterpret_cast<char *>(reply),
					   sizeof(*reply));

	if (ret == sizeof(*reply))
		return true;
	stm32f030f4_i2c_mcu_log("Module %s: I2C recv failed (errno: %d)\n",
				MCU_CHIP_NAME, -ret);
	return false;
}

template <typename Request, typename Reply>
bool exchange(struct i2c_client *client, const Request &req, Reply *reply)
{
	return send_frame(client, req) && recv_reply(client, reply);
}

/* The word exchange; one copy of it serves both word functions. */
__attribute__((noinline)) bool exchange_word(struct i2c_client *client,
					     const word_request &req,
					     short_reply *reply)
{
	*reply = {};
	return exchange(client, req, reply);
}

} // namespace

int stm32f030f4_i2c_mcu_read_word(struct i2c_client *client, u8 reg,
				  u16 *value,
				  const mcu::critical_section_held &)
{
	short_reply reply;

	if (!exchange_word(client, word(opcode::read, reg, 0), &reply))
		return -1;
	*value = reply.value.value();
	return 0;
}

int stm32f030f4_i2c_mcu_write_word(struct i2c_client *client, u8 reg,
				   u16 value,
				   const mcu::critical_section_held &)
{
	short_reply reply;

	return exchange_word(client, word(opcode::write, reg, value), &reply) ? 0 : -1;
}

/*
 * Each chunk overwrites the data of the one before, so only a short chunk
 * (the last) has a tail to clear.
 */
int stm32f030f4_i2c_mcu_write_data(struct i2c_client *client, u8 reg,
				   span<const char> src,
				   const mcu::critical_section_held &)
{
	block_request req;
	short_reply reply = {};

	for (mcu::size_t done = 0; done < src.size(); done += chunk_max) {
		span<u8> data(req.data);
		mcu::size_t len = data.copy_from(src.from(done));

		req.header = header(opcode::write, reg, static_cast<u8>(len));
		if (len < chunk_max)
			data.from(len).clear();
		if (!exchange(client, req, &reply))
			return -1;
	}
	return static_cast<int>(src.size());
}

/*
 * A chunk is only asked for while the reader's buffer can take a whole one:
 * once it has left the MCU it can neither be put back nor cut, so asking for
 * it without room would lose data.
 */
int stm32f030f4_i2c_mcu_read_data(struct i2c_client *client, u8 reg,
				  span<char> dst,
				  const mcu::critical_section_held &)
{
	const word_request req = word(opcode::read, reg, 0);
	chunk_reply reply = {};
	span<char> rest = dst;

	if (dst.size() < chunk_max) {
		stm32f030f4_i2c_mcu_log("Module %s: read buffer of %u bytes cannot hold a chunk of %d\n",
					MCU_CHIP_NAME,
					static_cast<unsigned int>(dst.size()),
					static_cast<int>(chunk_max));
		return -1;
	}

	/*
	 * Another chunk is asked for while the rest of the buffer can take a
	 * whole one and less than block_read_max bytes have arrived.
	 */
	while (rest.size() >= chunk_max &&
	       dst.size() - rest.size() < mcu::block_read_max) {
		if (!exchange(client, req, &reply))
			return -1;

		mcu::size_t n = reply.count;

		if (n > chunk_max) {
			stm32f030f4_i2c_mcu_log("Module %s: MCU sent a chunk of %u bytes, more than %d\n",
						MCU_CHIP_NAME,
						static_cast<unsigned int>(n),
						static_cast<int>(chunk_max));
			return -1;
		}
		rest = rest.from(rest.copy_from(span<const u8>(reply.data, n)));

		if (n == 0)
			break;
	}
	return static_cast<int>(dst.size() - rest.size());
}
