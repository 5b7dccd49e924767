// SPDX-License-Identifier: GPL-2.0-only
// A booted substitute kernel with the driver loaded and one MCU bound at
// 0-0040, and helpers to read what went over the bus.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostk.hpp"
#include "mcu_emu.h"

namespace test {

inline const std::string kDev = "/sys/bus/i2c/devices/0-0040";
inline const std::string kDev2 = "/sys/bus/i2c/devices/1-0040";

inline std::string file(const std::string &name, const std::string &dev = kDev)
{
	return dev + "/" + name;
}

using Bytes = std::vector<unsigned char>;

struct Xfer {
	unsigned bus;
	bool recv;
	unsigned len;
	int result;
	Bytes data;
	bool operator==(const Xfer &o) const
	{
		return bus == o.bus && recv == o.recv && len == o.len &&
		       result == o.result && data == o.data;
	}
};

inline std::ostream &operator<<(std::ostream &os, const Xfer &x)
{
	char line[512];
	mcu_emu_record r{};
	r.bus = x.bus;
	r.dir = x.recv;
	r.len = x.len;
	r.result = x.result;
	for (size_t i = 0; i < x.data.size() && i < sizeof(r.data); i++)
		r.data[i] = x.data[i];
	mcu_emu_log_format(&r, line, sizeof(line));
	return os << line;
}

// Everything that went over any bus since the last clear.
inline std::vector<Xfer> bus_log()
{
	std::vector<Xfer> out;
	for (unsigned i = 0; i < mcu_emu_log_count(); i++) {
		const mcu_emu_record *r = mcu_emu_log_get(i);
		Xfer x{r->bus, r->dir == MCU_EMU_RECV, r->len, r->result, {}};
		bool moved = r->dir == MCU_EMU_SEND || r->result == int(r->len);
		if (moved)
			x.data.assign(r->data, r->data + std::min<unsigned>(r->len, MCU_EMU_MAX_XFER));
		out.push_back(x);
	}
	return out;
}

inline Xfer send(Bytes data, unsigned bus = 0)
{
	unsigned len = data.size();
	return Xfer{bus, false, len, int(len), std::move(data)};
}

// A successful receive of len bytes; only its length is compared when the
// content is the model's.
inline bool is_recv(const Xfer &x, unsigned len, unsigned bus = 0)
{
	return x.recv && x.len == len && x.result == int(len) && x.bus == bus;
}

// The driver's own log lines (the I2C core's are left out).
inline std::vector<std::string> driver_log()
{
	std::vector<std::string> out;
	for (const std::string &l : hk::dmesg())
		if (l.rfind("Module", 0) == 0)
			out.push_back(l);
	return out;
}

class Driver : public ::testing::Test {
protected:
	void SetUp() override
	{
		hk::boot();
		hk::add_bus();
		ASSERT_EQ(hk::insmod(), 0);
		ASSERT_EQ(hk::echo("/sys/bus/i2c/devices/i2c-0/new_device",
				   "STM32F030F4 0x40\n").err, 0);
		ASSERT_TRUE(hk::exists(file("led0")));
		clear();
	}

	void TearDown() override
	{
		hk::boot();
	}

	static void clear()
	{
		mcu_emu_log_clear();
		hk::dmesg_clear();
	}

	// Adds a second bus with a bound MCU at 1-0040.
	static void second_mcu()
	{
		hk::add_bus();
		ASSERT_EQ(hk::echo("/sys/bus/i2c/devices/i2c-1/new_device",
				   "STM32F030F4 0x40\n").err, 0);
		clear();
	}
};

}  // namespace test
