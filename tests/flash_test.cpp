// SPDX-License-Identifier: GPL-2.0-only
// "flash": block writes and block reads on register 5, one whole transfer
// per system call under one hold of the lock.
#include <fcntl.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "hostk.hpp"
#include "mcu_attrs.h"
#include "mcu_emu.h"

using namespace test;

namespace {

const Bytes kReadReq = {0x00, 0x05, 0x00, 0x00, 0x00, 0x00};

std::string pattern(size_t n, unsigned seed = 0)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = static_cast<char>((i * 7 + seed * 13 + i / 256) & 0xff);
	return s;
}

Bytes block_req(const std::string &data, size_t off, size_t len)
{
	Bytes b(132, 0);
	b[0] = 0x01;
	b[1] = 0x05;
	b[2] = static_cast<unsigned char>(len);
	for (size_t i = 0; i < len; i++)
		b[4 + i] = static_cast<unsigned char>(data[off + i]);
	return b;
}

Bytes chunk(unsigned count, unsigned char fill, unsigned char byte1 = 0x5a)
{
	Bytes c(130, 0xee); // bytes past the count must never be taken
	c[0] = static_cast<unsigned char>(count);
	c[1] = byte1;
	for (unsigned i = 0; i < count && i < 128; i++)
		c[2 + i] = static_cast<unsigned char>(fill + i);
	return c;
}

std::string write_line(long n)
{
	return "Module STM32F030F4: Writing " + std::to_string(n) +
	       " bytes of data to register 5";
}

std::string read_line(long n)
{
	return "Module STM32F030F4: Read " + std::to_string(n) +
	       " bytes of data from register: 5";
}

ssize_t read_flash(int fd, std::string *out, size_t count = 4096)
{
	std::vector<char> buf(count);
	ssize_t n = hk::sys_read(fd, buf.data(), count);
	if (n > 0)
		out->assign(buf.data(), n);
	return n;
}

}  // namespace

// Every flash test runs at both page sizes the boards have: 4 KiB, and 16 KiB
// (MIPS), where a handler call gets up to 16384 bytes and the 4096-byte limit
// of a block read is the driver's own.
class Flash : public Driver, public ::testing::WithParamInterface<size_t> {
protected:
	void SetUp() override
	{
		hk::set_page_size(GetParam());
		Driver::SetUp();
	}
	void TearDown() override
	{
		Driver::TearDown();
		hk::set_page_size(4096);
	}
};

INSTANTIATE_TEST_SUITE_P(Page, Flash, ::testing::Values(4096, 16384),
			 [](const ::testing::TestParamInfo<size_t> &p) {
				 return std::to_string(p.param / 1024) + "KiB";
			 });

// Each write call is cut into 128-byte chunks from its own start; every
// chunk travels in a full 132-byte block request, answered by 4 bytes.
TEST_P(Flash, FlashWriteSendsBlockRequestsOfTheCallsBytes)
{
	// 255: the second chunk's last payload byte must be cleared, not left
	// from the first chunk.
	for (size_t count : {1, 127, 128, 129, 255, 300, 4096}) {
		clear();
		std::string data = pattern(count, count);
		hk::Io io = hk::echo(file("flash"), data);
		EXPECT_EQ(io.ret, static_cast<ssize_t>(count));
		EXPECT_EQ(driver_log(), std::vector<std::string>{write_line(count)});

		auto log = bus_log();
		size_t chunks = (count + 127) / 128;
		ASSERT_EQ(log.size(), 2 * chunks) << count;
		for (size_t k = 0; k < chunks; k++) {
			size_t len = std::min<size_t>(128, count - 128 * k);
			EXPECT_EQ(log[2 * k], send(block_req(data, 128 * k, len)))
				<< count << " chunk " << k;
			EXPECT_TRUE(is_recv(log[2 * k + 1], 4)) << count << " chunk " << k;
		}
	}
}

TEST_P(Flash, FlashWriteCallsFollowTheWriter)
{
	std::string data = pattern(300);
	int fd = hk::sys_open(file("flash"), O_WRONLY);
	ASSERT_GE(fd, 0);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(hk::sys_write(fd, data.data() + 100 * i, 100), 100);
	EXPECT_EQ(hk::sys_write(fd, data.data(), 0), 0);
	hk::sys_close(fd);

	auto log = bus_log();
	ASSERT_EQ(log.size(), 6u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(log[2 * i], send(block_req(data, 100 * i, 100)));
	EXPECT_EQ(driver_log(), std::vector<std::string>(3, write_line(100)));
	EXPECT_EQ(hk::handler_calls(), 3u) << "a write of 0 bytes never reaches the driver";
}

// A handler call gets at most one page of a write call; the writer passes the
// rest with further calls. The MCU's whole 16 KiB goes in one call on 16 KiB
// pages.
TEST_P(Flash, FlashWriteTakesAPagePerCall)
{
	const bool big = GetParam() == 16384;
	struct {
		size_t size;
		std::vector<size_t> calls;
	} cases[] = {
		{5000, big ? std::vector<size_t>{5000} : std::vector<size_t>{4096, 904}},
		{16384, big ? std::vector<size_t>{16384}
			    : std::vector<size_t>{4096, 4096, 4096, 4096}},
	};
	for (const auto &c : cases) {
		mcu_emu_flash_load(0, nullptr, 0);
		clear();
		std::string data = pattern(c.size, 5);
		int fd = hk::sys_open(file("flash"), O_WRONLY);
		ASSERT_GE(fd, 0);
		std::vector<std::string> want;
		size_t off = 0;
		for (size_t n : c.calls) {
			EXPECT_EQ(hk::sys_write(fd, data.data() + off, data.size() - off),
				  static_cast<ssize_t>(n)) << c.size;
			want.push_back(write_line(n));
			off += n;
		}
		hk::sys_close(fd);
		EXPECT_EQ(driver_log(), want) << c.size;
		EXPECT_EQ(bus_log().size(), 2 * ((c.size + 127) / 128)) << c.size;
		EXPECT_TRUE(std::string(reinterpret_cast<const char *>(mcu_emu_flash_data(0)),
					mcu_emu_flash_len(0)) == data) << c.size;
	}
}

TEST_P(Flash, FlashWriteOfNothingSendsNothing)
{
	EXPECT_EQ(stm32f030f4_i2c_mcu_flash_write(nullptr, 5, "", 0), 0);
	EXPECT_EQ(driver_log(), std::vector<std::string>{write_line(0)});
	EXPECT_TRUE(bus_log().empty());
}

// Chunk counts the MCU answers with, and what one read call returns.
TEST_P(Flash, FlashReadGathersChunksUntilEmptyOr4096)
{
	const bool big = GetParam() == 16384;
	struct {
		std::vector<unsigned> counts;
		bool endless;   // the last count repeats forever
		size_t requests;
		size_t result;
		size_t count = 4096;  // of the read call
	} cases[] = {
		{{0}, false, 1, 0},
		{{5, 0}, false, 2, 5},
		{{100, 28, 0}, false, 3, 128},
		{{128}, true, 32, 4096},
		{{1, 127, 128}, true, 33, 4096},
		{{100}, true, 40, 4000},     // a 41st chunk might not fit: stop
		{{127, 128}, true, 32, 4095},
		// Room beyond 4096 (16 KiB pages; one page of 4 KiB otherwise):
		// the test against 4096 follows each chunk, so the read ends above
		// it; and room for one chunk more than 4096 does not take it.
		{{127, 128}, true, big ? 33u : 32u, big ? 4223u : 4095u, 16384},
		{{128}, true, 32, 4096, 4096 + 128},
	};
	for (const auto &c : cases) {
		clear();
		mcu_emu_clear_script(0);
		std::string want;
		unsigned char fill = 0;
		for (size_t i = 0; i < c.counts.size(); i++) {
			bool repeat = c.endless && i + 1 == c.counts.size();
			Bytes r = chunk(c.counts[i], fill);
			mcu_emu_script_reply(0, r.data(), r.size(), repeat);
			fill += 17;
		}
		// What the reader must get: the data of each chunk, back to back.
		fill = 0;
		for (size_t i = 0; want.size() < c.result; i++) {
			size_t k = std::min(i, c.counts.size() - 1);
			Bytes r = chunk(c.counts[k], static_cast<unsigned char>(17 * k));
			want.append(reinterpret_cast<const char *>(r.data()) + 2, c.counts[k]);
		}
		want.resize(c.result);

		hk::Io io = hk::cat(file("flash"), c.count);
		EXPECT_EQ(io.ret, static_cast<ssize_t>(c.result)) << c.counts[0];
		EXPECT_TRUE(io.data == want) << c.counts[0];
		auto log = bus_log();
		ASSERT_EQ(log.size(), 2 * c.requests) << c.counts[0];
		for (size_t i = 0; i < c.requests; i++) {
			EXPECT_EQ(log[2 * i], send(kReadReq));
			EXPECT_TRUE(is_recv(log[2 * i + 1], 130));
		}
		EXPECT_EQ(driver_log(), std::vector<std::string>{read_line(c.result)});
	}
}

// A read call of 16 KiB on an endless stream: the whole count reaches the
// handler on 16 KiB pages, one page on 4 KiB pages; either way the block read
// stops at 4096 bytes after 32 requests.
TEST_P(Flash, FlashReadOf16KiBStopsAt4096)
{
	mcu_emu_script_chunk(0, 128, 1);
	hk::Io io = hk::cat(file("flash"), 16384);
	EXPECT_EQ(io.ret, 4096);
	auto log = bus_log();
	ASSERT_EQ(log.size(), 64u);
	for (size_t i = 0; i < 32; i++) {
		EXPECT_EQ(log[2 * i], send(kReadReq));
		EXPECT_TRUE(is_recv(log[2 * i + 1], 130));
	}
	EXPECT_EQ(driver_log(), std::vector<std::string>{read_line(4096)});
}

TEST_P(Flash, FlashReadTakesOnlyTheCountedDataBytes)
{
	Bytes r = chunk(5, 0x30, 0xaa);
	mcu_emu_script_reply(0, r.data(), r.size(), 0);
	mcu_emu_script_chunk(0, 0, 0);
	hk::Io io = hk::cat(file("flash"), 4096);
	EXPECT_EQ(io.data, std::string("01234"));
}

// A chunk that has left the MCU is never cut: it is only asked for while
// the reader's buffer has room for a whole one.
TEST_P(Flash, FlashReadNeverAsksForAChunkThatMightNotFit)
{
	mcu_emu_script_chunk(0, 128, 1);
	for (size_t count : {128, 200}) {
		clear();
		hk::Io io = hk::cat(file("flash"), count);
		EXPECT_EQ(io.ret, 128) << count;
		auto log = bus_log();
		ASSERT_EQ(log.size(), 2u) << count;
		EXPECT_EQ(log[0], send(kReadReq));
		EXPECT_TRUE(is_recv(log[1], 130));
	}

	clear();
	hk::Io io = hk::cat(file("flash"), 256);
	EXPECT_EQ(io.ret, 256);

	for (size_t small : {1, 64, 127}) {
		clear();
		io = hk::cat(file("flash"), small);
		EXPECT_EQ(io.ret, -1) << small;
		EXPECT_EQ(io.err, EPERM) << small;
		EXPECT_TRUE(bus_log().empty()) << small;
		EXPECT_EQ(driver_log(), (std::vector<std::string>{
			"Module STM32F030F4: read buffer of " + std::to_string(small) +
				" bytes cannot hold a chunk of 128",
			read_line(-1)}));
	}
}

TEST_P(Flash, FlashReadRefusesACountAbove128)
{
	for (unsigned count : {129, 200, 255}) {
		clear();
		mcu_emu_clear_script(0);
		mcu_emu_script_chunk(0, 128, 0);
		mcu_emu_script_chunk(0, count, 0);
		hk::Io io = hk::cat(file("flash"), 4096);
		EXPECT_EQ(io.ret, -1) << count;
		EXPECT_EQ(io.err, EPERM) << count;
		EXPECT_EQ(bus_log().size(), 4u) << count;
		EXPECT_EQ(driver_log(), (std::vector<std::string>{
			"Module STM32F030F4: MCU sent a chunk of " + std::to_string(count) +
				" bytes, more than 128",
			read_line(-1)}));
	}
}

TEST_P(Flash, FlashStreamsAFileAndReadsItBack)
{
	std::string image = pattern(10000, 3);
	int fd = hk::sys_open(file("flash"), O_RDWR);
	ASSERT_GE(fd, 0);
	for (size_t off = 0; off < image.size();) {
		ssize_t n = hk::sys_write(fd, image.data() + off, image.size() - off);
		ASSERT_GT(n, 0);
		off += n;
	}
	// Bounded: a stream that does not end fails here instead of growing.
	std::string back, part;
	ssize_t n;
	while (back.size() <= image.size() && (n = read_flash(fd, &part)) > 0)
		back += part;
	EXPECT_EQ(n, 0);
	hk::sys_close(fd);
	EXPECT_TRUE(back == image) << back.size();
}

// The file position is never sent to the MCU and never ends a transfer.
TEST_P(Flash, FlashIgnoresThePosition)
{
	int fd = hk::sys_open(file("flash"), O_RDWR);
	ASSERT_GE(fd, 0);
	const off_t far = off_t(1) << 40;
	EXPECT_EQ(hk::sys_pwrite(fd, "abc", 3, far), 3);
	ASSERT_EQ(hk::sys_lseek(fd, far, SEEK_SET), far);
	EXPECT_EQ(hk::sys_write(fd, "def", 3), 3);
	char buf[4096];
	EXPECT_EQ(hk::sys_pread(fd, buf, sizeof(buf), far * 2), 6);
	EXPECT_EQ(std::string(buf, 6), "abcdef");
	hk::sys_close(fd);
	for (const Xfer &x : bus_log())
		if (!x.recv)
			EXPECT_TRUE(x.data[0] == 1 ? x.data.size() == 132 : x.data == kReadReq);
}

TEST_P(Flash, FlashWriteFailureKeepsWhatWasSentAndFails)
{
	struct {
		int dir;
		unsigned nth;
		int result;
		size_t transfers;
		const char *msg;
	} cases[] = {
		{MCU_EMU_SEND, 3, -EIO, 5, "Module STM32F030F4: I2C send failed (errno: 5)"},
		{MCU_EMU_RECV, 2, -ETIMEDOUT, 4, "Module STM32F030F4: I2C recv failed (errno: 110)"},
		{MCU_EMU_SEND, 1, 131, 1, "Module STM32F030F4: I2C send failed (errno: -131)"},
	};
	for (const auto &c : cases) {
		clear();
		std::string data = pattern(300);
		mcu_emu_fail(0, c.dir, c.nth, c.result, 0);
		int fd = hk::sys_open(file("flash"), O_WRONLY);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(hk::sys_write(fd, data.data(), data.size()), -1);
		EXPECT_EQ(errno, EPERM);
		EXPECT_EQ(hk::sys_lseek(fd, 0, SEEK_CUR), 0) << "the position stays";
		hk::sys_close(fd);
		EXPECT_EQ(driver_log(), (std::vector<std::string>{write_line(300), c.msg}));
		auto log = bus_log();
		ASSERT_EQ(log.size(), c.transfers);
		for (size_t k = 0; 2 * k + 1 < c.transfers; k++)
			EXPECT_EQ(log[2 * k], send(block_req(data, 128 * k, 128)));
		EXPECT_EQ(hk::echo(file("flash"), "x").ret, 1) << "the lock was released";
	}
}

TEST_P(Flash, FlashReadFailureDeliversNothing)
{
	mcu_emu_script_chunk(0, 128, 1);
	mcu_emu_fail(0, MCU_EMU_RECV, 4, -EIO, 0);
	hk::Io io = hk::cat(file("flash"), 4096);
	EXPECT_EQ(io.ret, -1);
	EXPECT_EQ(io.err, EPERM);
	EXPECT_EQ(driver_log(), (std::vector<std::string>{
		"Module STM32F030F4: I2C recv failed (errno: 5)", read_line(-1)}));
	EXPECT_EQ(bus_log().size(), 8u);
	mcu_emu_clear_script(0);
	EXPECT_EQ(hk::cat(file("flash"), 4096).ret, 0) << "the lock was released";
}

TEST_P(Flash, FlashOnASilentMcu)
{
	mcu_emu_fail(0, MCU_EMU_SEND, 1, -ENXIO, 1);
	EXPECT_EQ(hk::cat(file("flash")).err, EPERM);
	EXPECT_EQ(hk::echo(file("flash"), "abc").err, EPERM);
	EXPECT_EQ(driver_log(), (std::vector<std::string>{
		"Module STM32F030F4: I2C send failed (errno: 6)", read_line(-1),
		write_line(3), "Module STM32F030F4: I2C send failed (errno: 6)"}));
}

// A show on another MCU waits for the whole flash transfer: it never lands
// between two of its chunks.
TEST_F(Driver, TextReadNeverLandsInsideAFlashTransfer)
{
	second_mcu();
	for (bool writing : {true, false}) {
		clear();
		mcu_emu_clear_script(0);
		mcu_emu_script_chunk(0, 128, 1);
		hk::hold_next(0);
		hk::Io flash;
		std::thread a([&] {
			flash = writing ? hk::echo(file("flash"), pattern(4096))
					: hk::cat(file("flash"), 4096);
		});
		ASSERT_TRUE(hk::wait_held(0));
		hk::Io text;
		std::thread b([&] { text = hk::cat(file("temp_ir", kDev2)); });
		ASSERT_TRUE(hk::wait_sleepers(1));
		hk::release(0);
		a.join();
		b.join();
		EXPECT_EQ(flash.ret, 4096);
		EXPECT_EQ(text.err, 0);
		auto log = bus_log();
		ASSERT_EQ(log.size(), 66u);
		for (size_t i = 0; i < 64; i++)
			EXPECT_EQ(log[i].bus, 0u) << i;
		EXPECT_EQ(log[64].bus, 1u);
		EXPECT_EQ(log[65].bus, 1u);
	}
}
