// SPDX-License-Identifier: GPL-2.0-only
// critical_section: one lock for every exchange of every bound MCU, and
// what a caller interrupted while waiting for it gets.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "hostk.hpp"
#include "mcu_attrs.h"
#include "mcu_emu.h"

using namespace test;

namespace {

struct Op {
	const char *what;
	const char *warning;
	std::function<hk::Io()> run;
	int err;  // errno of the call once it holds the lock (0: it succeeds)
};

// One of each kind of call, on the first MCU. The text that is no number
// is parsed only under the lock: it waits like any other store.
std::vector<Op> ops()
{
	return {
		{"show", "reading", [] { return hk::cat(file("temp_ir")); }, 0},
		{"store", "writing", [] { return hk::echo(file("led0"), "1\n"); }, 0},
		{"store of no number", "writing", [] { return hk::echo(file("led0"), "x\n"); }, EPERM},
		{"flash read", "reading", [] { return hk::cat(file("flash")); }, 0},
		{"flash write", "writing", [] { return hk::echo(file("flash"), "abc"); }, 0},
	};
}

// Holds critical_section from another thread: a show on the second MCU
// stopped at its first transfer.
struct LockHolder {
	hk::Io io;
	std::thread t;

	LockHolder()
	{
		hk::hold_next(1);
		t = std::thread([this] { io = hk::cat(file("temp_ir", kDev2)); });
		EXPECT_TRUE(hk::wait_held(1));
	}
	~LockHolder() { finish(); }
	void finish()
	{
		if (!t.joinable())
			return;
		hk::release(1);
		t.join();
		EXPECT_EQ(io.err, 0);
	}
};

}  // namespace

TEST_F(Driver, InterruptedWaitFailsWithEintrAndSendsNothing)
{
	second_mcu();
	for (const Op &op : ops()) {
		clear();
		LockHolder holder;
		hk::Task *task = nullptr;
		hk::Io io;
		std::thread t([&] {
			task = hk::current();
			io = op.run();
		});
		ASSERT_TRUE(hk::wait_sleepers(1)) << op.what;
		hk::send_signal(task, false);
		t.join();
		EXPECT_EQ(io.ret, -1) << op.what;
		EXPECT_EQ(io.err, EINTR) << op.what;
		EXPECT_EQ(driver_log(), std::vector<std::string>{
			std::string("Module STM32F030F4: warning - lost semaphore for ") + op.warning})
			<< op.what;
		holder.finish();
		for (const Xfer &x : bus_log())
			EXPECT_EQ(x.bus, 1u) << op.what << ": the interrupted call sent nothing";

		// The interrupted call did not release what it never held.
		clear();
		EXPECT_EQ(op.run().err, op.err) << op.what;
		EXPECT_EQ(op.run().err, op.err) << op.what;
	}
}

TEST_F(Driver, InterruptedWaitRestartsUnderSaRestart)
{
	second_mcu();
	for (const Op &op : ops()) {
		clear();
		mcu_emu_set_reg(0, 7, 300);
		hk::Task *task = nullptr;
		hk::Io io;
		{
			LockHolder holder;
			std::thread t([&] {
				task = hk::current();
				io = op.run();
			});
			ASSERT_TRUE(hk::wait_sleepers(1)) << op.what;
			hk::send_signal(task, true);
			// The restarted call waits again, then gets through.
			for (int i = 0; i < 1000 && hk::signals_delivered(task) == 0; i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			ASSERT_TRUE(hk::wait_sleepers(1)) << op.what;
			holder.finish();
			t.join();
		}
		EXPECT_EQ(io.err, op.err) << op.what;
		EXPECT_EQ(hk::signals_delivered(task), 1u);
		EXPECT_EQ(driver_log().front(),
			  std::string("Module STM32F030F4: warning - lost semaphore for ") + op.warning);
	}
}

// A free lock is taken even with a signal pending; only waiting is
// interrupted.
TEST_F(Driver, SignalPendingWithFreeLockStillGetsThrough)
{
	hk::send_signal(hk::current(), false);
	hk::Io io = hk::cat(file("temp_ir"));
	EXPECT_EQ(io.err, 0);
	EXPECT_TRUE(driver_log().empty());
}

// While one MCU's exchange runs, the other MCU's files wait: no transfer
// on bus 1 before bus 0's exchange has ended.
TEST_F(Driver, OneLockForAllMcus)
{
	second_mcu();
	for (const Op &op : ops()) {
		if (op.err)
			continue;  // no exchange to stop in
		clear();
		mcu_emu_script_chunk(0, 0, 0);
		hk::hold_next(0);
		hk::Io first;
		std::thread a([&] { first = op.run(); });
		ASSERT_TRUE(hk::wait_held(0));
		hk::Io second;
		std::thread b([&] { second = hk::cat(file("temp_ir", kDev2)); });
		ASSERT_TRUE(hk::wait_sleepers(1));
		EXPECT_EQ(mcu_emu_log_count(), 0u) << op.what;
		hk::release(0);
		a.join();
		b.join();
		EXPECT_EQ(first.err, 0) << op.what;
		EXPECT_EQ(second.err, 0) << op.what;
		auto log = bus_log();
		ASSERT_EQ(log.size(), 4u) << op.what;
		EXPECT_EQ(log[0].bus, 0u);
		EXPECT_EQ(log[1].bus, 0u);
		EXPECT_EQ(log[2].bus, 1u);
		EXPECT_EQ(log[3].bus, 1u);
	}
}

// A record with a register the MCU lacks (none has one, so the handlers are
// called directly) is refused before the lock: with the lock held elsewhere
// and a signal pending, a handler that waited would log the lost-semaphore
// warning instead.
TEST_F(Driver, UnknownRegisterFailsWithoutWaitingForTheLock)
{
	second_mcu();
	LockHolder holder;
	clear();
	hk::send_signal(hk::current(), false);
	char page[4096] = {};
	EXPECT_EQ(stm32f030f4_i2c_mcu_show_register(nullptr, 22, page), -1);
	EXPECT_EQ(stm32f030f4_i2c_mcu_store_register(nullptr, 22, "1", 1), -1);
	EXPECT_EQ(driver_log(), (std::vector<std::string>{
		"Module STM32F030F4: Unknown register 22",
		"Module STM32F030F4: Unknown register 22"}));
	EXPECT_TRUE(bus_log().empty());
}
