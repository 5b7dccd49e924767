// SPDX-License-Identifier: GPL-2.0-only
// What both fuzzers share: one booted substitute kernel with the driver and
// one bound MCU, kept across inputs, and the figures printed at exit.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostk.hpp"
#include "mcu_emu.h"

namespace fuzz {

inline const std::string kDev = "/sys/bus/i2c/devices/0-0040";

struct Rec {
	unsigned bus;
	bool recv;
	unsigned len;
	int result;
	std::vector<unsigned char> data;  // sent bytes, or bytes received
};

inline std::vector<Rec> transcript()
{
	std::vector<Rec> out;
	for (unsigned i = 0; i < mcu_emu_log_count(); i++) {
		const mcu_emu_record *r = mcu_emu_log_get(i);
		Rec x{r->bus, r->dir == MCU_EMU_RECV, r->len, r->result, {}};
		if (!x.recv || r->result == int(r->len))
			x.data.assign(r->data, r->data + (r->len < MCU_EMU_MAX_XFER ? r->len : MCU_EMU_MAX_XFER));
		out.push_back(x);
	}
	return out;
}

// Figures of one run, printed when the fuzzer exits.
struct Figures {
	const char *what;            // "mismatches" or "violations"
	unsigned long inputs = 0;
	unsigned long bad = 0;
	bool registered = false;
};

inline Figures &figures()
{
	static Figures f;
	return f;
}

inline void print_figures()
{
	Figures &f = figures();
	fprintf(stderr, "inputs tried: %lu, %s: %lu\n", f.inputs, f.what, f.bad);
}

inline void boot_once(const char *what)
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	figures().what = what;
	atexit(print_figures);
	hk::boot();
	hk::add_bus();
	if (hk::insmod() != 0 ||
	    hk::echo("/sys/bus/i2c/devices/i2c-0/new_device", "STM32F030F4 0x40\n").err) {
		fprintf(stderr, "cannot bind the MCU\n");
		abort();
	}
}

// Counts a failed input; with FUZZ_ABORT set in the environment it stops at
// the first one, so that libFuzzer saves it as a crash artifact.
inline void bad(const std::string &why, const unsigned char *data, size_t size)
{
	Figures &f = figures();
	f.bad++;
	if (f.bad <= 5) {
		fprintf(stderr, "%s %lu: %s\n", f.what, f.bad, why.c_str());
		char name[64];
		snprintf(name, sizeof(name), "%s-%lu", f.what, f.bad);
		if (FILE *out = fopen(name, "wb")) {
			fwrite(data, 1, size, out);
			fclose(out);
		}
	}
	if (getenv("FUZZ_ABORT"))
		abort();
}

}  // namespace fuzz
