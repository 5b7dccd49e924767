// SPDX-License-Identifier: GPL-2.0-only
// Differential fuzzing of writes to the register files: whatever text is
// written, the bus and the log show exactly what a model of the parsing rules
// says. The model is written here from the rules alone:
//
//  - the file gets the bytes plus a NUL, so the text ends at the first NUL;
//  - a text beginning "0x" (lower-case x) is hexadecimal after those two
//    characters, every other text decimal;
//  - the number: an optional '+', in base 16 an optional "0x"/"0X" again,
//    at least one digit of the base, at most one newline, then the end, and
//    a value of at most 65535;
//  - a number is written as 01 reg 02 00 lo hi and the write returns its
//    count; anything else sends nothing, fails with EPERM and logs
//    "Module: error - failed to convert requested value: <text>\n" as printk
//    keeps it (at most 992 bytes, then one trailing newline dropped).
//
// Input: byte 0 picks one of the writable files, the rest is the text.
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common.hpp"
#include "hostk.hpp"
#include "mcu_emu.h"

namespace {

struct Writable {
	const char *name;
	unsigned reg;
};

const Writable kWritable[] = {
	{"reset", 2}, {"boot", 3},       {"mode", 4},   {"led0", 11},  {"led1", 12},
	{"heater0", 13}, {"day_night", 14}, {"debug", 15}, {"led2", 17}, {"watchdog", 21},
};

int digit(unsigned char c, unsigned base)
{
	int d = -1;
	if (c >= '0' && c <= '9')
		d = c - '0';
	else if (c >= 'a' && c <= 'z')
		d = c - 'a' + 10;
	else if (c >= 'A' && c <= 'Z')
		d = c - 'A' + 10;
	return d >= 0 && unsigned(d) < base ? d : -1;
}

// The value the text stands for, or -1.
long model_value(const std::string &text)
{
	size_t i = 0;
	unsigned base = 10;

	if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
		base = 16;
		i = 2;
	}
	if (i < text.size() && text[i] == '+')
		i++;
	if (base == 16 && i + 1 < text.size() && text[i] == '0' &&
	    (text[i + 1] == 'x' || text[i + 1] == 'X'))
		i += 2;
	size_t first = i;
	unsigned long value = 0;
	for (; i < text.size() && digit(text[i], base) >= 0; i++) {
		value = value * base + digit(text[i], base);
		if (value > 65535)
			value = 65536;  // too big already; stays too big
	}
	if (i == first)
		return -1;
	if (i < text.size() && text[i] == '\n')
		i++;
	if (i != text.size() || value > 65535)
		return -1;
	return long(value);
}

std::string hex(const std::vector<unsigned char> &b)
{
	std::string s;
	char x[4];
	for (unsigned char c : b) {
		snprintf(x, sizeof(x), " %02x", c);
		s += x;
	}
	return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::boot_once("mismatches");
	if (size < 1 || size > 4097)
		return -1;
	fuzz::figures().inputs++;
	const Writable &w = kWritable[data[0] % (sizeof(kWritable) / sizeof(kWritable[0]))];
	const char *bytes = reinterpret_cast<const char *>(data + 1);
	size_t count = size - 1;

	mcu_emu_log_clear();
	hk::dmesg_clear();
	int fd = hk::sys_open(fuzz::kDev + "/" + w.name, O_WRONLY);
	if (fd < 0) {
		fuzz::bad(std::string("cannot open ") + w.name, data, size);
		return 0;
	}
	errno = 0;
	ssize_t ret = hk::sys_write(fd, bytes, count);
	int err = errno;
	hk::sys_close(fd);

	// The model.
	std::string seen(bytes, strnlen(bytes, count));
	long value = count ? model_value(seen) : -1;
	ssize_t want_ret = count == 0 ? 0 : value >= 0 ? ssize_t(count) : -1;
	std::vector<std::string> want_log;
	std::vector<fuzz::Rec> want_bus;
	if (count && value < 0) {
		std::string line = "Module: error - failed to convert requested value: " + seen + "\n";
		if (line.size() > 992)
			line.resize(992);
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		want_log.push_back(line);
	}
	if (count && value >= 0) {
		want_bus.push_back({0, false, 6, 6,
				    {0x01, static_cast<unsigned char>(w.reg), 0x02, 0x00,
				     static_cast<unsigned char>(value & 0xff),
				     static_cast<unsigned char>(value >> 8)}});
		want_bus.push_back({0, true, 4, 4, {}});
	}

	std::string why;
	if (ret != want_ret || (ret < 0 && err != EPERM))
		why += "result " + std::to_string(ret) + " errno " + std::to_string(err) +
		       ", model " + std::to_string(want_ret) + "; ";
	if (hk::dmesg() != want_log)
		why += "log differs (" + std::to_string(hk::dmesg().size()) + " lines, first: " +
		       (hk::dmesg().empty() ? std::string("-") : hk::dmesg()[0].substr(0, 120)) + "); ";
	std::vector<fuzz::Rec> bus = fuzz::transcript();
	bool same = bus.size() == want_bus.size();
	for (size_t i = 0; same && i < bus.size(); i++)
		same = bus[i].bus == want_bus[i].bus && bus[i].recv == want_bus[i].recv &&
		       bus[i].len == want_bus[i].len && bus[i].result == want_bus[i].result &&
		       (bus[i].recv || bus[i].data == want_bus[i].data);
	if (!same)
		why += "bus differs: " + std::to_string(bus.size()) + " transfers" +
		       (bus.empty() ? std::string() : hex(bus[0].data)) + "; ";
	if (!why.empty())
		fuzz::bad(std::string(w.name) + " \"" + seen.substr(0, 60) + "\": " + why, data, size);
	return 0;
}
