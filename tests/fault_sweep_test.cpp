// SPDX-License-Identifier: GPL-2.0-only
// Every transfer of every kind of exchange, failed in turn with every kind of
// failure an adapter reports: the caller gets EPERM, the log tells which
// transfer failed and how, nothing goes over the bus after the failure, and
// the next operation works as if nothing had happened.
#include <fcntl.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "hostk.hpp"
#include "mcu_emu.h"

using namespace test;

namespace {

struct Result {
	ssize_t ret;
	int err;
};

Result flash_write(size_t count)
{
	mcu_emu_flash_load(0, nullptr, 0);  // room for every run's bytes
	std::string data(count, '\0');
	for (size_t i = 0; i < count; i++)
		data[i] = static_cast<char>(i * 7 + 1);
	int fd = hk::sys_open(file("flash"), O_WRONLY);
	ssize_t ret = hk::sys_write(fd, data.data(), count);
	int err = errno;
	hk::sys_close(fd);
	return {ret, err};
}

Result flash_read(size_t count)
{
	std::vector<char> buf(count);
	int fd = hk::sys_open(file("flash"), O_RDONLY);
	ssize_t ret = hk::sys_read(fd, buf.data(), count);
	int err = errno;
	hk::sys_close(fd);
	return {ret, err};
}

Result io(const hk::Io &r)
{
	return {r.ret, r.err};
}

struct Operation {
	const char *name;
	std::function<Result()> run;
	ssize_t good;         // its result when nothing fails
	size_t transfers;     // sends and receives, alternating, send first
	const char *before;   // logged before the transfer (or nullptr)
	const char *after;    // logged after a failed transfer (or nullptr)
};

const Operation kOperations[] = {
	{"word read", [] { return io(hk::cat(file("temp_ir"))); }, 3, 2,
	 nullptr, nullptr},
	{"word write", [] { return io(hk::echo(file("led0"), "5\n")); }, 2, 2,
	 nullptr, nullptr},
	{"flash write 300", [] { return flash_write(300); }, 300, 6,
	 "Module STM32F030F4: Writing 300 bytes of data to register 5", nullptr},
	{"flash write 4096", [] { return flash_write(4096); }, 4096, 64,
	 "Module STM32F030F4: Writing 4096 bytes of data to register 5", nullptr},
	{"flash read 32 chunks", [] { return flash_read(4096); }, 4096, 64,
	 nullptr, "Module STM32F030F4: Read -1 bytes of data from register: 5"},
};

// What adapters return for a failed message: error numbers, and a short
// count (1 would pass as success, i2c_master_send reports a one-message
// transfer as the full count) or nothing moved.
const int kFailures[] = {-EIO, -ENXIO, -EREMOTEIO, -ETIMEDOUT, 3, 0};

}  // namespace

class FaultSweep : public Driver {};

TEST_F(FaultSweep, EveryTransferFailedWithEveryKind)
{
	for (const Operation &op : kOperations) {
		SCOPED_TRACE(op.name);
		mcu_emu_clear_script(0);
		if (op.name == std::string("flash read 32 chunks"))
			mcu_emu_script_chunk(0, 128, 1);  // endless full chunks

		// The exchange as it goes when nothing fails.
		clear();
		Result r = op.run();
		ASSERT_EQ(r.ret, op.good);
		const std::vector<Xfer> good = bus_log();
		ASSERT_EQ(good.size(), op.transfers);

		for (size_t i = 0; i < op.transfers; i++) {
			for (int failure : kFailures) {
				SCOPED_TRACE("transfer " + std::to_string(i) +
					     " fails with " + std::to_string(failure));
				bool recv = i % 2;
				clear();
				mcu_emu_fail(0, recv ? MCU_EMU_RECV : MCU_EMU_SEND,
					     i / 2 + 1, failure, 0);

				r = op.run();
				EXPECT_EQ(r.ret, -1);
				EXPECT_EQ(r.err, EPERM);

				std::vector<std::string> want;
				if (op.before)
					want.push_back(op.before);
				want.push_back(std::string("Module STM32F030F4: I2C ") +
					       (recv ? "recv" : "send") +
					       " failed (errno: " +
					       std::to_string(-failure) + ")");
				if (op.after)
					want.push_back(op.after);
				EXPECT_EQ(driver_log(), want);

				std::vector<Xfer> wire(good.begin(), good.begin() + i);
				Xfer failed = good[i];
				failed.result = failure;
				if (recv)
					failed.data.clear();
				wire.push_back(failed);
				EXPECT_EQ(bus_log(), wire);

				clear();
				r = op.run();
				EXPECT_EQ(r.ret, op.good) << "the next operation";
				EXPECT_EQ(bus_log().size(), op.transfers);
				if (HasFailure())
					return;
			}
		}
	}
}
