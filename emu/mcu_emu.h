/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Emulated STM32F030F4: the MCU side of the request/reply protocol, for
 * tests. The core is freestanding (no libc, no heap, no kernel headers) so
 * that the same code serves the host's substitute I2C adapter and an
 * i2c_adapter inside a real kernel. It is not thread-safe: the adapter that
 * hosts it serialises every call with one lock shared by all emulators.
 *
 * Every transfer that reaches an emulator goes through mcu_emu_xfer(), which
 * answers it from the model (register file, flash stream), from scripted
 * replies, or with an injected fault, and appends it to one transcript shared
 * by all emulators (one sequence number across buses).
 */
#ifndef MCU_EMU_H
#define MCU_EMU_H

#ifdef __cplusplus
extern "C" {
#endif

#define MCU_EMU_MAX          4     /* emulators (buses) at once */
#define MCU_EMU_FLASH_SIZE   16384 /* the part's 16 KiB of flash */
#define MCU_EMU_MAX_XFER     132   /* longest frame of the protocol */
#define MCU_EMU_SCRIPT_MAX   64    /* queued scripted replies per emulator */
#define MCU_EMU_LOG_MAX      8192  /* transcript records kept (ring) */

/* Registers 0 to MCU_EMU_REGS - 1: one per line of the driver's table. */
enum {
	MCU_EMU_REGS = 0
#define MCU_REG(file, number, mode) + 1
#define MCU_BIN_REG(file, number, mode) + 1
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
};

enum mcu_emu_dir { MCU_EMU_SEND = 0, MCU_EMU_RECV = 1 };

struct mcu_emu_record {
	unsigned int seq;        /* one sequence across all emulators, from 0 */
	unsigned char bus;       /* emulator id */
	unsigned char dir;       /* enum mcu_emu_dir */
	unsigned short len;      /* bytes the master asked to move */
	int result;              /* what the transfer returned to the master */
	unsigned char data[MCU_EMU_MAX_XFER]; /* sent bytes, or bytes delivered */
};

/* Back to power-on state: every emulator, every script, fault and the log. */
void mcu_emu_reset_all(void);

/*
 * One plain I2C message of @len bytes on emulator @id: a send (the master
 * writes @buf) or a receive (the emulator fills @buf). Returns @len on
 * success, or the injected result (a negative errno, 0 or a short count);
 * on a failed receive @buf is left untouched.
 */
int mcu_emu_xfer(unsigned int id, int dir, unsigned char *buf, unsigned int len);

/* Register file. */
void mcu_emu_set_reg(unsigned int id, unsigned int reg, unsigned int value);
unsigned int mcu_emu_get_reg(unsigned int id, unsigned int reg);

/*
 * Scripted replies: queued replies are handed out, in order, to the next
 * receives on @id instead of the model's answer (shorter scripts are padded
 * with zero bytes). With @repeat the reply stays queued forever (until
 * cleared), e.g. an endless stream of full chunks. Returns 0, or -1 when
 * the queue is full or @len exceeds MCU_EMU_MAX_XFER.
 */
int mcu_emu_script_reply(unsigned int id, const unsigned char *bytes,
			 unsigned int len, int repeat);
/* Convenience: a chunk reply whose count byte is @count, data 0,1,2... */
int mcu_emu_script_chunk(unsigned int id, unsigned int count, int repeat);
void mcu_emu_clear_script(unsigned int id);

/*
 * Fault injection: the @nth next transfer in direction @dir on @id (1 = the
 * very next one) returns @result instead of moving its bytes; with @sticky
 * every later transfer in that direction fails the same way too.
 */
void mcu_emu_fail(unsigned int id, int dir, unsigned int nth, int result,
		  int sticky);
void mcu_emu_clear_faults(unsigned int id);

/* Flash stream behind register 5. */
unsigned int mcu_emu_flash_len(unsigned int id);
const unsigned char *mcu_emu_flash_data(unsigned int id);
void mcu_emu_flash_load(unsigned int id, const unsigned char *bytes,
			unsigned int len);
/* Read cursor of the flash stream: bytes already handed out in chunks. */
unsigned int mcu_emu_flash_pos(unsigned int id);

/* Frames on @id that the model did not recognise (answered with zeros). */
unsigned int mcu_emu_unknown_frames(unsigned int id);

/* Bus time a transfer of @len bytes costs at @hz (address byte, 9 bits per
 * byte, start and stop), in nanoseconds; 0 when @hz is 0. */
unsigned int mcu_emu_bus_ns(unsigned int hz, unsigned int len);

/* Transcript. Index 0 is the oldest record still kept. */
unsigned int mcu_emu_log_count(void);
const struct mcu_emu_record *mcu_emu_log_get(unsigned int index);
unsigned int mcu_emu_log_dropped(void); /* records lost to the ring */
void mcu_emu_log_clear(void);
/*
 * One record as a text line, e.g.
 *   "12 bus=0 send len=6 res=6 00 07 00 00 00 00\n"
 *   "13 bus=0 recv len=4 res=4 00 07 2c 01\n"
 * Failed receives list no bytes. Returns the length written (terminator
 * excluded), cut to fit @cap.
 */
unsigned int mcu_emu_log_format(const struct mcu_emu_record *rec, char *out,
				unsigned int cap);

#ifdef __cplusplus
}
#endif

#endif /* MCU_EMU_H */
