// SPDX-License-Identifier: GPL-2.0
/*
 * Emulated STM32F030F4, freestanding core.
 *
 * This file is built both into host test programs and into a kernel module,
 * so it includes nothing and uses nothing from a C or C++ runtime: no heap,
 * no constructors, no exceptions, no floating point, and every division is a
 * 32-bit unsigned one (32-bit kernels have no 64-bit division helpers).
 * __builtin_memcpy/__builtin_memset may turn into calls to memcpy/memset,
 * which every kernel provides.
 */
#include "mcu_emu.h"

namespace {

constexpr unsigned int OP_READ = 0;
constexpr unsigned int OP_WRITE = 1;

/* Register numbers by file name (REG_temp_ir...), from the driver's table. */
enum reg_number : unsigned int {
#define MCU_REG(file, number, mode) REG_##file = number,
#define MCU_BIN_REG(file, number, mode) REG_##file = number,
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
};

constexpr unsigned int WORD_FRAME = 6;
constexpr unsigned int BLOCK_FRAME = 132;
constexpr unsigned int BLOCK_DATA = 128;
constexpr unsigned int SHORT_REPLY = 4;
constexpr unsigned int CHUNK_REPLY = 130;

constexpr unsigned int FLASH_OVERFLOW = 0xEE; /* byte 0 of a block reply that lost bytes */

constexpr int ERR_NXIO = -6;
constexpr int ERR_INVAL = -22;

/* Power-on register file: what a freshly booted board reports; the rest is 0. */
const struct {
	unsigned int reg;
	unsigned short value;
} power_on_regs[] = {
	{ REG_boot_version, 0x0103 },
	{ REG_firmware_version, 0x0207 },
	{ REG_mode, 1 },		/* normal operation */
	{ REG_temp_ir, 300 },		/* 30.0 C */
	{ REG_iled_0, 120 },		/* mA */
	{ REG_temp_heater, 415 },	/* 41.5 C */
	{ REG_iled_1, 120 },		/* mA */
	{ REG_day_night, 1 },		/* day */
	{ REG_iled_2, 120 },		/* mA */
	{ REG_temp_ir1, 296 },		/* 29.6 C */
	{ REG_temp_ir2, 303 },		/* 30.3 C */
	{ REG_temp_front, 271 },	/* 27.1 C */
	{ REG_watchdog, 60 },		/* s */
};

struct script_entry {
	unsigned char bytes[MCU_EMU_MAX_XFER];
	unsigned short len;
	unsigned char repeat;
};

struct fault {
	unsigned char armed;
	unsigned char sticky;
	unsigned int nth;
	unsigned int seen;
	int result;
};

struct emu {
	unsigned short regs[MCU_EMU_REGS];

	unsigned char flash[MCU_EMU_FLASH_SIZE];
	unsigned int flash_len;
	unsigned int flash_pos;
	unsigned char flash_restart;	/* next block write begins a new image */

	/* reply prepared by the last send, handed out by the next receive */
	unsigned char reply[MCU_EMU_MAX_XFER];
	unsigned int reply_len;
	unsigned char reply_ready;

	struct script_entry script[MCU_EMU_SCRIPT_MAX];
	unsigned int script_head;
	unsigned int script_count;

	struct fault faults[2];

	unsigned int unknown_frames;
};

/* All zero-initialised PODs: no constructor runs, they live in .bss. */
struct emu emus[MCU_EMU_MAX];

struct mcu_emu_record log_ring[MCU_EMU_LOG_MAX];
unsigned int log_start;   /* index of the oldest record */
unsigned int log_used;    /* records kept */
unsigned int log_dropped;
unsigned int log_seq;     /* next sequence number */

int powered_on;

const char hex_digits[] = "0123456789abcdef";

void copy_bytes(unsigned char *dst, const unsigned char *src, unsigned int n)
{
	if (n)
		__builtin_memcpy(dst, src, n);
}

void zero_bytes(void *dst, unsigned int n)
{
	if (n)
		__builtin_memset(dst, 0, n);
}

void emu_power_on(struct emu *e)
{
	zero_bytes(e, sizeof(*e));
	for (const auto &r : power_on_regs)
		e->regs[r.reg] = r.value;
}

void power_on_all(void)
{
	for (unsigned int i = 0; i < MCU_EMU_MAX; i++)
		emu_power_on(&emus[i]);
	zero_bytes(log_ring, sizeof(log_ring));
	log_start = 0;
	log_used = 0;
	log_dropped = 0;
	log_seq = 0;
	powered_on = 1;
}

/* The emulators come up in their power-on state without an explicit reset. */
struct emu *get_emu(unsigned int id)
{
	if (!powered_on)
		power_on_all();
	if (id >= MCU_EMU_MAX)
		return nullptr;
	return &emus[id];
}

void prepare_reply(struct emu *e, const unsigned char *bytes, unsigned int len)
{
	zero_bytes(e->reply, sizeof(e->reply));
	copy_bytes(e->reply, bytes, len);
	e->reply_len = len;
	e->reply_ready = 1;
}

void prepare_short(struct emu *e, unsigned char b0, unsigned char b1,
		   unsigned int value)
{
	unsigned char r[SHORT_REPLY] = {
		b0, b1, (unsigned char)(value & 0xFF),
		(unsigned char)((value >> 8) & 0xFF)
	};
	prepare_reply(e, r, SHORT_REPLY);
}

/* Next chunk of the flash stream; at its end, empty chunks until a reset. */
void prepare_chunk(struct emu *e)
{
	unsigned int left = e->flash_len - e->flash_pos;
	unsigned int count = left < BLOCK_DATA ? left : BLOCK_DATA;

	zero_bytes(e->reply, sizeof(e->reply));
	e->reply[0] = (unsigned char)count;
	e->reply[1] = 0;
	copy_bytes(e->reply + 2, e->flash + e->flash_pos, count);
	e->reply_len = CHUNK_REPLY;
	e->reply_ready = 1;

	e->flash_pos += count;
}

int all_zero(const unsigned char *p, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		if (p[i])
			return 0;
	return 1;
}

/* Decode a frame the master sent and prepare the answer to it. */
void model_send(struct emu *e, const unsigned char *buf, unsigned int len)
{
	if (len == WORD_FRAME && buf[3] == 0 && buf[1] < MCU_EMU_REGS) {
		unsigned int reg = buf[1];

		if (buf[0] == OP_READ && all_zero(buf + 2, 4)) {
			if (reg == REG_flash)
				prepare_chunk(e);
			else
				prepare_short(e, (unsigned char)OP_READ, (unsigned char)reg,
					      e->regs[reg]);
			return;
		}
		if (buf[0] == OP_WRITE && buf[2] == 2) {
			unsigned int value = buf[4] | (unsigned int)buf[5] << 8;

			e->regs[reg] = (unsigned short)value;
			if (reg == REG_reset) {	/* a write restarts the flash stream */
				e->flash_pos = 0;
				e->flash_restart = 1;
			}
			prepare_short(e, (unsigned char)OP_WRITE, (unsigned char)reg, value);
			return;
		}
	}

	if (len == BLOCK_FRAME && buf[0] == OP_WRITE && buf[1] == REG_flash &&
	    buf[3] == 0 && buf[2] >= 1 && buf[2] <= BLOCK_DATA &&
	    all_zero(buf + 4 + buf[2], BLOCK_DATA - buf[2])) {
		unsigned int n = buf[2];
		unsigned int room;

		if (e->flash_restart) {
			e->flash_restart = 0;
			e->flash_len = 0;
		}
		room = MCU_EMU_FLASH_SIZE - e->flash_len;
		unsigned int take = n < room ? n : room;

		copy_bytes(e->flash + e->flash_len, buf + 4, take);
		e->flash_len += take;
		prepare_short(e, (unsigned char)(take == n ? OP_WRITE : FLASH_OVERFLOW),
			      (unsigned char)REG_flash, n);
		return;
	}

	e->unknown_frames++;
	zero_bytes(e->reply, sizeof(e->reply));
	e->reply_len = 0;
	e->reply_ready = 1;
}

/* Fill @buf with the next answer: a scripted reply first, else the model's. */
void model_recv(struct emu *e, unsigned char *buf, unsigned int len)
{
	const unsigned char *src = nullptr;
	unsigned int src_len = 0;

	if (e->script_count) {
		struct script_entry *s = &e->script[e->script_head];

		src = s->bytes;
		src_len = s->len;
		if (!s->repeat) {
			e->script_head = (e->script_head + 1) % MCU_EMU_SCRIPT_MAX;
			e->script_count--;
		}
	} else if (e->reply_ready) {
		src = e->reply;
		src_len = e->reply_len;
	}
	/* one send, one answer: whatever served this receive, the prepared
	 * reply is used up */
	e->reply_ready = 0;

	unsigned int n = src_len < len ? src_len : len;

	copy_bytes(buf, src, n);
	zero_bytes(buf + n, len - n);
}

/* Does this transfer hit an injected fault? */
int fault_hits(struct fault *f, int *result)
{
	if (!f->armed)
		return 0;
	f->seen++;
	if (f->seen < f->nth)
		return 0;
	*result = f->result;
	if (!f->sticky)
		f->armed = 0;
	return 1;
}

void log_append(unsigned int id, int dir, const unsigned char *data,
		unsigned int len, int result)
{
	struct mcu_emu_record *rec;

	if (log_used == MCU_EMU_LOG_MAX) {
		rec = &log_ring[log_start];
		log_start = (log_start + 1) % MCU_EMU_LOG_MAX;
		log_dropped++;
	} else {
		rec = &log_ring[(log_start + log_used) % MCU_EMU_LOG_MAX];
		log_used++;
	}

	unsigned int keep = len < MCU_EMU_MAX_XFER ? len : MCU_EMU_MAX_XFER;

	rec->seq = log_seq++;
	rec->bus = (unsigned char)id;
	rec->dir = (unsigned char)dir;
	rec->len = (unsigned short)(len < 0xFFFF ? len : 0xFFFF);
	rec->result = result;
	zero_bytes(rec->data, sizeof(rec->data));
	if (data)
		copy_bytes(rec->data, data, keep);
}

/* q = n / d for a 64-bit n and a 32-bit d by shift and subtract, so that no
 * 64-bit division helper is needed; saturates at 0xffffffff. */
unsigned int div_u64_u32(unsigned long long n, unsigned int d)
{
	unsigned long long rem = 0;
	unsigned long long q = 0;

	for (int i = 0; i < 64; i++) {
		rem = (rem << 1) | (n >> 63);
		n <<= 1;
		q <<= 1;
		if (rem >= d) {
			rem -= d;
			q |= 1;
		}
	}
	return q > 0xFFFFFFFFull ? 0xFFFFFFFFu : (unsigned int)q;
}

/* Text output that never overruns @cap (one byte is kept for the NUL). */
struct text {
	char *out;
	unsigned int cap;
	unsigned int len;
};

void put_char(struct text *t, char c)
{
	if (t->cap && t->len < t->cap - 1)
		t->out[t->len++] = c;
}

void put_str(struct text *t, const char *s)
{
	while (*s)
		put_char(t, *s++);
}

void put_uint(struct text *t, unsigned int v)
{
	char digits[10];
	int n = 0;

	do {
		digits[n++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		put_char(t, digits[--n]);
}

void put_int(struct text *t, int v)
{
	if (v < 0) {
		put_char(t, '-');
		put_uint(t, 0u - (unsigned int)v);
	} else {
		put_uint(t, (unsigned int)v);
	}
}

void put_hex8(struct text *t, unsigned char b)
{
	put_char(t, hex_digits[b >> 4]);
	put_char(t, hex_digits[b & 0xF]);
}

} // namespace

extern "C" {

void mcu_emu_reset_all(void)
{
	power_on_all();
}

int mcu_emu_xfer(unsigned int id, int dir, unsigned char *buf, unsigned int len)
{
	struct emu *e = get_emu(id);
	int result;

	if (!e)
		return ERR_NXIO;
	if ((dir != MCU_EMU_SEND && dir != MCU_EMU_RECV) || (!buf && len))
		return ERR_INVAL;

	if (fault_hits(&e->faults[dir], &result)) {
		/* a failed send never reaches the MCU; a failed receive moves
		 * nothing and leaves the prepared reply for the next one */
		log_append(id, dir, dir == MCU_EMU_SEND ? buf : nullptr, len,
			   result);
		return result;
	}

	if (dir == MCU_EMU_SEND)
		model_send(e, buf, len);
	else
		model_recv(e, buf, len);
	log_append(id, dir, buf, len, (int)len);
	return (int)len;
}

void mcu_emu_set_reg(unsigned int id, unsigned int reg, unsigned int value)
{
	struct emu *e = get_emu(id);

	if (e && reg < MCU_EMU_REGS)
		e->regs[reg] = (unsigned short)(value & 0xFFFF);
}

unsigned int mcu_emu_get_reg(unsigned int id, unsigned int reg)
{
	struct emu *e = get_emu(id);

	if (!e || reg >= MCU_EMU_REGS)
		return 0;
	return e->regs[reg];
}

int mcu_emu_script_reply(unsigned int id, const unsigned char *bytes,
			 unsigned int len, int repeat)
{
	struct emu *e = get_emu(id);

	if (!e || len > MCU_EMU_MAX_XFER || (!bytes && len) ||
	    e->script_count == MCU_EMU_SCRIPT_MAX)
		return -1;

	struct script_entry *s =
		&e->script[(e->script_head + e->script_count) % MCU_EMU_SCRIPT_MAX];

	zero_bytes(s, sizeof(*s));
	copy_bytes(s->bytes, bytes, len);
	s->len = (unsigned short)len;
	s->repeat = repeat ? 1 : 0;
	e->script_count++;
	return 0;
}

int mcu_emu_script_chunk(unsigned int id, unsigned int count, int repeat)
{
	unsigned char chunk[CHUNK_REPLY];

	chunk[0] = (unsigned char)count;
	chunk[1] = 0;
	for (unsigned int i = 0; i < BLOCK_DATA; i++)
		chunk[2 + i] = (unsigned char)i;
	return mcu_emu_script_reply(id, chunk, CHUNK_REPLY, repeat);
}

void mcu_emu_clear_script(unsigned int id)
{
	struct emu *e = get_emu(id);

	if (e) {
		e->script_head = 0;
		e->script_count = 0;
	}
}

void mcu_emu_fail(unsigned int id, int dir, unsigned int nth, int result,
		  int sticky)
{
	struct emu *e = get_emu(id);

	if (!e || (dir != MCU_EMU_SEND && dir != MCU_EMU_RECV))
		return;

	struct fault *f = &e->faults[dir];

	f->armed = 1;
	f->sticky = sticky ? 1 : 0;
	f->nth = nth ? nth : 1;
	f->seen = 0;
	f->result = result;
}

void mcu_emu_clear_faults(unsigned int id)
{
	struct emu *e = get_emu(id);

	if (e)
		zero_bytes(e->faults, sizeof(e->faults));
}

unsigned int mcu_emu_flash_len(unsigned int id)
{
	struct emu *e = get_emu(id);

	return e ? e->flash_len : 0;
}

const unsigned char *mcu_emu_flash_data(unsigned int id)
{
	struct emu *e = get_emu(id);

	return e ? e->flash : nullptr;
}

void mcu_emu_flash_load(unsigned int id, const unsigned char *bytes,
			unsigned int len)
{
	struct emu *e = get_emu(id);

	if (!e || (!bytes && len))
		return;
	if (len > MCU_EMU_FLASH_SIZE)
		len = MCU_EMU_FLASH_SIZE;
	zero_bytes(e->flash, sizeof(e->flash));
	copy_bytes(e->flash, bytes, len);
	e->flash_len = len;
	e->flash_pos = 0;
	e->flash_restart = 0;
}

unsigned int mcu_emu_flash_pos(unsigned int id)
{
	struct emu *e = get_emu(id);

	return e ? e->flash_pos : 0;
}

unsigned int mcu_emu_unknown_frames(unsigned int id)
{
	struct emu *e = get_emu(id);

	return e ? e->unknown_frames : 0;
}

unsigned int mcu_emu_bus_ns(unsigned int hz, unsigned int len)
{
	if (!hz)
		return 0;
	unsigned long long bits = 9ull * ((unsigned long long)len + 1) + 2;

	return div_u64_u32(bits * 1000000000ull, hz);
}

unsigned int mcu_emu_log_count(void)
{
	if (!powered_on)
		power_on_all();
	return log_used;
}

const struct mcu_emu_record *mcu_emu_log_get(unsigned int index)
{
	if (!powered_on)
		power_on_all();
	if (index >= log_used)
		return nullptr;
	return &log_ring[(log_start + index) % MCU_EMU_LOG_MAX];
}

unsigned int mcu_emu_log_dropped(void)
{
	if (!powered_on)
		power_on_all();
	return log_dropped;
}

void mcu_emu_log_clear(void)
{
	if (!powered_on)
		power_on_all();
	log_start = 0;
	log_used = 0;
	log_dropped = 0;
}

unsigned int mcu_emu_log_format(const struct mcu_emu_record *rec, char *out,
				unsigned int cap)
{
	struct text t = { out, cap, 0 };

	if (!out || !cap)
		return 0;
	if (rec) {
		put_uint(&t, rec->seq);
		put_str(&t, " bus=");
		put_uint(&t, rec->bus);
		put_str(&t, rec->dir == MCU_EMU_SEND ? " send" : " recv");
		put_str(&t, " len=");
		put_uint(&t, rec->len);
		put_str(&t, " res=");
		put_int(&t, rec->result);

		int listed = rec->dir == MCU_EMU_SEND ||
			     rec->result == (int)rec->len;
		unsigned int n = rec->len < MCU_EMU_MAX_XFER ?
				 rec->len : MCU_EMU_MAX_XFER;

		for (unsigned int i = 0; listed && i < n; i++) {
			put_char(&t, ' ');
			put_hex8(&t, rec->data[i]);
		}
		put_char(&t, '\n');
	}
	out[t.len] = '\0';
	return t.len;
}

} // extern "C"
