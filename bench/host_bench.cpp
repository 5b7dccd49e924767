// SPDX-License-Identifier: GPL-2.0-only
// The four operations a user of the driver performs most (one show, one
// store, one flash write of a page, one flash read of 32 full chunks) on
// the substitute kernel with one emulated MCU bound at 0-0040.
//
// Run under callgrind (--collect-atstart=no) it collects only while an
// operation runs and dumps one profile per operation, named after it; run
// plainly it prints the bytes each operation moved over the bus, counted
// from the emulator's transcript, beside what the protocol needs.
#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostk.hpp"
#include "mcu_emu.h"

#ifdef HAVE_CALLGRIND_H
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(x)
#define CALLGRIND_ZERO_STATS
#endif

namespace {

const std::string kDev = "/sys/bus/i2c/devices/0-0040";

struct BusBytes {
	unsigned long sent = 0, received = 0, transfers = 0;
};

BusBytes bus_bytes()
{
	BusBytes b;
	for (unsigned i = 0; i < mcu_emu_log_count(); i++) {
		const mcu_emu_record *r = mcu_emu_log_get(i);
		b.transfers++;
		if (r->result <= 0)
			continue;
		if (r->dir == MCU_EMU_SEND)
			b.sent += r->result;
		else
			b.received += r->result;
	}
	return b;
}

int failures;

void check(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "host_bench: %s failed\n", what);
		failures++;
	}
}

struct Op {
	const char *name;
	unsigned long need_sent, need_received, need_transfers;
	BusBytes got;
};

// Runs one operation with collection on and dumps its profile.
template <class F> void measure(Op &op, F &&f)
{
	mcu_emu_log_clear();
	CALLGRIND_ZERO_STATS;
	CALLGRIND_TOGGLE_COLLECT;
	f();
	CALLGRIND_TOGGLE_COLLECT;
	CALLGRIND_DUMP_STATS_AT(op.name);
	op.got = bus_bytes();
}

}  // namespace

int main(int argc, char **argv)
{
	bool quiet = argc > 1 && std::strcmp(argv[1], "--quiet") == 0;

	hk::boot();
	hk::add_bus();
	check(hk::insmod() == 0, "insmod");
	check(hk::echo("/sys/bus/i2c/devices/i2c-0/new_device",
		       "STM32F030F4 0x40\n").err == 0, "binding the MCU");
	mcu_emu_set_reg(0, 7, 300);

	int temp = hk::sys_open(kDev + "/temp_ir", O_RDONLY);
	int led = hk::sys_open(kDev + "/led0", O_WRONLY);
	int flash = hk::sys_open(kDev + "/flash", O_RDWR);
	check(temp >= 0 && led >= 0 && flash >= 0, "opening the files");

	std::vector<char> page(4096);
	for (size_t i = 0; i < page.size(); i++)
		page[i] = static_cast<char>(i * 7 + i / 256);
	std::vector<char> back(4096);
	char text[16];

	Op ops[] = {
		{"show", 6, 4, 2, {}},
		{"store", 6, 4, 2, {}},
		{"flash_write_4096", 32 * 132, 32 * 4, 64, {}},
		{"flash_read_32_chunks", 32 * 6, 32 * 130, 64, {}},
	};

	measure(ops[0], [&] {
		check(hk::sys_pread(temp, text, sizeof(text), 0) == 3, "show");
	});
	measure(ops[1], [&] {
		check(hk::sys_write(led, "1\n", 2) == 2, "store");
	});
	measure(ops[2], [&] {
		check(hk::sys_pwrite(flash, page.data(), page.size(), 0) == 4096,
		      "flash write");
	});
	mcu_emu_script_chunk(0, 128, 1);
	measure(ops[3], [&] {
		check(hk::sys_pread(flash, back.data(), back.size(), 0) == 4096,
		      "flash read");
	});
	mcu_emu_clear_script(0);

	hk::sys_close(temp);
	hk::sys_close(led);
	hk::sys_close(flash);

	if (!quiet) {
		std::printf("%-22s %10s %10s %10s %s\n", "bytes on the bus", "sent",
			    "received", "transfers", "needed (sent+received, transfers)");
		for (const Op &op : ops) {
			bool exact = op.got.sent == op.need_sent &&
				     op.got.received == op.need_received &&
				     op.got.transfers == op.need_transfers;
			std::printf("%-22s %10lu %10lu %10lu %lu+%lu, %lu  %s\n", op.name,
				    op.got.sent, op.got.received, op.got.transfers,
				    op.need_sent, op.need_received, op.need_transfers,
				    exact ? "exact" : "MISSED");
		}
	}
	hk::boot();
	return failures ? 1 : 0;
}
