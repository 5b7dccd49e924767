// SPDX-License-Identifier: GPL-2.0-only
// Binding: module load and unload, matching by exact name, the adapter
// capability check, unbind/bind, and removal waiting for running handlers.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <ios>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "hostk.hpp"
#include "mcu_emu.h"

using namespace test;

namespace {

// Writing "name address" here creates a client on bus 0, whose directory is then named after both
// numbers: address 0x40 gives 0-0040.
const std::string kNewDevice = "/sys/bus/i2c/devices/i2c-0/new_device";
const std::string kDriverDir = "/sys/bus/i2c/drivers/STM32F030F4";

class Binding : public ::testing::Test {
protected:
	void SetUp() override { hk::boot(); }
	void TearDown() override { hk::boot(); }
};

// The attribute ends in a newline, so callers compare with "STM32F030F4\n".
std::string client_name(const std::string &dev = kDev)
{
	return hk::cat(dev + "/name").data;
}

}  // namespace

TEST_F(Binding, ProbeNeedsBothByteDataCapabilities)
{
	// The probe's mask is 0x00180000, the SMBus read (0x00080000) and write (0x00100000) byte-data
	// bits, and both must be present. 0x00680001 is refused although it has other bits: masked
	// with 0x00180000 it leaves 0x00080000, the read half alone.
	struct {
		uint32_t func;
		bool binds;
	} cases[] = {
		{0x00180000, true},  {0x00180001, true}, {0xffffffff, true},
		{0x00080000, false}, {0x00100000, false}, {0x00000001, false},
		{0x00600000, false}, {0x00000000, false}, {0x00680001, false},
	};
	for (const auto &c : cases) {
		// Each case needs a fresh start, since loading a module that is already loaded fails with
		// EEXIST.
		hk::boot();
		hk::add_bus(c.func);
		ASSERT_EQ(hk::insmod(), 0);
		hk::dmesg_clear();
		// Creating the client succeeds even when the probe refuses it, so the binding has to be
		// judged from the attribute files and the driver's directory.
		EXPECT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40\n").err, 0);
		EXPECT_EQ(hk::exists(file("temp_ir")), c.binds) << std::hex << c.func;
		EXPECT_EQ(hk::exists(kDriverDir + "/0-0040"), c.binds);
		if (c.binds) {
			EXPECT_TRUE(driver_log().empty());
		} else {
			EXPECT_EQ(driver_log(), std::vector<std::string>{
				"Module STM32F030F4: Failed to probe"}) << std::hex << c.func;
			EXPECT_TRUE(hk::exists(kDev)) << "the client stays, unbound";
		}
		EXPECT_EQ(mcu_emu_log_count(), 0u) << "probe sends nothing";
	}
}

TEST_F(Binding, OnlyTheExactNameBinds)
{
	hk::add_bus();
	ASSERT_EQ(hk::insmod(), 0);
	// Wrong case, a different last character, one character missing and one too many: a match that
	// ignored case or compared a prefix would bind one of these.
	const char *names[] = {"stm32f030f4", "STM32F030f4", "STM32F030F5",
			       "STM32F030F", "STM32F030F40", "STM32F030F4_"};
	// Every name gets an address of its own, 0x10 to 0x15, so that no client collides with an
	// earlier one.
	unsigned addr = 0x10;
	for (const char *n : names) {
		char line[64];
		snprintf(line, sizeof(line), "%s 0x%x", n, addr);
		hk::echo(kNewDevice, line);
		char dev[64];
		snprintf(dev, sizeof(dev), "/sys/bus/i2c/devices/0-%04x", addr);
		if (hk::exists(dev))
			EXPECT_FALSE(hk::exists(std::string(dev) + "/temp_ir")) << n;
		addr++;
	}
	EXPECT_TRUE(driver_log().empty());
	// This covers every name at once, including one whose device directory was absent in the loop:
	// a bound client would appear here beside the two control files.
	EXPECT_EQ(hk::list_dir(kDriverDir), (std::vector<std::string>{"bind", "unbind"}));
}

TEST_F(Binding, ProbeSendsNothingAndBindsASilentMcu)
{
	hk::add_bus();
	// The failure is armed before the client exists. A probe that sent something would meet it
	// first; instead it is still there for the read of temp_ir below.
	mcu_emu_fail(0, MCU_EMU_SEND, 1, -ENXIO, 1);
	ASSERT_EQ(hk::insmod(), 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	EXPECT_TRUE(hk::exists(file("flash")));
	EXPECT_EQ(client_name(), "STM32F030F4\n");
	EXPECT_EQ(mcu_emu_log_count(), 0u);
	// The link turns a failed exchange into -1, which a reader sees as EPERM (1). The real cause,
	// ENXIO (6), appears only in the log line.
	EXPECT_EQ(hk::cat(file("temp_ir")).err, EPERM);
	EXPECT_EQ(driver_log(), std::vector<std::string>{
		"Module STM32F030F4: I2C send failed (errno: 6)"});
}

// Both byte-data bits but no plain I2C: binds, then every exchange fails at
// its first send (the core has no master_xfer to call).
TEST_F(Binding, SmbusOnlyAdapterBindsButCannotTalk)
{
	hk::add_bus(0x00180000);
	ASSERT_EQ(hk::insmod(), 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	ASSERT_TRUE(hk::exists(file("led0")));
	EXPECT_EQ(hk::cat(file("led0")).err, EPERM);
	EXPECT_EQ(hk::echo(file("flash"), "x").err, EPERM);
	// The first line comes from reading led0, the other two from the flash write, which announces
	// its length before its first send fails. Error 95 is EOPNOTSUPP.
	EXPECT_EQ(driver_log(), (std::vector<std::string>{
		"Module STM32F030F4: I2C send failed (errno: 95)",
		"Module STM32F030F4: Writing 1 bytes of data to register 5",
		"Module STM32F030F4: I2C send failed (errno: 95)"}));
	EXPECT_EQ(mcu_emu_log_count(), 0u);
}

TEST_F(Binding, ClientsBindWhicheverComesFirst)
{
	hk::add_bus();
	hk::add_bus();
	// No driver is loaded yet, so the client is created but has no attributes until the load
	// below.
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	EXPECT_FALSE(hk::exists(file("led0")));
	ASSERT_EQ(hk::insmod(), 0);
	EXPECT_TRUE(hk::exists(file("led0"))) << "an existing client binds on load";
	ASSERT_EQ(hk::echo("/sys/bus/i2c/devices/i2c-1/new_device", "STM32F030F4 0x40").err, 0);
	EXPECT_TRUE(hk::exists(file("led0", kDev2))) << "a new client binds at once";
	EXPECT_EQ(hk::insmod(), -EEXIST);
}

TEST_F(Binding, UnbindWithdrawsAndBindRepublishes)
{
	hk::add_bus();
	ASSERT_EQ(hk::insmod(), 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	// Taken while bound, to check that binding again restores exactly the same set of files.
	auto files = hk::list_dir(kDev);

	// A successful write returns the bytes it was given: 6 for "0-0040", and 7 below where a
	// newline follows.
	ASSERT_EQ(hk::echo(kDriverDir + "/unbind", "0-0040").ret, 6);
	EXPECT_EQ(hk::list_dir(kDev), std::vector<std::string>{"name"});
	EXPECT_EQ(hk::echo(kDriverDir + "/unbind", "0-0040").err, ENODEV);

	ASSERT_EQ(hk::echo(kDriverDir + "/bind", "0-0040\n").ret, 7);
	EXPECT_EQ(hk::list_dir(kDev), files);
	EXPECT_EQ(hk::echo(kDriverDir + "/bind", "0-0040").err, ENODEV) << "already bound";
	EXPECT_EQ(hk::echo(kDriverDir + "/bind", "0-0041").err, ENODEV) << "no such device";
	EXPECT_EQ(hk::cat(file("boot_version")).err, 0);
	EXPECT_TRUE(driver_log().empty());
}

TEST_F(Binding, ARefusedClientCanBeBoundByHandLater)
{
	hk::add_bus(0x1);
	ASSERT_EQ(hk::insmod(), 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	// A bind by hand runs the probe again, which is why the refusal is logged twice. The third
	// attempt passes because the adapter has gained both byte-data bits.
	EXPECT_EQ(hk::echo(kDriverDir + "/bind", "0-0040").err, ENODEV);
	hk::set_functionality(0, 0x00180001);
	EXPECT_EQ(hk::echo(kDriverDir + "/bind", "0-0040").ret, 6);
	EXPECT_TRUE(hk::exists(file("led0")));
	EXPECT_EQ(driver_log(), (std::vector<std::string>{
		"Module STM32F030F4: Failed to probe",
		"Module STM32F030F4: Failed to probe"}));
}

TEST_F(Binding, UnloadRemovesEveryClientsFiles)
{
	hk::add_bus();
	hk::add_bus();
	ASSERT_EQ(hk::insmod(), 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x41").err, 0);
	ASSERT_EQ(hk::echo("/sys/bus/i2c/devices/i2c-1/new_device", "STM32F030F4 0x40").err, 0);
	// Opened before the unload and kept open across it, so that the read below goes through a
	// descriptor whose attribute has been removed.
	int fd = hk::sys_open(file("temp_ir"), O_RDONLY);
	ASSERT_GE(fd, 0);

	ASSERT_EQ(hk::rmmod(), 0);
	for (const char *dev : {"0-0040", "0-0041", "1-0040"})
		EXPECT_EQ(hk::list_dir(std::string("/sys/bus/i2c/devices/") + dev),
			  std::vector<std::string>{"name"}) << dev;
	EXPECT_FALSE(hk::exists(kDriverDir));
	char buf[8];
	EXPECT_EQ(hk::sys_read(fd, buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, ENODEV) << "an open file outlives its attribute";
	hk::sys_close(fd);

	ASSERT_EQ(hk::insmod(), 0);
	EXPECT_TRUE(hk::exists(file("temp_ir", kDev2))) << "reload binds again";
}

TEST_F(Binding, FailedPublicationLeavesNoFile)
{
	hk::add_bus();
	ASSERT_EQ(hk::insmod(), 0);
	// Makes sysfs_create_group() fail inside the probe, which returns that error, so the client
	// stays unbound with its name file alone.
	hk::fail_next_group(ENOMEM);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	EXPECT_EQ(hk::list_dir(kDev), std::vector<std::string>{"name"});
	EXPECT_FALSE(hk::exists(kDriverDir + "/0-0040"));
	EXPECT_TRUE(driver_log().empty()) << "probe adds no line of its own";
	EXPECT_EQ(client_name(), "STM32F030F4\n");
	// The injected failure applied to one attempt, so the same client now binds without being
	// created again.
	ASSERT_EQ(hk::echo(kDriverDir + "/bind", "0-0040").ret, 6);
	EXPECT_TRUE(hk::exists(file("flash")));
}

// Unbinding waits for a handler that is still talking to the MCU, and the
// handler finishes its exchange.
TEST_F(Binding, UnbindWaitsForRunningHandlers)
{
	hk::add_bus();
	ASSERT_EQ(hk::insmod(), 0);
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	mcu_emu_set_reg(0, 7, 300);
	// Cleared so that the final count of 2 covers this one word read: its request and its reply.
	mcu_emu_log_clear();

	// Must precede the reader's thread, or the read could finish before anything holds it.
	hk::hold_next(0);
	hk::Io reader;
	std::thread t([&] { reader = hk::cat(file("temp_ir")); });
	// From here the handler is known to be inside its exchange, so the unbind started next is sure
	// to overlap it.
	ASSERT_TRUE(hk::wait_held(0));

	std::atomic<bool> unbound{false};
	std::thread u([&] {
		hk::echo(kDriverDir + "/unbind", "0-0040");
		unbound = true;
	});
	// Gives a removal that does not wait the time to return and be noticed. A slow machine cannot
	// make a correct driver fail here, since the reader stays held until the release.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(unbound) << "remove returned while a handler ran";
	// The release has to come before the joins: the reader cannot end while held, and the unbind
	// cannot end before the reader.
	hk::release(0);
	t.join();
	u.join();
	EXPECT_EQ(reader.data, "300");
	EXPECT_FALSE(hk::exists(file("temp_ir")));
	EXPECT_EQ(mcu_emu_log_count(), 2u);
}

// The module's init returns i2c_register_driver()'s result: with another
// driver of the same name registered first, the load fails with the I2C
// core's error, and succeeds once that driver is gone.
TEST_F(Binding, LoadFailsWhileTheDriverNameIsTaken)
{
	hk::add_bus();
	ASSERT_EQ(hk::echo(kNewDevice, "STM32F030F4 0x40").err, 0);
	ASSERT_EQ(hk::register_other_driver("STM32F030F4"), 0);

	EXPECT_EQ(hk::insmod(), -EBUSY);
	EXPECT_FALSE(hk::exists(file("led0")));
	hk::unregister_other_driver();
	// Loading now succeeds, so the refused load left nothing registered behind, and the client
	// that was waiting is bound.
	EXPECT_EQ(hk::insmod(), 0);
	EXPECT_TRUE(hk::exists(file("led0")));
	EXPECT_TRUE(driver_log().empty());
}
