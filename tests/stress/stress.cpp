// SPDX-License-Identifier: GPL-2.0-only
// Stress of the driver on two emulated MCUs: 16 threads run a fixed number of
// operations at once (text reads and writes, flash reads and writes, signals
// to each other, unbind and bind through the driver's files), then the
// transcript of the buses is checked:
//
//  - every send is followed at once by its own receive on the same bus, of
//    the length its frame asks for: no exchange on one MCU comes inside
//    another's, and nothing of one call comes between a request and its reply;
//  - the block requests of every flash write come back to back, in order,
//    all of them when the write succeeded and none when it failed;
//  - the chunks of every flash read come back to back, and the reads that
//    succeeded on a bus got exactly the totals those runs of chunks carry;
//  - every text read or write that succeeded made one word exchange, and
//    none that failed made any.
//
// The transcript ring holds 8192 records: every few operations all threads
// meet at a barrier, out of every system call, and one of them moves the
// records into the checker's copy.
//
//   host_stress [operations per thread, default 400]
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "hostk.hpp"
#include "mcu_emu.h"

namespace {

constexpr int kThreads = 16;
constexpr int kBuses = 2;
// Operations per thread between two drains: at most 66 records each
// (a flash read of 33 chunks), 16 * 6 * 66 < 8192.
constexpr int kBetweenDrains = 6;

enum Op { TextRead, TextWrite, FlashRead, FlashWrite, Signal, Rebind, kOps };

// How often each operation comes, out of 100.
const unsigned kWeight[kOps] = {30, 20, 15, 15, 15, 5};

Op pick(std::mt19937 &rng)
{
	unsigned r = rng() % 100;
	int op = 0;
	while (r >= kWeight[op])
		r -= kWeight[op++];
	return Op(op);
}

const char *const kReadable[] = {"boot_version", "firmware_version", "mode", "error",
				 "temp_ir", "temp_heater", "iled_0", "led0", "watchdog"};
const char *const kWritable[] = {"led0", "led1", "led2", "debug", "heater0", "day_night"};

struct Call {
	Op op;
	int bus;
	unsigned tag;  // flash writes: thread and call number in every chunk
	size_t size;
	ssize_t ret;
	int err;
};

std::string dev(int bus)
{
	return "/sys/bus/i2c/devices/" + std::to_string(bus) + "-0040";
}

// All threads out of the driver at once, for draining the transcript.
class Barrier {
public:
	explicit Barrier(int n) : n_(n) {}
	// Runs fn in the last thread to arrive, before anyone leaves.
	template <typename Fn>
	void wait(Fn fn)
	{
		std::unique_lock<std::mutex> g(m_);
		unsigned gen = gen_;
		if (++arrived_ == n_) {
			fn();
			arrived_ = 0;
			gen_++;
			cv_.notify_all();
			return;
		}
		cv_.wait(g, [&] { return gen != gen_; });
	}
	void leave()
	{
		std::lock_guard<std::mutex> g(m_);
		if (--n_ == arrived_ && arrived_ > 0) {
			arrived_ = 0;
			gen_++;
			cv_.notify_all();
		}
	}

private:
	std::mutex m_;
	std::condition_variable cv_;
	int n_, arrived_ = 0;
	unsigned gen_ = 0;
};

std::vector<mcu_emu_record> records;
unsigned dropped;
std::atomic<hk::Task *> tasks[kThreads];

void drain()
{
	for (unsigned i = 0; i < mcu_emu_log_count(); i++)
		records.push_back(*mcu_emu_log_get(i));
	dropped += mcu_emu_log_dropped();
	mcu_emu_log_clear();
}

ssize_t one_call(const std::string &path, int flags, bool write, void *buf,
		 size_t count, int *err)
{
	int fd = hk::sys_open(path, flags);
	if (fd < 0) {
		*err = errno;
		return -1;
	}
	ssize_t ret = write ? hk::sys_write(fd, buf, count) : hk::sys_read(fd, buf, count);
	*err = ret < 0 ? errno : 0;
	hk::sys_close(fd);
	return ret;
}

void worker(int id, int ops, Barrier &barrier, std::vector<Call> &calls)
{
	std::mt19937 rng(1234 + id);
	tasks[id] = hk::current();
	std::vector<unsigned char> buf(4096);
	unsigned flash_calls = 0;

	for (int n = 0; n < ops; n++) {
		if (n % kBetweenDrains == 0)
			barrier.wait(drain);
		Call c{pick(rng), int(rng() % kBuses), 0, 0, 0, 0};
		switch (c.op) {
		case TextRead:
			c.ret = one_call(dev(c.bus) + "/" + kReadable[rng() % 9], O_RDONLY,
					 false, buf.data(), 4096, &c.err);
			break;
		case TextWrite: {
			std::string text = std::to_string(rng() % 65536) + "\n";
			c.ret = one_call(dev(c.bus) + "/" + kWritable[rng() % 6], O_WRONLY,
					 true, &text[0], text.size(), &c.err);
			break;
		}
		case FlashRead:
			c.size = 4096;
			c.ret = one_call(dev(c.bus) + "/flash", O_RDONLY, false, buf.data(),
					 c.size, &c.err);
			break;
		case FlashWrite: {
			// Multiples of 4, so that every chunk carries its whole tag.
			c.size = 4 * (1 + rng() % 1024);
			c.tag = id << 16 | (flash_calls++ & 0xffff);
			for (size_t i = 0; i < c.size; i++)
				buf[i] = static_cast<unsigned char>(i * 31 + id);
			for (size_t k = 0; k * 128 < c.size; k++) {
				buf[k * 128] = static_cast<unsigned char>(id);
				buf[k * 128 + 1] = static_cast<unsigned char>(c.tag);
				buf[k * 128 + 2] = static_cast<unsigned char>(c.tag >> 8);
				buf[k * 128 + 3] = static_cast<unsigned char>(k);
			}
			c.ret = one_call(dev(c.bus) + "/flash", O_WRONLY, true, buf.data(),
					 c.size, &c.err);
			break;
		}
		case Signal: {
			// Most of the others sleep in the lock at any moment.
			hk::Task *t = tasks[rng() % kThreads];
			if (t)
				hk::send_signal(t, rng() % 2);
			break;
		}
		case Rebind: {
			std::string name = std::to_string(c.bus) + "-0040\n";
			hk::echo("/sys/bus/i2c/drivers/STM32F030F4/unbind", name);
			hk::Io io = hk::echo("/sys/bus/i2c/drivers/STM32F030F4/bind", name);
			c.ret = io.ret;
			c.err = io.err;
			break;
		}
		default:
			break;
		}
		calls.push_back(c);
	}
	barrier.leave();
}

struct Checker {
	unsigned violations = 0;
	void fail(const std::string &what)
	{
		if (++violations <= 10)
			fprintf(stderr, "violation: %s\n", what.c_str());
	}
};

bool is_read_request(const mcu_emu_record &r)
{
	static const unsigned char req[6] = {0, 5, 0, 0, 0, 0};
	return r.dir == MCU_EMU_SEND && r.len == 6 && memcmp(r.data, req, 6) == 0;
}

unsigned reply_len(const mcu_emu_record &send)
{
	return is_read_request(send) ? 130 : 4;
}

}  // namespace

int main(int argc, char **argv)
{
	int ops = argc > 1 ? atoi(argv[1]) : 400;
	Checker check;

	hk::boot();
	for (int b = 0; b < kBuses; b++) {
		hk::add_bus();
		if (hk::echo("/sys/bus/i2c/devices/i2c-" + std::to_string(b) + "/new_device",
			     "STM32F030F4 0x40\n").err)
			return 2;
	}
	if (hk::insmod())
		return 2;
	mcu_emu_log_clear();

	Barrier barrier(kThreads);
	std::vector<std::vector<Call>> calls(kThreads);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; i++)
		threads.emplace_back(worker, i, ops, std::ref(barrier), std::ref(calls[i]));
	for (std::thread &t : threads)
		t.join();
	drain();
	if (dropped)
		check.fail(std::to_string(dropped) + " records lost to the ring");

	// Walk the transcript exchange by exchange.
	std::map<int, std::vector<unsigned>> read_totals;        // bus -> totals
	std::map<std::pair<int, unsigned>, size_t> write_chunks; // (bus, tag) -> chunks
	std::map<int, unsigned> words;                           // bus -> exchanges
	size_t i = 0;
	auto pair_at = [&](size_t at) -> bool {
		if (at + 1 >= records.size())
			return false;
		const mcu_emu_record &s = records[at], &r = records[at + 1];
		return s.dir == MCU_EMU_SEND && r.dir == MCU_EMU_RECV && s.bus == r.bus &&
		       r.len == reply_len(s) && s.result == int(s.len) && r.result == int(r.len);
	};
	while (i < records.size()) {
		const mcu_emu_record &s = records[i];
		if (!pair_at(i)) {
			check.fail("record " + std::to_string(s.seq) +
				   " is not a send followed by its own receive");
			i++;
			continue;
		}
		if (is_read_request(s)) {
			unsigned total = 0;
			for (;;) {
				unsigned n = records[i + 1].data[0];
				total += n;
				i += 2;
				if (total >= 4096 || n == 0 || 4096 - total < 128)
					break;
				if (!pair_at(i) || !is_read_request(records[i]) ||
				    records[i].bus != s.bus) {
					check.fail("flash read on bus " + std::to_string(s.bus) +
						   " broken off before seq " +
						   std::to_string(i < records.size() ? records[i].seq : 0));
					break;
				}
			}
			read_totals[s.bus].push_back(total);
		} else if (s.len == 132) {
			unsigned tag = s.data[5] | s.data[6] << 8 | s.data[4] << 16;
			size_t k = 0;
			while (pair_at(i) && records[i].len == 132 && records[i].bus == s.bus &&
			       (records[i].data[5] | records[i].data[6] << 8 |
				records[i].data[4] << 16) == tag) {
				if (records[i].data[7] != k)
					check.fail("chunk " + std::to_string(records[i].data[7]) +
						   " of a flash write where chunk " +
						   std::to_string(k) + " belongs");
				k++;
				i += 2;
			}
			if (write_chunks.count({s.bus, tag}))
				check.fail("the chunks of one flash write came in two runs");
			write_chunks[{s.bus, tag}] = k;
		} else {
			words[s.bus]++;
			i += 2;
		}
	}

	// Against what the calls returned.
	std::map<int, std::vector<unsigned>> read_results;
	std::map<int, unsigned> word_calls;
	unsigned long total_ops = 0, interrupted = 0, rebinds = 0, failed = 0;
	unsigned long done[kOps] = {};
	for (int t = 0; t < kThreads; t++) {
		for (const Call &c : calls[t]) {
			total_ops++;
			if (c.ret >= 0)
				done[c.op]++;
			if ((c.op == TextRead || c.op == TextWrite || c.op == FlashRead ||
			     c.op == FlashWrite) && c.ret < 0) {
				failed++;
				if (c.err != EINTR && c.err != ENOENT && c.err != ENODEV)
					check.fail("a call failed with errno " + std::to_string(c.err));
			}
			switch (c.op) {
			case TextRead:
			case TextWrite:
				if (c.ret > 0)
					word_calls[c.bus]++;
				break;
			case FlashRead:
				if (c.ret >= 0)
					read_results[c.bus].push_back(unsigned(c.ret));
				break;
			case FlashWrite: {
				auto it = write_chunks.find({c.bus, c.tag});
				size_t got = it == write_chunks.end() ? 0 : it->second;
				size_t want = c.ret == ssize_t(c.size) ? (c.size + 127) / 128 : 0;
				if (c.ret != ssize_t(c.size) && c.ret != -1)
					check.fail("flash write of " + std::to_string(c.size) +
						   " returned " + std::to_string(c.ret));
				if (got != want)
					check.fail("flash write of " + std::to_string(c.size) +
						   " bytes returning " + std::to_string(c.ret) +
						   " sent " + std::to_string(got) + " chunks");
				if (it != write_chunks.end())
					write_chunks.erase(it);
				break;
			}
			case Rebind:
				rebinds++;
				break;
			default:
				break;
			}
		}
	}
	if (!write_chunks.empty())
		check.fail(std::to_string(write_chunks.size()) +
			   " runs of block requests that no flash write made");
	for (int b = 0; b < kBuses; b++) {
		std::sort(read_totals[b].begin(), read_totals[b].end());
		std::sort(read_results[b].begin(), read_results[b].end());
		if (read_totals[b] != read_results[b])
			check.fail("bus " + std::to_string(b) + ": " +
				   std::to_string(read_results[b].size()) +
				   " flash reads succeeded, the transcript has " +
				   std::to_string(read_totals[b].size()) + " with other totals");
		if (words[b] != word_calls[b])
			check.fail("bus " + std::to_string(b) + ": " + std::to_string(word_calls[b]) +
				   " text calls succeeded, " + std::to_string(words[b]) +
				   " word exchanges on the bus");
	}
	for (const std::string &l : hk::dmesg())
		if (l.find("lost semaphore") != std::string::npos)
			interrupted++;

	// Both MCUs end up bound and working.
	for (int b = 0; b < kBuses; b++) {
		hk::echo("/sys/bus/i2c/drivers/STM32F030F4/bind", std::to_string(b) + "-0040\n");
		if (hk::cat(dev(b) + "/temp_ir").ret <= 0)
			check.fail("bus " + std::to_string(b) + " does not answer afterwards");
	}

	printf("threads: %d, transfers: %zu; done: text reads %lu, text writes %lu, "
	       "flash reads %lu, flash writes %lu, signals %lu, unbind/bind %lu; "
	       "interrupted waits: %lu, failed calls: %lu\n",
	       kThreads, records.size(), done[TextRead], done[TextWrite], done[FlashRead],
	       done[FlashWrite], done[Signal], rebinds, interrupted, failed);
	printf("operations: %lu, violations: %u\n", total_ops, check.violations);
	hk::boot();
	return check.violations ? 1 : 0;
}
