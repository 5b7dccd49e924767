// SPDX-License-Identifier: GPL-2.0
/*
 * Guest stress of the STM32F030F4 driver: the workers that hammer its files
 * from several processes, a signal sender, and the checker that reads the
 * emulated bus's transcript and the kernel log afterwards.
 *
 *   mcustress work ID KIND BUS DIR COUNT RESTART CYCLING OUT
 *       KIND text   open, read or write, close per call: own register file
 *                   written and read back, constant registers read
 *            hold   the same through descriptors kept open (pread/pwrite),
 *                   reopened when the files go away
 *            fwrite flash writes of self-describing records
 *            fread  flash reads of 4096 bytes
 *       RESTART 1: SIGUSR1 handler with SA_RESTART, 0 without
 *       CYCLING 1: the driver is being unbound/unloaded meanwhile, so ENOENT
 *                  and ENODEV are expected now and then; the worker also
 *                  keeps going (slowly) while the file /tmp/cycling exists
 *       OUT     what the worker did, for the checker
 *   mcustress signal PERIOD_US STOPFILE PID...
 *       SIGUSR1 to every PID each PERIOD_US until STOPFILE exists
 *   mcustress fault PERIOD_US STOPFILE EMUDIR
 *       each PERIOD_US one transfer fault armed on one of the emulated buses
 *       (EMUDIR/busN/fail: a send or a receive a few transfers ahead, an
 *       error or a short count), until STOPFILE exists; then every fault
 *       cleared
 *   mcustress drain TRANSCRIPT OUT STOPFILE PERIOD_MS
 *       copy the new records of the transcript ring (by sequence number) to
 *       OUT every PERIOD_MS, a last time once STOPFILE exists
 *   mcustress check TRANSCRIPT DMESG OUT...
 *       transcript and kernel log against what the workers did
 *
 * Every call a worker makes must return its full count, or fail with EINTR
 * only when a signal arrived during it and only without SA_RESTART, or (while
 * cycling) with ENOENT/ENODEV, or (while /tmp/faulting exists: transfer
 * faults are injected) with EPERM. Anything else is a violation, printed as a
 * line starting with "VIOLATION".
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PAGE 4096
#define CHUNK 128
#define MAX_BUS 2

/* The driver's register table: REG_<file> is the register behind a file. */
enum {
#define MCU_REG(file, number, mode) REG_##file = number,
#define MCU_BIN_REG(file, number, mode) REG_##file = number,
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
};
enum {
	NREGS = 0
#define MCU_REG(file, number, mode) + 1
#define MCU_BIN_REG(file, number, mode) + 1
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
};
/* a file name and its register */
#define FILE_REG(file) #file, REG_##file

static long violations;

static void violation(const char *who, const char *fmt, ...)
{
	va_list ap;

	violations++;
	if (violations > 30)
		return;
	printf("VIOLATION %s: ", who);
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	putchar('\n');
	fflush(stdout);
}

static uint32_t crc32(const unsigned char *p, size_t n)
{
	uint32_t c = 0xffffffffu;

	while (n--) {
		c ^= *p++;
		for (int k = 0; k < 8; k++)
			c = (c >> 1) ^ (0xedb88320u & -(c & 1));
	}
	return ~c;
}

/* ---- flash records --------------------------------------------------------
 * A flash write carries one record: an 8-byte header (magic, writer, sequence,
 * length, bus, check byte) and a body that follows from the header, so that
 * the checker can tell whose call every chunk on the bus belongs to.
 */
static const unsigned int flash_lengths[] = { 300, 128, 8, 4096, 1000, 129, 2048, 777 };

static unsigned char body_byte(unsigned int id, unsigned int seq, unsigned int k)
{
	return (unsigned char)(id * 37 + seq * 11 + k * 3 + (k >> 7));
}

static void make_record(unsigned char *buf, unsigned int id, unsigned int seq,
			unsigned int len, unsigned int bus)
{
	buf[0] = 'F';
	buf[1] = (unsigned char)id;
	buf[2] = (unsigned char)seq;
	buf[3] = (unsigned char)(seq >> 8);
	buf[4] = (unsigned char)len;
	buf[5] = (unsigned char)(len >> 8);
	buf[6] = (unsigned char)bus;
	buf[7] = (unsigned char)~id;
	for (unsigned int k = 8; k < len; k++)
		buf[k] = body_byte(id, seq, k);
}

/* ---- workers ----------------------------------------------------------- */

static volatile sig_atomic_t signals;

static void on_signal(int sig)
{
	(void)sig;
	signals++;
}

struct worker {
	char who[32];
	unsigned int id, bus;
	const char *dir;
	int restart, cycling, faulting;
	long calls, ok, eintr, enoent, enodev, eperm;
	long words[2][NREGS];	/* successful word exchanges: [write][reg] */
	FILE *out;
};

/* A failed call: acceptable or a violation. */
static void failed(struct worker *w, const char *what, int err, sig_atomic_t before)
{
	if (err == EINTR) {
		if (w->restart)
			violation(w->who, "%s: EINTR despite SA_RESTART", what);
		else if (signals == before)
			violation(w->who, "%s: EINTR without a signal", what);
		else
			w->eintr++;
	} else if (w->faulting && err == EPERM) {
		w->eperm++;	/* a transfer failed: its one fault */
	} else if (w->cycling && (err == ENOENT || err == ENODEV)) {
		if (err == ENOENT)
			w->enoent++;
		else
			w->enodev++;
		usleep(1000);	/* the driver is away: give the others the CPU */
	} else {
		violation(w->who, "%s: %s", what, strerror(err));
	}
}

static int open_file(struct worker *w, const char *name, int flags)
{
	char path[256];
	sig_atomic_t before = signals;
	int fd;

	snprintf(path, sizeof(path), "%s/%s", w->dir, name);
	w->calls++;
	fd = open(path, flags);
	if (fd < 0)
		failed(w, name, errno, before);
	return fd;
}

/* register files a text worker reads besides its own: name, number, and the
 * emulated MCU's power-on value */
static const struct { const char *name; unsigned int reg, value; } constants[] = {
	{ FILE_REG(temp_ir), 300 }, { FILE_REG(boot_version), 0x0103 },
	{ FILE_REG(firmware_version), 0x0207 }, { FILE_REG(temp_front), 271 },
	{ FILE_REG(iled_0), 120 }, { FILE_REG(temp_ir1), 296 },
};
#define NCONST (sizeof(constants) / sizeof(constants[0]))

struct text_state {
	const char *own;	/* own register file, written only by this worker */
	unsigned int own_reg;
	unsigned int value;	/* what the MCU holds in it */
	int unknown;		/* a write failed: it may or may not have landed */
	int fd_own, fd_const[NCONST];
};

/* Read a register file and compare with @want; returns 0 on a failed call. */
static int text_read(struct worker *w, struct text_state *t, int *fd,
		     const char *name, unsigned int reg, unsigned int want, int hold)
{
	char buf[PAGE + 1], exp[16];
	sig_atomic_t before;
	ssize_t n;
	int f = hold ? *fd : -1;

	if (f < 0) {
		f = open_file(w, name, hold && fd == &t->fd_own ? O_RDWR : O_RDONLY);
		if (f < 0)
			return 0;
		if (hold)
			*fd = f;
	}
	before = signals;
	w->calls++;
	n = hold ? pread(f, buf, PAGE, 0) : read(f, buf, PAGE);
	if (n < 0) {
		int err = errno;

		failed(w, name, err, before);
		if (!hold || err == ENODEV) {
			close(f);
			if (hold)
				*fd = -1;
		}
		return 0;
	}
	if (!hold)
		close(f);
	buf[n] = '\0';
	snprintf(exp, sizeof(exp), "%u", want);
	if (fd == &t->fd_own && t->unknown) {
		/* after a failed write: either value, learnt here */
		t->value = (unsigned int)strtoul(buf, NULL, 10);
		t->unknown = 0;
	} else if (strcmp(buf, exp))
		violation(w->who, "%s read '%s', want '%s'", name, buf, exp);
	w->ok++;
	w->words[0][reg]++;
	return 1;
}

static void text_write(struct worker *w, struct text_state *t, unsigned int i, int hold)
{
	static const char *const formats[] = { "%u", "%u\n", "0x%x", "0x%x\n" };
	unsigned int v = (i * 7919u + w->id * 13u) & 0xffff;
	char txt[16];
	sig_atomic_t before;
	ssize_t n;
	int len, f = hold ? t->fd_own : -1;

	len = snprintf(txt, sizeof(txt), formats[i % 4], v);
	if (f < 0) {
		f = open_file(w, t->own, hold ? O_RDWR : O_WRONLY);
		if (f < 0)
			return;
		if (hold)
			t->fd_own = f;
	}
	before = signals;
	w->calls++;
	n = hold ? pwrite(f, txt, len, 0) : write(f, txt, len);
	if (n < 0) {
		int err = errno;

		failed(w, t->own, err, before);
		if (err == EPERM)
			t->unknown = 1;
		if (!hold || err == ENODEV) {
			close(f);
			if (hold)
				t->fd_own = -1;
		}
		return;
	}
	if (!hold)
		close(f);
	if (n != len) {
		violation(w->who, "write of %d bytes to %s returned %zd", len, t->own, n);
		return;
	}
	t->value = v;
	w->ok++;
	w->words[1][t->own_reg]++;
}

static void text_op(struct worker *w, struct text_state *t, unsigned int i, int hold)
{
	unsigned int c = (i / 3) % NCONST;

	switch (i % 3) {
	case 0:
		text_write(w, t, i, hold);
		break;
	case 1:
		text_read(w, t, &t->fd_own, t->own, t->own_reg, t->value, hold);
		break;
	default:
		text_read(w, t, &t->fd_const[c], constants[c].name,
			  constants[c].reg, constants[c].value, hold);
		break;
	}
}

static void flash_write(struct worker *w, unsigned int seq)
{
	static unsigned char buf[PAGE];
	unsigned int len = flash_lengths[seq % (sizeof(flash_lengths) / sizeof(flash_lengths[0]))];
	sig_atomic_t before;
	ssize_t n;
	int fd;

	make_record(buf, w->id, seq, len, w->bus);
	fd = open_file(w, "flash", O_WRONLY);
	if (fd < 0)
		return;
	before = signals;
	w->calls++;
	n = write(fd, buf, len);
	if (n < 0) {
		int err = errno;

		failed(w, "flash write", err, before);
		/* a failed call got the lock: its "Writing" line is logged */
		if (err == EPERM)
			fprintf(w->out, "E W %u %u\n", w->bus, len);
	} else if ((size_t)n != len)
		violation(w->who, "flash write of %u bytes returned %zd", len, n);
	else {
		w->ok++;
		fprintf(w->out, "W %u %u %u %u\n", w->bus, w->id, seq, len);
	}
	close(fd);
}

static void flash_read(struct worker *w)
{
	static unsigned char buf[PAGE + 64];
	sig_atomic_t before;
	ssize_t n;
	int fd;

	memset(buf, 0xa5, sizeof(buf));
	fd = open_file(w, "flash", O_RDONLY);
	if (fd < 0)
		return;
	before = signals;
	w->calls++;
	n = read(fd, buf, PAGE);
	if (n < 0) {
		int err = errno;

		failed(w, "flash read", err, before);
		if (err == EPERM)
			fprintf(w->out, "E R %u\n", w->bus);
	} else if (n > PAGE) {
		violation(w->who, "flash read returned %zd", n);
	} else {
		for (int k = 0; k < 64; k++)
			if (buf[PAGE + k] != 0xa5)
				violation(w->who, "bytes written past the reader's buffer");
		w->ok++;
		fprintf(w->out, "R %u %zd %08x\n", w->bus, n, crc32(buf, n));
	}
	close(fd);
}

static int cmd_work(int argc, char **argv)
{
	struct worker w = { 0 };
	struct text_state t = { 0 };
	struct sigaction sa = { 0 };
	const char *kind;
	long count;
	int hold;

	if (argc != 10) {
		fprintf(stderr, "usage: mcustress work ID KIND BUS DIR COUNT RESTART CYCLING OUT\n");
		return 2;
	}
	w.id = atoi(argv[2]);
	kind = argv[3];
	w.bus = atoi(argv[4]);
	w.dir = argv[5];
	count = atol(argv[6]);
	w.restart = atoi(argv[7]);
	w.cycling = atoi(argv[8]);
	w.faulting = access("/tmp/faulting", F_OK) == 0;
	w.out = fopen(argv[9], "w");
	if (!w.out) {
		perror(argv[9]);
		return 2;
	}
	snprintf(w.who, sizeof(w.who), "worker %u (%s, bus %u)", w.id, kind, w.bus);
	hold = !strcmp(kind, "hold");
	t.own = w.id % 2 ? "led1" : "led0";
	t.own_reg = w.id % 2 ? REG_led1 : REG_led0;
	t.fd_own = -1;
	for (unsigned int c = 0; c < NCONST; c++)
		t.fd_const[c] = -1;

	sa.sa_handler = on_signal;
	sa.sa_flags = w.restart ? SA_RESTART : 0;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGUSR1, &sa, NULL);

	for (long i = 0; i < count || (w.cycling && access("/tmp/cycling", F_OK) == 0); i++) {
		int extra = i >= count;

		if (!strcmp(kind, "text") || hold)
			text_op(&w, &t, (unsigned int)i, hold);
		else if (!strcmp(kind, "fwrite")) {
			if (extra)
				break;	/* the flash stream is finite */
			flash_write(&w, (unsigned int)i);
		} else if (!strcmp(kind, "fread"))
			flash_read(&w);
		else {
			fprintf(stderr, "unknown kind %s\n", kind);
			return 2;
		}
		if (extra)
			usleep(20000);
	}
	for (int d = 0; d < 2; d++)
		for (int r = 0; r < NREGS; r++)
			if (w.words[d][r])
				fprintf(w.out, "C %u %d %d %ld\n", w.bus, d, r, w.words[d][r]);
	fprintf(w.out, "done %u calls=%ld ok=%ld eintr=%ld enoent=%ld enodev=%ld signals=%ld eperm=%ld violations=%ld\n",
		w.id, w.calls, w.ok, w.eintr, w.enoent, w.enodev, (long)signals, w.eperm,
		violations);
	fclose(w.out);
	return violations ? 1 : 0;
}

/* ---- signal sender --------------------------------------------------- */

static int cmd_signal(int argc, char **argv)
{
	long period, sent = 0;

	if (argc < 5) {
		fprintf(stderr, "usage: mcustress signal PERIOD_US STOPFILE PID...\n");
		return 2;
	}
	period = atol(argv[2]);
	while (access(argv[3], F_OK) != 0) {
		int alive = 0;

		for (int i = 4; i < argc; i++)
			if (kill(atoi(argv[i]), SIGUSR1) == 0) {
				sent++;
				alive++;
			}
		if (!alive)
			break;
		usleep(period);
	}
	printf("%ld\n", sent);
	return 0;
}

/* ---- fault injector ------------------------------------------------------ */

static int arm_fault(const char *dir, unsigned int bus, const char *cmd)
{
	char path[256];
	FILE *f;
	int ok;

	snprintf(path, sizeof(path), "%s/bus%u/fail", dir, bus);
	f = fopen(path, "w");
	if (!f)
		return 0;
	ok = fputs(cmd, f) >= 0;
	return fclose(f) == 0 && ok;
}

static int cmd_fault(int argc, char **argv)
{
	/*
	 * Errors as adapters give them (EIO, ETIMEDOUT, ENXIO) and short
	 * counts; not 1, which the I2C core takes for one whole message.
	 */
	static const int results[] = { -5, -110, 0, -6, 2 };
	long period, armed = 0;
	unsigned int i = 0;

	if (argc != 5) {
		fprintf(stderr, "usage: mcustress fault PERIOD_US STOPFILE EMUDIR\n");
		return 2;
	}
	period = atol(argv[2]);
	while (access(argv[3], F_OK) != 0) {
		char cmd[64];

		snprintf(cmd, sizeof(cmd), "%s %u %d\n", i % 3 ? "send" : "recv",
			 1 + i % 7, results[i % (sizeof(results) / sizeof(results[0]))]);
		armed += arm_fault(argv[4], i % MAX_BUS, cmd);
		i++;
		usleep(period);
	}
	for (unsigned int bus = 0; bus < MAX_BUS; bus++)
		arm_fault(argv[4], bus, "clear\n");
	printf("%ld\n", armed);
	return 0;
}

/* ---- transcript drain ----------------------------------------------------
 * The emulator keeps the last 8192 transfers; a round moves more. The drain
 * reads the ring often and keeps every record by its sequence number. Once
 * the ring is full, a read that spans several buffers can step over records
 * (each new record shifts the indices the file is read by), but those are
 * still in the ring at the next read. A record that left the ring unread
 * shows as a gap in OUT, which the checker reports.
 */
static int cmd_drain(int argc, char **argv)
{
	static char line[2048];
	char **recs = NULL;
	long cap = 0, kept = 0, reads = 0;
	FILE *out;

	if (argc != 6) {
		fprintf(stderr, "usage: mcustress drain TRANSCRIPT OUT STOPFILE PERIOD_MS\n");
		return 2;
	}
	out = fopen(argv[3], "w");
	if (!out) {
		perror(argv[3]);
		return 2;
	}
	for (;;) {
		int stop = access(argv[4], F_OK) == 0;
		FILE *f = fopen(argv[2], "r");

		if (!f) {
			perror(argv[2]);
			return 2;
		}
		while (fgets(line, sizeof(line), f)) {
			long seq = strtol(line, NULL, 10);

			if (seq < 0 || seq > 100000000)
				continue;
			if (seq >= cap) {
				long ncap = cap ? cap : 16384;

				while (ncap <= seq)
					ncap *= 2;
				recs = realloc(recs, ncap * sizeof(*recs));
				if (!recs)
					abort();
				memset(recs + cap, 0, (ncap - cap) * sizeof(*recs));
				cap = ncap;
			}
			if (!recs[seq]) {
				recs[seq] = strdup(line);
				kept++;
			}
		}
		fclose(f);
		reads++;
		if (stop)
			break;
		usleep(atol(argv[5]) * 1000);
	}
	for (long i = 0; i < cap; i++)
		if (recs[i])
			fputs(recs[i], out);
	fclose(out);
	printf("%ld records in %ld reads\n", kept, reads);
	return 0;
}

/* ---- checker ------------------------------------------------------------- */

struct rec {
	unsigned int seq, bus, len;
	int send, res;
	unsigned char d[132];
	unsigned int nd;
};

static int parse_rec(const char *line, struct rec *r)
{
	char dir[8];
	int off = 0;
	const char *p;

	memset(r, 0, sizeof(*r));
	if (sscanf(line, "%u bus=%u %7s len=%u res=%d%n", &r->seq, &r->bus, dir,
		   &r->len, &r->res, &off) != 5)
		return -1;
	r->send = !strcmp(dir, "send");
	p = line + off;
	for (;;) {
		unsigned int b;
		int k = 0;

		if (sscanf(p, " %2x%n", &b, &k) != 1 || r->nd >= sizeof(r->d))
			break;
		r->d[r->nd++] = (unsigned char)b;
		p += k;
	}
	return 0;
}

/* Next record of the transcript; a gap in the sequence numbers is a loss. */
static int next_rec(FILE *f, struct rec *r, long *records, unsigned int *next_seq)
{
	static char line[2048];

	if (!fgets(line, sizeof(line), f))
		return 0;
	if (parse_rec(line, r)) {
		violation("transcript", "unreadable line: %s", strtok(line, "\n"));
		return 0;
	}
	if (r->seq != *next_seq)
		violation("transcript", "record %u where %u was due: records lost",
			  r->seq, *next_seq);
	*next_seq = r->seq + 1;
	++*records;
	return 1;
}

struct wkey { unsigned int bus, id, seq, len; };
struct rkey { unsigned int bus, len, crc; };

static int cmp_w(const void *a, const void *b)
{
	return memcmp(a, b, sizeof(struct wkey));
}

static int cmp_r(const void *a, const void *b)
{
	return memcmp(a, b, sizeof(struct rkey));
}

static int cmp_u(const void *a, const void *b)
{
	unsigned int x = *(const unsigned int *)a, y = *(const unsigned int *)b;

	return x < y ? -1 : x > y;
}

struct list { void *v; size_t n, cap, size; };

static void *push(struct list *l)
{
	if (l->n == l->cap) {
		l->cap = l->cap ? 2 * l->cap : 256;
		l->v = realloc(l->v, l->cap * l->size);
		if (!l->v)
			abort();
	}
	return (char *)l->v + l->n++ * l->size;
}

/* compare two sorted multisets; returns the number of elements not in both */
static long diff_sets(struct list *a, struct list *b, int (*cmp)(const void *, const void *))
{
	size_t i = 0, j = 0;
	long d = 0;

	qsort(a->v, a->n, a->size, cmp);
	qsort(b->v, b->n, b->size, cmp);
	while (i < a->n || j < b->n) {
		int c = i == a->n ? 1 : j == b->n ? -1 :
			cmp((char *)a->v + i * a->size, (char *)b->v + j * b->size);
		if (c == 0) {
			i++;
			j++;
		} else {
			d++;
			if (c < 0)
				i++;
			else
				j++;
		}
	}
	return d;
}

static int cmd_check(int argc, char **argv)
{
	static char line[2048];
	struct list tw = { .size = sizeof(struct wkey) }, ww = tw;
	struct list tr = { .size = sizeof(struct rkey) }, wr = tr;
	struct list dw = { .size = sizeof(unsigned int) }, dr = dw, fw = dw;
	long tx_words[MAX_BUS][2][NREGS] = { 0 }, w_words[MAX_BUS][2][NREGS] = { 0 };
	long records = 0, exchanges = 0, wcalls = 0, rcalls = 0, eintr = 0, lost = 0;
	long calls = 0, ok = 0, enoent = 0, enodev = 0, sigs = 0, done = 0;
	long eperm = 0, faults = 0, fault_lines = 0, failed_reads = 0;
	unsigned int next_seq = 0;
	struct rec a, b;
	FILE *f;
	int have = 0;

#define NEXT(r) next_rec(f, (r), &records, &next_seq)

	if (argc < 4) {
		fprintf(stderr, "usage: mcustress check TRANSCRIPT DMESG OUT...\n");
		return 2;
	}

	/* what the workers did */
	for (int i = 4; i < argc; i++) {
		f = fopen(argv[i], "r");
		if (!f) {
			violation("checker", "no worker output %s", argv[i]);
			continue;
		}
		while (fgets(line, sizeof(line), f)) {
			unsigned int bus, d, r;
			long n, c1, c2, c3, c4, c5, c6, c7 = 0;

			if (sscanf(line, "E W %u %u", &bus, &r) == 2) {
				*(unsigned int *)push(&fw) = r;	/* a failed flash write */
			} else if (sscanf(line, "E R %u", &bus) == 1) {
				failed_reads++;
			} else if (line[0] == 'W') {
				struct wkey *k = push(&ww);

				sscanf(line, "W %u %u %u %u", &k->bus, &k->id, &k->seq, &k->len);
			} else if (line[0] == 'R') {
				struct rkey *k = push(&wr);

				sscanf(line, "R %u %u %x", &k->bus, &k->len, &k->crc);
			} else if (sscanf(line, "C %u %u %u %ld", &bus, &d, &r, &n) == 4 &&
				   bus < MAX_BUS && d < 2 && r < NREGS) {
				w_words[bus][d][r] += n;
			} else if (sscanf(line, "done %*u calls=%ld ok=%ld eintr=%ld enoent=%ld enodev=%ld signals=%ld eperm=%ld",
					  &c1, &c2, &c3, &c4, &c5, &c6, &c7) >= 6) {
				calls += c1, ok += c2, eintr += c3, enoent += c4, enodev += c5, sigs += c6;
				eperm += c7;
				done++;
			}
		}
		fclose(f);
	}
	if (done != argc - 4)
		violation("checker", "%ld of %d workers did not finish", argc - 4 - done, argc - 4);

	/*
	 * The transcript: every exchange whole, every block call unbroken. A
	 * failed transfer ends its call there: the next record must open a new
	 * exchange (a call that went on, or another call's transfer in between,
	 * shows as a broken exchange or block call).
	 */
	f = fopen(argv[2], "r");
	if (!f) {
		perror(argv[2]);
		return 2;
	}
	for (;;) {
		if (!have && !NEXT(&a))
			break;
		have = 0;
		if (!a.send) {
			violation("transcript", "%u: receive without its send", a.seq);
			continue;
		}
		if (a.res != (int)a.len) {
			faults++;	/* a failed send: no receive of its call follows */
			continue;
		}
		if (!NEXT(&b)) {
			violation("transcript", "%u: send without its receive at the end", a.seq);
			break;
		}
		if (b.send || b.bus != a.bus) {
			violation("transcript", "%u: send on bus %u followed by %s on bus %u",
				  a.seq, a.bus, b.send ? "a send" : "a receive", b.bus);
			a = b;
			have = 1;
			continue;
		}
		exchanges++;
		if (b.res != (int)b.len) {
			faults++;	/* a failed receive ends its call as well */
			continue;
		}
		if (a.len == 6 && a.d[0] == 0 && a.d[1] == REG_flash) {
			/* a block read: requests and chunks until the empty chunk
			 * or no room for another in the reader's page */
			static unsigned char data[PAGE];
			unsigned int total = 0, bus = a.bus;
			int whole = 1;

			for (;;) {
				unsigned int n = b.d[0];

				if (b.len != 130 || b.res != 130 || n > CHUNK) {
					violation("transcript", "%u: bad chunk reply", b.seq);
					break;
				}
				if (total + n > PAGE) {
					violation("transcript", "%u: block read past a page", b.seq);
					break;
				}
				memcpy(data + total, b.d + 2, n);
				total += n;
				if (n == 0 || PAGE - total < CHUNK)
					break;
				if (!NEXT(&a) || !a.send || a.bus != bus ||
				    a.len != 6 || a.d[0] || a.d[1] != REG_flash ||
				    (a.res == (int)a.len && (!NEXT(&b) || b.send || b.bus != bus))) {
					violation("transcript", "%u: block read on bus %u broken by another transfer",
						  a.seq, bus);
					break;
				}
				if (a.res == (int)a.len)
					exchanges++;
				if (a.res != (int)a.len || b.res != (int)b.len) {
					faults++;	/* the call failed: no reader has its bytes */
					whole = 0;
					break;
				}
			}
			if (whole) {
				struct rkey *k = push(&tr);

				k->bus = bus;
				k->len = total;
				k->crc = crc32(data, total);
				rcalls++;
			}
		} else if (a.len == 6) {
			if (b.len != 4 || b.d[0] != a.d[0] || b.d[1] != a.d[1])
				violation("transcript", "%u: reply %02x %02x to request %02x %02x",
					  b.seq, b.d[0], b.d[1], a.d[0], a.d[1]);
			else if (a.bus < MAX_BUS && a.d[0] < 2 && a.d[1] < NREGS)
				tx_words[a.bus][a.d[0]][a.d[1]]++;
		} else if (a.len == 132 && a.d[0] == 1 && a.d[1] == REG_flash) {
			/* a block write: one record, its chunks back to back */
			static unsigned char rec[PAGE];
			unsigned int done_bytes = 0, want = 0, bus = a.bus;

			for (;;) {
				unsigned int n = a.d[2];

				if (b.len != 4 || b.d[1] != REG_flash) {
					violation("transcript", "%u: bad reply to a block write", b.seq);
					break;
				}
				if (done_bytes == 0) {
					want = a.d[8] | a.d[9] << 8;
					if (a.d[4] != 'F' || want > PAGE || want < 8) {
						violation("transcript", "%u: block write that is no record", a.seq);
						break;
					}
				}
				if (n != (want - done_bytes < CHUNK ? want - done_bytes : CHUNK)) {
					violation("transcript", "%u: chunk of %u bytes at %u of %u",
						  a.seq, n, done_bytes, want);
					break;
				}
				memcpy(rec + done_bytes, a.d + 4, n);
				done_bytes += n;
				if (done_bytes == want)
					break;
				if (!NEXT(&a) || !a.send || a.bus != bus ||
				    a.len != 132 || a.d[0] != 1 || a.d[1] != REG_flash ||
				    (a.res == (int)a.len && (!NEXT(&b) || b.send || b.bus != bus))) {
					violation("transcript", "%u: block write on bus %u broken by another transfer",
						  a.seq, bus);
					break;
				}
				if (a.res == (int)a.len)
					exchanges++;
				if (a.res != (int)a.len || b.res != (int)b.len) {
					faults++;	/* the call failed: its record stays partial */
					break;
				}
			}
			if (done_bytes == want && want) {
				struct wkey *k = push(&tw);
				unsigned int id = rec[1], seq = rec[2] | rec[3] << 8;
				unsigned char expect[PAGE];

				make_record(expect, id, seq, want, rec[6]);
				if (memcmp(expect, rec, want) || rec[6] != bus)
					violation("transcript", "record of writer %u, call %u, arrived altered",
						  id, seq);
				k->bus = bus;
				k->id = id;
				k->seq = seq;
				k->len = want;
				wcalls++;
			}
		} else {
			violation("transcript", "%u: unexpected frame of %u bytes", a.seq, a.len);
		}
	}
	fclose(f);

	/* the kernel log: the driver's own lines only, one per flash call */
	f = fopen(argv[3], "r");
	if (!f) {
		perror(argv[3]);
		return 2;
	}
	while (fgets(line, sizeof(line), f)) {
		char *p = line;
		unsigned int n;
		int s;

		if (*p == '[') {
			p = strchr(p, ']');
			if (!p)
				continue;
			p += 2;
		}
		if (strncmp(p, "Module", 6))
			continue;
		if (sscanf(p, "Module STM32F030F4: Writing %u bytes of data to register 5%n", &n, &s) == 1 && p[s] == '\n') {
			*(unsigned int *)push(&dw) = n;
		} else if (sscanf(p, "Module STM32F030F4: Read %d bytes of data from register: 5%n", (int *)&n, &s) == 1 && p[s] == '\n') {
			*(unsigned int *)push(&dr) = n;
		} else if (sscanf(p, "Module STM32F030F4: I2C send failed (errno: %d)%n", (int *)&n, &s) == 1 && !strcmp(p + s, "\n")) {
			fault_lines++;
		} else if (sscanf(p, "Module STM32F030F4: I2C recv failed (errno: %d)%n", (int *)&n, &s) == 1 && !strcmp(p + s, "\n")) {
			fault_lines++;
		} else if (!strcmp(p, "Module STM32F030F4: warning - lost semaphore for reading\n") ||
			   !strcmp(p, "Module STM32F030F4: warning - lost semaphore for writing\n")) {
			lost++;
		} else {
			violation("kernel log", "%s", strtok(p, "\n"));
		}
	}
	fclose(f);

	/* transcript against the workers */
	long dw_calls = diff_sets(&tw, &ww, cmp_w);
	long dr_calls = diff_sets(&tr, &wr, cmp_r);

	if (dw_calls)
		violation("checker", "%ld flash writes differ between the transcript (%zu) and the writers (%zu)",
			  dw_calls, tw.n, ww.n);
	if (dr_calls)
		violation("checker", "%ld flash reads differ between the transcript (%zu) and the readers (%zu)",
			  dr_calls, tr.n, wr.n);
	for (int bus = 0; bus < MAX_BUS; bus++)
		for (int d = 0; d < 2; d++)
			for (int r = 0; r < NREGS; r++)
				if (tx_words[bus][d][r] != w_words[bus][d][r])
					violation("checker", "bus %d: %ld word %s of register %d on the bus, %ld returned to the workers",
						  bus, tx_words[bus][d][r], d ? "writes" : "reads", r,
						  w_words[bus][d][r]);
	/*
	 * One log line per flash call that got the lock, with its size (-1 for
	 * a read that failed); one failed transfer, one log line and one EPERM
	 * per failed call, and the calls after it got the lock (every worker
	 * finished).
	 */
	{
		struct list lw = { .size = sizeof(unsigned int) }, lr = lw;

		for (size_t i = 0; i < ww.n; i++)
			*(unsigned int *)push(&lw) = ((struct wkey *)ww.v)[i].len;
		for (size_t i = 0; i < fw.n; i++)
			*(unsigned int *)push(&lw) = ((unsigned int *)fw.v)[i];
		for (size_t i = 0; i < wr.n; i++)
			*(unsigned int *)push(&lr) = ((struct rkey *)wr.v)[i].len;
		for (long i = 0; i < failed_reads; i++)
			*(unsigned int *)push(&lr) = (unsigned int)-1;
		if (diff_sets(&dw, &lw, cmp_u))
			violation("kernel log", "%zu 'Writing' lines for %zu flash writes (or sizes differ)", dw.n, lw.n);
		if (diff_sets(&dr, &lr, cmp_u))
			violation("kernel log", "%zu 'Read' lines for %zu flash reads (or sizes differ)", dr.n, lr.n);
	}
	if (lost < eintr)
		violation("kernel log", "%ld lost-semaphore warnings for %ld EINTR results", lost, eintr);
	if (faults != eperm)
		violation("checker", "%ld failed transfers on the bus, %ld calls failed with EPERM",
			  faults, eperm);
	if (fault_lines != faults)
		violation("kernel log", "%ld send/recv failure lines for %ld failed transfers",
			  fault_lines, faults);

	printf("records=%ld exchanges=%ld flash_writes=%ld flash_reads=%ld calls=%ld ok=%ld "
	       "eintr=%ld enoent=%ld enodev=%ld signals=%ld interrupted_waits=%ld "
	       "failed_transfers=%ld eperm=%ld violations=%ld\n",
	       records, exchanges, wcalls, rcalls, calls, ok, eintr, enoent, enodev, sigs, lost,
	       faults, eperm, violations);
	return violations ? 1 : 0;
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc > 1 && !strcmp(argv[1], "work"))
		return cmd_work(argc, argv);
	if (argc > 1 && !strcmp(argv[1], "signal"))
		return cmd_signal(argc, argv);
	if (argc > 1 && !strcmp(argv[1], "fault"))
		return cmd_fault(argc, argv);
	if (argc > 1 && !strcmp(argv[1], "drain"))
		return cmd_drain(argc, argv);
	if (argc > 1 && !strcmp(argv[1], "check"))
		return cmd_check(argc, argv);
	fprintf(stderr, "usage: mcustress work|signal|fault|drain|check ...\n");
	return 2;
}
