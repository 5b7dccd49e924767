// SPDX-License-Identifier: GPL-2.0-only
// The 21 register files: names, modes, what a read or a write sends to the
// MCU, what it shows, how written text is parsed, and how failures surface.
#include <fcntl.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "hostk.hpp"
#include "mcu_attrs.h"
#include "mcu_emu.h"

using namespace test;

namespace {

// Calls the driver's sysfs files through the substitute kernel and compares the result and errno,
// the transfers on the emulated bus and the driver's log lines with what is expected. The expected
// table below feeds the loops, and two helpers build the six request bytes that the first logged
// transfer must equal. Registers, scripted replies, faults and both logs are shared state, so
// loops that count transfers or log lines empty the logs before each case. The last test calls the
// handlers directly, because no published file leads to an unknown register.
struct RegFile {
	const char *name;
	unsigned reg;
	bool writable;
};

// The files in the order the driver publishes them. Written out here on
// purpose, not taken from attrs/mcu_registers.h: this is the independent
// statement of what the table must say.
const RegFile kFiles[] = {
	{"boot_version", 0, false}, {"firmware_version", 1, false},
	{"reset", 2, true},         {"boot", 3, true},
	{"mode", 4, true},          {"error", 6, false},
	{"temp_ir", 7, false},      {"temp_heater", 9, false},
	{"iled_0", 8, false},       {"iled_1", 10, false},
	{"led0", 11, true},         {"led1", 12, true},
	{"heater0", 13, true},      {"day_night", 14, true},
	{"debug", 15, true},        {"iled_2", 16, false},
	{"led2", 17, true},         {"temp_ir1", 18, false},
	{"temp_ir2", 19, false},    {"temp_front", 20, false},
	{"watchdog", 21, true},
};

// A read request is as long as a write request: the first byte is 0, the second the register, and
// the last four stay zero.
Bytes read_req(unsigned reg)
{
	return {0x00, static_cast<unsigned char>(reg), 0, 0, 0, 0};
}

// The value goes out low byte first: 300 is 0x012c, so a write to register 11 is 01 0b 02 00 2c
// 01. Only 16 bits fit, so callers must pass at most 65535.
Bytes write_req(unsigned reg, unsigned value)
{
	return {0x01, static_cast<unsigned char>(reg), 0x02, 0x00,
		static_cast<unsigned char>(value & 0xff),
		static_cast<unsigned char>(value >> 8)};
}

}  // namespace

TEST_F(Driver, PublishesTheFilesInOrderWithTheirModes)
{
	std::vector<std::string> want;
	for (const RegFile &f : kFiles)
		want.push_back(f.name);
	want.push_back("flash");

	std::vector<std::string> got;
	for (const std::string &n : hk::list_dir(kDev))
		if (n != "name")
			got.push_back(n);
	// The vectors are compared element by element, so two swapped files fail just as a missing or
	// an extra one does.
	EXPECT_EQ(got, want);

	for (const RegFile &f : kFiles) {
		hk::Stat st;
		ASSERT_EQ(hk::sys_stat(file(f.name), &st), 0) << f.name;
		EXPECT_EQ(st.mode, f.writable ? 0664u : 0444u) << f.name;
	}
	hk::Stat st;
	ASSERT_EQ(hk::sys_stat(file("flash"), &st), 0);
	EXPECT_EQ(st.mode, 0664u);
	EXPECT_EQ(st.size, 0);
	// Register 5 has no row in kFiles because reads of "flash" use it; it must not show up as a
	// plain register file too.
	EXPECT_FALSE(hk::exists(file("register5")));
	EXPECT_TRUE(bus_log().empty()) << "binding and listing send nothing";
}

TEST_F(Driver, ReadingAFileSendsOneWordReadOfItsRegister)
{
	for (const RegFile &f : kFiles) {
		clear();
		// Each register gets its own value, so a file wired to the wrong one shows the wrong
		// number: temp_ir must show 1007, iled_0 1008.
		mcu_emu_set_reg(0, f.reg, 1000 + f.reg);
		hk::Io io = hk::cat(file(f.name));
		ASSERT_EQ(io.err, 0) << f.name;
		EXPECT_EQ(io.data, std::to_string(1000 + f.reg)) << f.name;
		auto log = bus_log();
		ASSERT_EQ(log.size(), 2u) << f.name;
		EXPECT_EQ(log[0], send(read_req(f.reg))) << f.name;
		EXPECT_TRUE(is_recv(log[1], 4)) << f.name;
	}
	EXPECT_TRUE(driver_log().empty()) << "a successful exchange logs nothing";
}

TEST_F(Driver, ShowsReplyBytesTwoAndThreeAsUnsignedDecimal)
{
	// Bytes 2c 01 are 0x012c, or 300, whatever the first two bytes hold. 00 80 must show 32768,
	// not a negative number. The length check also rules out a trailing newline or NUL.
	struct {
		Bytes reply;
		const char *shown;
	} cases[] = {
		{{0x00, 0x00, 0x2c, 0x01}, "300"},
		{{0xff, 0xff, 0x2c, 0x01}, "300"},
		{{0x00, 0x00, 0xff, 0xff}, "65535"},
		{{0x00, 0x00, 0x00, 0x80}, "32768"},
		{{0x12, 0x34, 0x00, 0x00}, "0"},
	};
	for (const auto &c : cases) {
		mcu_emu_script_reply(0, c.reply.data(), c.reply.size(), 0);
		hk::Io io = hk::cat(file("temp_ir"));
		EXPECT_EQ(io.ret, static_cast<ssize_t>(strlen(c.shown)));
		EXPECT_EQ(io.data, c.shown);
	}
}

TEST_F(Driver, ReadsAreServedLikeSeqFiles)
{
	mcu_emu_set_reg(0, 7, 300);
	int fd = hk::sys_open(file("temp_ir"), O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[16];
	// The first read returns "30" and the second only the "0" that is left, although it asks for
	// ten bytes. Both come from the text produced by a single exchange.
	EXPECT_EQ(hk::sys_read(fd, buf, 2), 2);
	EXPECT_EQ(hk::sys_read(fd, buf + 2, 10), 1);
	EXPECT_EQ(std::string(buf, 3), "300");
	EXPECT_EQ(hk::sys_read(fd, buf, 10), 0) << "end of file";
	EXPECT_EQ(bus_log().size(), 2u) << "one exchange for the whole page";

	mcu_emu_set_reg(0, 7, 42);
	EXPECT_EQ(hk::sys_pread(fd, buf, 10, 0), 2) << "a read at 0 asks the MCU again";
	EXPECT_EQ(std::string(buf, 2), "42");
	EXPECT_EQ(bus_log().size(), 4u);
	hk::sys_close(fd);
}

// Each written text: the value sent, or -1 for a text that must not parse.
TEST_F(Driver, ParsesDecimalOrLowerCaseHexText)
{
	// Only a leading lower-case 0x selects hex, so "010" is ten, not octal eight, and "0X1F" stops
	// at the X. After that prefix the number may still carry a plus sign or a second 0x, which is
	// why "0x+1f" and "0x0x1f" both give 31.
	struct {
		const char *text;
		int value;
	} cases[] = {
		{"5\n", 5},         {"5", 5},           {"0x1F", 31},
		{"0x1f", 31},       {"0xFFFF", 65535},  {"0X1F", -1},
		{"010", 10},        {"012", 12},        {"0", 0},
		{"0\n", 0},         {"0x", -1},         {"0x\n", -1},
		{"65535", 65535},   {"65536", -1},      {"0x10000", -1},
		{"-1", -1},         {" 5", -1},         {"5 ", -1},
		{"5\n\n", -1},      {"+7", 7},          {"abc\n", -1},
		{"0x+1f", 31},      {"0x0x1f", 31},     {"99999999999999999999", -1},
		{"1f", -1},         {"0x1g", -1},       {"\n", -1},
		{"0o7", -1},        {"00x5", -1},       {"0x 5", -1},
		{"1x5", -1},
	};
	for (const auto &c : cases) {
		clear();
		std::string text = c.text;
		hk::Io io = hk::echo(file("led0"), text);
		auto log = bus_log();
		if (c.value < 0) {
			EXPECT_EQ(io.ret, -1) << text;
			EXPECT_EQ(io.err, EPERM) << text;
			EXPECT_TRUE(log.empty()) << text;
			// The text's own newline stays in the expected line, since the log drops only the one
			// that ends the message.
			EXPECT_EQ(driver_log(), std::vector<std::string>{
				"Module: error - failed to convert requested value: " + text})
				<< text;
		} else {
			EXPECT_EQ(io.ret, static_cast<ssize_t>(text.size())) << text;
			ASSERT_EQ(log.size(), 2u) << text;
			EXPECT_EQ(log[0], send(write_req(11, c.value))) << text;
			EXPECT_TRUE(is_recv(log[1], 4)) << text;
			EXPECT_TRUE(driver_log().empty()) << text;
		}
	}
}

TEST_F(Driver, EveryWritableFileWritesItsOwnRegister)
{
	for (const RegFile &f : kFiles) {
		if (!f.writable)
			continue;
		clear();
		// The result 6 counts every byte written, newline included, and 0x12c is the 300 checked
		// below.
		EXPECT_EQ(hk::echo(file(f.name), "0x12c\n").ret, 6) << f.name;
		auto log = bus_log();
		ASSERT_EQ(log.size(), 2u) << f.name;
		EXPECT_EQ(log[0], send(write_req(f.reg, 300))) << f.name;
		EXPECT_EQ(mcu_emu_get_reg(0, f.reg), 300u) << f.name;
	}
}

TEST_F(Driver, WriteAcceptsAnyFullLengthReply)
{
	const Bytes replies[] = {{0, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff}};
	for (const Bytes &r : replies) {
		// The first reply is all zeros and the second all ones, so a store that judged the reply's
		// content would fail on one of them.
		mcu_emu_script_reply(0, r.data(), r.size(), 0);
		EXPECT_EQ(hk::echo(file("led1"), "1").ret, 1);
	}
}

TEST_F(Driver, ReadOnlyFilesCannotBeOpenedForWriting)
{
	for (const RegFile &f : kFiles) {
		if (f.writable)
			continue;
		for (int flags : {O_WRONLY, O_RDWR}) {
			// Without this reset, an EACCES left by the previous round could hide an open that
			// failed without setting errno.
			errno = 0;
			EXPECT_EQ(hk::sys_open(file(f.name), flags), -1) << f.name;
			EXPECT_EQ(errno, EACCES) << f.name;
		}
	}
	EXPECT_EQ(hk::handler_calls(), 0u);
	EXPECT_TRUE(bus_log().empty());
	EXPECT_TRUE(driver_log().empty());
}

TEST_F(Driver, OthersMayReadButNotWrite)
{
	// With mode 0664, ids 1000/1000 fall under "others", who may only read; group 0 brings the
	// group's write bit into play. The ids last across calls, so they are put back at the end.
	hk::set_creds(1000, 1000);
	EXPECT_EQ(hk::echo(file("led0"), "1").err, EACCES);
	EXPECT_EQ(hk::cat(file("led0")).err, 0);
	hk::set_creds(1000, 0);
	EXPECT_EQ(hk::echo(file("led0"), "1").ret, 1) << "the group may write";
	hk::set_creds(0, 0);
}

TEST_F(Driver, TextLongerThanAPageIsRefusedBySysfs)
{
	// One byte more than a 4096-byte page. E2BIG, not the EPERM of a failed parse, and no handler
	// call show that the driver never saw the text.
	std::string text(4097, '1');
	EXPECT_EQ(hk::echo(file("led0"), text).err, E2BIG);
	EXPECT_EQ(hk::handler_calls(), 0u);
}

// A failed transfer: its message with the negated result, EPERM, and a
// failed send is never followed by a receive.
TEST_F(Driver, TransferFailuresAreLoggedAndFailTheCall)
{
	// A short count fails like an error and is logged negated: 3 of 6 bytes sent gives "errno:
	// -3". A count of 1 is left out because it passes as success for a single message.
	struct {
		int dir;
		int result;
		const char *msg;
	} cases[] = {
		{MCU_EMU_SEND, -EIO, "Module STM32F030F4: I2C send failed (errno: 5)"},
		{MCU_EMU_SEND, -ENXIO, "Module STM32F030F4: I2C send failed (errno: 6)"},
		{MCU_EMU_SEND, -EREMOTEIO, "Module STM32F030F4: I2C send failed (errno: 121)"},
		{MCU_EMU_SEND, 0, "Module STM32F030F4: I2C send failed (errno: 0)"},
		{MCU_EMU_SEND, 3, "Module STM32F030F4: I2C send failed (errno: -3)"},
		{MCU_EMU_RECV, -ETIMEDOUT, "Module STM32F030F4: I2C recv failed (errno: 110)"},
		{MCU_EMU_RECV, 0, "Module STM32F030F4: I2C recv failed (errno: 0)"},
		{MCU_EMU_RECV, 2, "Module STM32F030F4: I2C recv failed (errno: -2)"},
	};
	for (const auto &c : cases) {
		for (bool store : {false, true}) {
			clear();
			std::string what = std::string(store ? "store " : "show ") + c.msg;
			mcu_emu_set_reg(0, 12, 7);
			mcu_emu_fail(0, c.dir, 1, c.result, 0);
			hk::Io io = store ? hk::echo(file("led1"), "9\n") : hk::cat(file("led1"));
			EXPECT_EQ(io.ret, -1) << what;
			EXPECT_EQ(io.err, EPERM) << what;
			EXPECT_TRUE(io.data.empty()) << what;
			EXPECT_EQ(driver_log(), std::vector<std::string>{c.msg}) << what;
			auto log = bus_log();
			// A failed send leaves one transfer in the log; a failed receive leaves two, the
			// request having gone out first.
			ASSERT_EQ(log.size(), c.dir == MCU_EMU_SEND ? 1u : 2u) << what;
			EXPECT_EQ(log[0].data, store ? write_req(12, 9) : read_req(12)) << what;
			// The MCU took the value although the writer got an error.
			if (store && c.dir == MCU_EMU_RECV)
				EXPECT_EQ(mcu_emu_get_reg(0, 12), 9u) << what;
			// The fault is removed first, so the next read tests only the lock; if it were still
			// held, that read would wait instead of returning.
			mcu_emu_clear_faults(0);
			EXPECT_EQ(hk::cat(file("led1")).err, 0) << "lock released: " << what;
		}
	}
}

// No record has a register the MCU lacks, so the check is reached directly.
TEST_F(Driver, UnknownRegisterIsRefusedBeforeTheLock)
{
	// The highest register is 21, so 22 is the first number refused. The zeroed page shows
	// afterwards that the refused read put no text in it.
	char page[4096] = {};
	EXPECT_EQ(stm32f030f4_i2c_mcu_show_register(nullptr, 22, page), -1);
	EXPECT_EQ(stm32f030f4_i2c_mcu_store_register(nullptr, 255, "1", 1), -1);
	EXPECT_EQ(page[0], 0);
	EXPECT_EQ(driver_log(), (std::vector<std::string>{
		"Module STM32F030F4: Unknown register 22",
		"Module STM32F030F4: Unknown register 255"}));
	EXPECT_TRUE(bus_log().empty());
	EXPECT_EQ(hk::cat(file("temp_ir")).err, 0) << "the lock was not touched";
}
