// SPDX-License-Identifier: GPL-2.0
// Behaviour of the emulated MCU as the driver's tests meet it: bytes in,
// bytes out, the flash stream, scripted replies, faults and the transcript.
#include "mcu_emu.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class Emu : public ::testing::Test {
protected:
	void SetUp() override { mcu_emu_reset_all(); }

	static int send(unsigned int id, Bytes frame)
	{
		return mcu_emu_xfer(id, MCU_EMU_SEND, frame.data(),
				    (unsigned int)frame.size());
	}

	static Bytes recv(unsigned int id, unsigned int len, int *res = nullptr)
	{
		Bytes buf(len, 0x5a);
		int r = mcu_emu_xfer(id, MCU_EMU_RECV, buf.data(), len);
		if (res)
			*res = r;
		return buf;
	}

	static Bytes block(unsigned int n, unsigned char first)
	{
		Bytes f(132, 0);
		f[0] = 1;
		f[1] = 5;
		f[2] = (unsigned char)n;
		for (unsigned int i = 0; i < n && 4 + i < f.size(); i++)
			f[4 + i] = (unsigned char)(first + i);
		return f;
	}

	static std::string line(unsigned int index)
	{
		char out[600];
		mcu_emu_log_format(mcu_emu_log_get(index), out, sizeof(out));
		return out;
	}
};

const Bytes kReadFlash = { 0, 5, 0, 0, 0, 0 };

TEST_F(Emu, WordExchanges)
{
	struct {
		Bytes request;
		Bytes reply;
	} cases[] = {
		{ { 0, 0, 0, 0, 0, 0 }, { 0x00, 0x00, 0x03, 0x01 } }, // boot_version
		{ { 0, 1, 0, 0, 0, 0 }, { 0x00, 0x01, 0x07, 0x02 } }, // firmware_version
		{ { 0, 7, 0, 0, 0, 0 }, { 0x00, 0x07, 0x2c, 0x01 } }, // temp_ir 300
		{ { 1, 11, 2, 0, 0x2c, 0x01 }, { 0x01, 0x0b, 0x2c, 0x01 } },
		{ { 0, 11, 0, 0, 0, 0 }, { 0x00, 0x0b, 0x2c, 0x01 } }, // written above
		{ { 1, 21, 2, 0, 0xff, 0xff }, { 0x01, 0x15, 0xff, 0xff } },
		{ { 0, 21, 0, 0, 0, 0 }, { 0x00, 0x15, 0xff, 0xff } },
	};
	for (const auto &c : cases) {
		ASSERT_EQ(send(0, c.request), 6);
		int res;
		EXPECT_EQ(recv(0, 4, &res), c.reply);
		EXPECT_EQ(res, 4);
	}
	EXPECT_EQ(mcu_emu_get_reg(0, 11), 300u);
	EXPECT_EQ(mcu_emu_get_reg(1, 11), 0u) << "emulators share registers";
	EXPECT_EQ(mcu_emu_unknown_frames(0), 0u);

	// A receive with nothing prepared, and a longer one, give zero padding.
	EXPECT_EQ(recv(0, 4), Bytes(4, 0));
	send(0, { 0, 7, 0, 0, 0, 0 });
	EXPECT_EQ(recv(0, 6), (Bytes{ 0, 7, 0x2c, 0x01, 0, 0 }));
}

TEST_F(Emu, MalformedFramesAnswerZeros)
{
	const Bytes bad[] = {
		{ 0, 22, 0, 0, 0, 0 },     // no such register
		{ 0, 7, 0, 1, 0, 0 },      // reserved byte set
		{ 1, 7, 1, 0, 5, 0 },      // word write with length 1
		{ 2, 7, 0, 0, 0, 0 },      // unknown opcode
		{ 0, 7, 0, 0, 0 },         // 5-byte frame
		block(0, 0),               // empty block
		block(129, 0),             // too long a block
	};
	unsigned int n = 0;
	for (const auto &frame : bad) {
		send(0, frame);
		EXPECT_EQ(recv(0, 4), Bytes(4, 0)) << "frame " << n;
		EXPECT_EQ(mcu_emu_unknown_frames(0), ++n);
	}
	EXPECT_EQ(mcu_emu_get_reg(0, 7), 300u);
	EXPECT_EQ(mcu_emu_flash_len(0), 0u);
	EXPECT_EQ(mcu_emu_xfer(MCU_EMU_MAX, MCU_EMU_SEND, nullptr, 0), -6);
}

TEST_F(Emu, FlashStreamWriteAndReadBack)
{
	for (unsigned int n : { 128u, 128u, 44u }) {
		ASSERT_EQ(send(0, block(n, (unsigned char)mcu_emu_flash_len(0))), 132);
		EXPECT_EQ(recv(0, 4), (Bytes{ 0x01, 0x05, (unsigned char)n, 0x00 }));
	}
	ASSERT_EQ(mcu_emu_flash_len(0), 300u);
	const unsigned char *data = mcu_emu_flash_data(0);
	for (unsigned int i = 0; i < 300; i++)
		ASSERT_EQ(data[i], (unsigned char)i) << "offset " << i;

	// Chunks 128, 128, 44, then empty chunks: end of file stays.
	unsigned int offset = 0;
	for (unsigned int count : { 128u, 128u, 44u, 0u, 0u }) {
		send(0, kReadFlash);
		Bytes chunk = recv(0, 130);
		ASSERT_EQ(chunk[0], count);
		EXPECT_EQ(chunk[1], 0);
		for (unsigned int i = 0; i < 128; i++)
			ASSERT_EQ(chunk[2 + i],
				  i < count ? (unsigned char)(offset + i) : 0)
				<< "chunk at " << offset << ", byte " << i;
		offset += count;
	}
	EXPECT_EQ(mcu_emu_flash_pos(0), 300u);
	EXPECT_EQ(mcu_emu_flash_len(1), 0u);

	// Writing the reset register rewinds the stream; the image stays until
	// the next block write begins a new one.
	send(0, { 1, 2, 2, 0, 1, 0 });
	recv(0, 4);
	EXPECT_EQ(mcu_emu_flash_len(0), 300u);
	send(0, kReadFlash);
	EXPECT_EQ(recv(0, 130)[0], 128);
	send(0, block(5, 0x70));
	recv(0, 4);
	EXPECT_EQ(mcu_emu_flash_len(0), 5u);
	EXPECT_EQ(mcu_emu_flash_data(0)[0], 0x70);
}

TEST_F(Emu, FlashStreamFull)
{
	Bytes image(MCU_EMU_FLASH_SIZE - 10, 0x11);
	mcu_emu_flash_load(0, image.data(), (unsigned int)image.size());
	send(0, block(20, 0x40));
	EXPECT_EQ(recv(0, 4), (Bytes{ 0xee, 0x05, 20, 0x00 }));
	ASSERT_EQ(mcu_emu_flash_len(0), (unsigned int)MCU_EMU_FLASH_SIZE);
	EXPECT_EQ(mcu_emu_flash_data(0)[MCU_EMU_FLASH_SIZE - 1], 0x40 + 9);
}

TEST_F(Emu, ScriptedReplies)
{
	const Bytes first = { 9, 8, 7, 6 };
	ASSERT_EQ(mcu_emu_script_reply(0, first.data(), 4, 0), 0);
	ASSERT_EQ(mcu_emu_script_chunk(0, 200, 1), 0);

	send(0, { 0, 7, 0, 0, 0, 0 });
	EXPECT_EQ(recv(0, 6), (Bytes{ 9, 8, 7, 6, 0, 0 }))
		<< "a script goes before the model and is padded";
	for (int i = 0; i < 3; i++) {
		Bytes chunk = recv(0, 130);
		EXPECT_EQ(chunk[0], 200);
		EXPECT_EQ(chunk[2], 0);
		EXPECT_EQ(chunk[129], 127);
	}
	mcu_emu_clear_script(0);
	send(0, { 0, 7, 0, 0, 0, 0 });
	EXPECT_EQ(recv(0, 4), (Bytes{ 0, 7, 0x2c, 0x01 }));

	Bytes too_long(MCU_EMU_MAX_XFER + 1, 0);
	EXPECT_EQ(mcu_emu_script_reply(0, too_long.data(),
				       (unsigned int)too_long.size(), 0), -1);
	for (int i = 0; i < MCU_EMU_SCRIPT_MAX; i++)
		ASSERT_EQ(mcu_emu_script_chunk(1, 1, 0), 0);
	EXPECT_EQ(mcu_emu_script_chunk(1, 1, 0), -1);
}

TEST_F(Emu, Faults)
{
	const Bytes write_led = { 1, 11, 2, 0, 1, 0 };

	// The 2nd send from now fails and never reaches the register file.
	mcu_emu_fail(0, MCU_EMU_SEND, 2, -5, 0);
	EXPECT_EQ(send(0, { 0, 7, 0, 0, 0, 0 }), 6);
	EXPECT_EQ(send(0, write_led), -5);
	EXPECT_EQ(mcu_emu_get_reg(0, 11), 0u);
	EXPECT_EQ(send(0, write_led), 6) << "a fault that is not sticky fires once";
	EXPECT_EQ(mcu_emu_get_reg(0, 11), 1u);

	// A receive returning a short count moves nothing and keeps the reply.
	mcu_emu_fail(0, MCU_EMU_RECV, 1, 3, 0);
	int res;
	EXPECT_EQ(recv(0, 4, &res), Bytes(4, 0x5a));
	EXPECT_EQ(res, 3);
	EXPECT_EQ(recv(0, 4, &res), (Bytes{ 1, 11, 1, 0 }));
	EXPECT_EQ(res, 4);

	// Sticky: that one and every later one, on this emulator only.
	mcu_emu_fail(0, MCU_EMU_RECV, 1, 0, 1);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(recv(0, 4, &res), Bytes(4, 0x5a));
		EXPECT_EQ(res, 0);
	}
	recv(1, 4, &res);
	EXPECT_EQ(res, 4);
	mcu_emu_clear_faults(0);
	recv(0, 4, &res);
	EXPECT_EQ(res, 4);
}

TEST_F(Emu, TranscriptAcrossEmulators)
{
	send(0, { 0, 7, 0, 0, 0, 0 });
	recv(0, 4);
	send(1, { 1, 12, 2, 0, 0x34, 0x12 });
	mcu_emu_fail(1, MCU_EMU_RECV, 1, -121, 0);
	recv(1, 4);
	send(0, block(1, 0xaa));

	ASSERT_EQ(mcu_emu_log_count(), 5u);
	EXPECT_EQ(line(0), "0 bus=0 send len=6 res=6 00 07 00 00 00 00\n");
	EXPECT_EQ(line(1), "1 bus=0 recv len=4 res=4 00 07 2c 01\n");
	EXPECT_EQ(line(2), "2 bus=1 send len=6 res=6 01 0c 02 00 34 12\n");
	EXPECT_EQ(line(3), "3 bus=1 recv len=4 res=-121\n");
	std::string blk = "4 bus=0 send len=132 res=132 01 05 01 00 aa";
	for (int i = 0; i < 127; i++)
		blk += " 00";
	EXPECT_EQ(line(4), blk + "\n");

	char small[8];
	EXPECT_EQ(mcu_emu_log_format(mcu_emu_log_get(1), small, sizeof(small)), 7u);
	EXPECT_STREQ(small, "1 bus=0");

	// The ring keeps the newest records; the sequence runs on after a clear.
	mcu_emu_log_clear();
	for (int i = 0; i < MCU_EMU_LOG_MAX + 3; i++)
		recv(2, 1);
	EXPECT_EQ(mcu_emu_log_count(), (unsigned int)MCU_EMU_LOG_MAX);
	EXPECT_EQ(mcu_emu_log_dropped(), 3u);
	EXPECT_EQ(mcu_emu_log_get(0)->seq, 8u);
	EXPECT_EQ(mcu_emu_log_get(MCU_EMU_LOG_MAX - 1)->seq, MCU_EMU_LOG_MAX + 7u);
	EXPECT_EQ(mcu_emu_log_get(MCU_EMU_LOG_MAX), nullptr);
}

TEST_F(Emu, BusTime)
{
	EXPECT_EQ(mcu_emu_bus_ns(400000, 6), 162500u);   // 65 bits
	EXPECT_EQ(mcu_emu_bus_ns(100000, 132), 11990000u); // 1199 bits
	EXPECT_EQ(mcu_emu_bus_ns(3000000, 4), 15666u);    // 47 bits, rounded down
	EXPECT_EQ(mcu_emu_bus_ns(0, 6), 0u);
}

} // namespace
