// SPDX-License-Identifier: GPL-2.0-only
// A short session with the driver on the host: the substitute kernel boots,
// the driver is loaded, an MCU is bound on an emulated bus, and its files
// are used as a script would use them.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostk.hpp"
#include "mcu_emu.h"

namespace {

// Bus 0, address 0x40. The directory's driver files are there only after main() has written to
// new_device.
const std::string kDev = "/sys/bus/i2c/devices/0-0040";

// Only prints the prompt and the command; the caller must make the matching hk:: call itself, so
// keep the two in step.
void say(const std::string &cmd)
{
	printf("\n$ %s\n", cmd.c_str());
}

// Takes three permission bits per round, owner first: 0644 gives 6, 4, 4 and so "-rw-r--r--".
std::string mode_string(unsigned mode, bool dir)
{
	std::string s = dir ? "d" : "-";
	for (int shift = 6; shift >= 0; shift -= 3) {
		s += (mode >> shift) & 4 ? 'r' : '-';
		s += (mode >> shift) & 2 ? 'w' : '-';
		s += (mode >> shift) & 1 ? 'x' : '-';
	}
	return s;
}

void ls(const std::string &dir)
{
	say("ls -l " + dir);
	for (const std::string &name : hk::list_dir(dir)) {
		hk::Stat st;
		hk::sys_stat(dir + "/" + name, &st);
		printf("%s 1 root root %5ld %s\n", mode_string(st.mode, st.dir).c_str(),
		       static_cast<long>(st.size), name.c_str());
	}
}

void cat(const std::string &name)
{
	say("cat " + name);
	hk::Io io = hk::cat(kDev + "/" + name);
	if (io.ret < 0)
		printf("cat: read error: %s\n", strerror(io.err));
	else
		printf("%s\n", io.data.c_str());
}

void echo(const std::string &text, const std::string &name)
{
	say("echo " + text + " > " + name);
	// The newline is added because the shell's echo sends one too.
	hk::Io io = hk::echo(kDev + "/" + name, text + "\n");
	if (io.ret < 0)
		printf("sh: write error: %s\n", strerror(io.err));
}

void dmesg()
{
	say("dmesg");
	for (const std::string &line : hk::dmesg())
		printf("%s\n", line.c_str());
}

}  // namespace

int main()
{
	hk::boot();
	hk::add_bus();
	mcu_emu_set_reg(0, 7, 312);

	say("insmod stm32f030f4_i2c.ko");
	if (hk::insmod())
		return 1;
	say("echo STM32F030F4 0x40 > /sys/bus/i2c/devices/i2c-0/new_device");
	hk::echo("/sys/bus/i2c/devices/i2c-0/new_device", "STM32F030F4 0x40\n");
	ls(kDev);

	cat("firmware_version");
	cat("temp_ir");
	echo("1", "led0");
	cat("led0");
	echo("0x1f", "heater0");
	cat("heater0");
	echo("on", "led1");
	say("echo 1 > boot_version");
	// Bypasses echo(), which would word the failure as a write error rather than a file that
	// cannot be created.
	hk::Io ro = hk::echo(kDev + "/boot_version", "1\n");
	printf("sh: can't create %s/boot_version: %s\n", kDev.c_str(), strerror(ro.err));

	// 600 bytes of "firmware" through the flash file and back.
	std::string image;
	// 128 is not a multiple of 26, so the 128-byte chunks start with different letters (A, Y, W,
	// U, S) and a swapped chunk shows up in the comparison.
	for (int i = 0; i < 600; i++)
		image += static_cast<char>('A' + i % 26);
	say("dd if=firmware.bin of=flash bs=4096    # 600 bytes");
	// One write call, which the driver cuts into five block requests: four of 128 bytes and one of
	// 88.
	hk::Io w = hk::echo(kDev + "/flash", image);
	printf("%zd bytes written\n", w.ret);
	say("cat flash > dump.bin && cmp firmware.bin dump.bin");
	int fd = hk::sys_open(kDev + "/flash", O_RDONLY);
	std::string back;
	char buf[4096];
	ssize_t n;
	// Ends on 0, when the MCU has no more data, and also on an error, which then shows as DIFFER.
	// The buffer must hold at least 128 bytes, or the driver refuses the read.
	while ((n = hk::sys_read(fd, buf, sizeof(buf))) > 0)
		back.append(buf, n);
	hk::sys_close(fd);
	printf("%s (%zu bytes read back)\n", back == image ? "identical" : "DIFFER",
	       back.size());

	say("# the MCU stops answering");
	// The last argument makes every later send on bus 0 fail too. The log shows errno 121, while
	// the writer gets EPERM.
	mcu_emu_fail(0, MCU_EMU_SEND, 1, -121, 1);
	echo("0", "led0");

	dmesg();
	say("rmmod stm32f030f4_i2c");
	hk::rmmod();
	ls(kDev);
	// Once the module is loaded, only the flash round trip decides the exit status; other failures
	// just appear in the output.
	return back == image ? 0 : 1;
}
