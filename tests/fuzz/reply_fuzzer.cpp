// SPDX-License-Identifier: GPL-2.0-only
// Fuzzing of what the MCU sends back to a reader of "flash": chunk count
// bytes 0..255, random reply bytes, failed and short transfers at any index,
// readers of any capacity from 1 to a page. Invariants:
//
//  - nothing is written past the reader's buffer (the substitute kernel
//    hands the handler exactly count bytes, ASan watches them) or read past
//    a chunk reply's 128 data bytes;
//  - the result is -1 with EPERM, or the data of the chunks received, back
//    to back in order, and never more than the capacity; a read stops early
//    only at an empty chunk, at 4096 bytes, or when the next chunk might not
//    fit;
//  - the transfers alternate read request / chunk reply, nothing follows a
//    failed one;
//  - the lock is free afterwards: a read of temp_ir with a signal already
//    pending gets the lock at once instead of failing with EINTR;
//  - every log line is one of the driver's own, the read line last.
//
// Input: capacity (2 bytes), read or pread (1), a send fault and a receive
// fault (2 bytes each: index and kind), flash stream length and seed (2),
// then up to 64 scripted chunk replies of 2 bytes each: count byte, seed of
// the other 129 bytes.
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "common.hpp"
#include "hostk.hpp"
#include "mcu_emu.h"

namespace {

const int kErrors[] = {-EIO, -ENXIO, -EREMOTEIO, -ETIMEDOUT, -EAGAIN, 0};

// A failed transfer in a direction whose messages are len bytes long: an
// error, nothing moved, or a short count (1 counts as success for a single
// message, so short counts start at 2).
int failure(uint8_t kind, unsigned len)
{
	if (kind < 96)
		return kErrors[kind % (sizeof(kErrors) / sizeof(kErrors[0]))];
	return 2 + kind % (len - 2);
}

void fill(unsigned char *out, size_t n, uint32_t seed)
{
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		out[i] = static_cast<unsigned char>(x);
	}
}

struct Input {
	const uint8_t *p;
	size_t n;
	uint8_t next() { return n ? (n--, *p++) : 0; }
};

const std::regex kLines[] = {
	std::regex("Module STM32F030F4: I2C (send|recv) failed \\(errno: -?[0-9]+\\)"),
	std::regex("Module STM32F030F4: read buffer of [0-9]+ bytes cannot hold a chunk of 128"),
	std::regex("Module STM32F030F4: MCU sent a chunk of [0-9]+ bytes, more than 128"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::boot_once("violations");
	if (size < 9)
		return -1;
	fuzz::figures().inputs++;
	Input in{data, size};
	unsigned capacity = 1 + ((in.next() | in.next() << 8) % 4096);
	bool positioned = in.next() & 1;
	uint8_t send_at = in.next(), send_kind = in.next();
	uint8_t recv_at = in.next(), recv_kind = in.next();
	unsigned flash_len = in.next() * 64u;
	uint8_t flash_seed = in.next();

	mcu_emu_clear_script(0);
	mcu_emu_clear_faults(0);
	std::vector<unsigned char> flash(flash_len);
	fill(flash.data(), flash.size(), flash_seed + 1000);
	mcu_emu_flash_load(0, flash.data(), flash.size());
	for (int k = 0; k < MCU_EMU_SCRIPT_MAX && in.n >= 2; k++) {
		unsigned char reply[130];
		uint8_t count = in.next();
		fill(reply, sizeof(reply), in.next() + 256u * k);
		reply[0] = count;
		mcu_emu_script_reply(0, reply, sizeof(reply), 0);
	}
	// An index past the transfers the read makes arms a fault that never fires.
	if (send_at < 128)
		mcu_emu_fail(0, MCU_EMU_SEND, send_at % 40 + 1, failure(send_kind, 6), 0);
	if (recv_at < 128)
		mcu_emu_fail(0, MCU_EMU_RECV, recv_at % 40 + 1, failure(recv_kind, 130), 0);
	mcu_emu_log_clear();
	hk::dmesg_clear();

	std::vector<char> buf(capacity);
	int fd = hk::sys_open(fuzz::kDev + "/flash", O_RDONLY);
	errno = 0;
	ssize_t ret = positioned ? hk::sys_pread(fd, buf.data(), capacity, 12345)
				 : hk::sys_read(fd, buf.data(), capacity);
	int err = errno;
	hk::sys_close(fd);

	std::string why;
	std::vector<fuzz::Rec> bus = fuzz::transcript();
	std::vector<std::string> log = hk::dmesg();

	// The transfers, and the stream they delivered.
	std::string stream;
	bool failed = false, oversized = false;
	unsigned last = 0;
	for (size_t i = 0; i < bus.size(); i++) {
		const fuzz::Rec &r = bus[i];
		if (failed) {
			why += "a transfer after a failed one; ";
			break;
		}
		if (r.bus != 0 || r.recv != (i % 2 == 1) || r.len != (r.recv ? 130u : 6u)) {
			why += "transfer " + std::to_string(i) + " out of place; ";
			break;
		}
		if (!r.recv && r.data != std::vector<unsigned char>{0, 5, 0, 0, 0, 0})
			why += "read request " + std::to_string(i) + " is not 00 05 00 00 00 00; ";
		if (r.result != int(r.len)) {
			failed = true;
			continue;
		}
		if (r.recv) {
			last = r.data[0];
			if (last > 128)
				oversized = true;
			else
				stream.append(reinterpret_cast<const char *>(r.data.data()) + 2, last);
		}
	}
	bool complete = !bus.empty() && bus.size() % 2 == 0 && !failed;

	if (ret == -1) {
		if (err != EPERM)
			why += "errno " + std::to_string(err) + "; ";
		if (!failed && !oversized && capacity >= 128)
			why += "-1 though every transfer went through; ";
	} else if (ret < 0 || size_t(ret) > capacity) {
		why += "result " + std::to_string(ret) + " for a capacity of " +
		       std::to_string(capacity) + "; ";
	} else {
		if (!complete || oversized)
			why += "a count after a failed transfer or an oversized chunk; ";
		else if (std::string(buf.data(), ret) != stream)
			why += "bytes differ from the chunks' data (" + std::to_string(ret) +
			       " returned, " + std::to_string(stream.size()) + " delivered); ";
		else if (last != 0 && stream.size() < 4096 && capacity - stream.size() >= 128)
			why += "stopped with room for another chunk; ";
	}

	// The log: the driver's own lines, the read line last with the result.
	char read_line[96];
	snprintf(read_line, sizeof(read_line),
		 "Module STM32F030F4: Read %d bytes of data from register: 5", int(ret));
	if (log.empty() || log.back() != read_line)
		why += "no read line with the result; ";
	for (size_t i = 0; i + 1 < log.size(); i++) {
		bool known = false;
		for (const std::regex &re : kLines)
			known = known || std::regex_match(log[i], re);
		if (!known)
			why += "unknown log line \"" + log[i].substr(0, 80) + "\"; ";
	}
	if (ret >= 0 && log.size() != 1)
		why += "a successful read logged more than its read line; ";

	// The lock is free: with a signal pending, a waiter would fail at once.
	mcu_emu_clear_script(0);
	mcu_emu_clear_faults(0);
	hk::send_signal(hk::current(), false);
	hk::Io probe = hk::cat(fuzz::kDev + "/temp_ir");
	if (probe.ret <= 0)
		why += "temp_ir afterwards: errno " + std::to_string(probe.err) + "; ";

	if (!why.empty())
		fuzz::bad("capacity " + std::to_string(capacity) + ": " + why, data, size);
	return 0;
}
