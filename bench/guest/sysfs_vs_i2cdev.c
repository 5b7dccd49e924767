// SPDX-License-Identifier: GPL-2.0
/*
 * Timings of a bound STM32F030F4 in a guest with the emulated MCU.
 *
 *   sysfs_vs_i2cdev regs  CLIENT_DIR /dev/i2c-N ADDR COUNT ROUNDS
 *       COUNT register reads through the driver (pread of the open temp_ir
 *       at offset 0, as a polling daemon does) against COUNT identical word
 *       exchanges from user space through i2c-dev (write of the 6-byte read
 *       request, read of the 4-byte reply), alternated ROUNDS times; prints
 *       the median time of each and their ratio. A third loop reads the
 *       client's "name" file, which the I2C core shows without touching the
 *       bus: what a sysfs read costs before the driver does anything; a
 *       fourth reads one byte of /dev/zero: the cost of a system call.
 *
 *   sysfs_vs_i2cdev flash CLIENT_DIR /dev/i2c-N ADDR ROUNDS
 *       one page (4096 bytes) written to "flash" and read back from it,
 *       ROUNDS times, against the same 32 block requests and short replies
 *       (and 32 read requests and chunk replies) made through i2c-dev; prints
 *       the median bytes per second of each. The caller sets the emulator's
 *       bus clock and its stream of full chunks (debugfs) beforehand.
 *
 * Output: "key value" lines, one figure each.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define TEMP_IR_REG	7
#define FLASH_REG	5
#define PAGE		4096
#define CHUNK		128
#define MAX_ROUNDS	64

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void die(const char *what)
{
	fprintf(stderr, "sysfs_vs_i2cdev: %s: %s\n", what, strerror(errno));
	exit(1);
}

static int cmp_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return x < y ? -1 : x > y;
}

static double median(double *v, int n)
{
	qsort(v, n, sizeof(*v), cmp_double);
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static int open_i2cdev(const char *node, long addr)
{
	int fd = open(node, O_RDWR);

	if (fd < 0)
		die(node);
	/* the driver owns the address: only a forced claim gets it */
	if (ioctl(fd, I2C_SLAVE_FORCE, addr) < 0)
		die("I2C_SLAVE_FORCE");
	return fd;
}

static void xfer(int fd, const void *req, size_t req_len, void *reply,
		 size_t reply_len)
{
	if (write(fd, req, req_len) != (ssize_t)req_len)
		die("i2c-dev write");
	if (read(fd, reply, reply_len) != (ssize_t)reply_len)
		die("i2c-dev read");
}

static int regs(const char *client, const char *node, long addr, long count,
		int rounds)
{
	static const unsigned char req[6] = { 0, TEMP_IR_REG, 0, 0, 0, 0 };
	double t_sysfs[MAX_ROUNDS], t_dev[MAX_ROUNDS], t_name[MAX_ROUNDS];
	double t_zero[MAX_ROUNDS];
	unsigned char reply[4];
	char path[512], text[16];
	unsigned int v_sysfs = 0, v_dev = 0;
	int sfd, dfd, nfd, zfd, r;
	long i;

	snprintf(path, sizeof(path), "%s/temp_ir", client);
	sfd = open(path, O_RDONLY);
	if (sfd < 0)
		die(path);
	snprintf(path, sizeof(path), "%s/name", client);
	nfd = open(path, O_RDONLY);
	if (nfd < 0)
		die(path);
	zfd = open("/dev/zero", O_RDONLY);
	if (zfd < 0)
		die("/dev/zero");
	dfd = open_i2cdev(node, addr);

	for (r = 0; r < rounds; r++) {
		double t0 = now();
		ssize_t n = 0;

		for (i = 0; i < count; i++) {
			n = pread(sfd, text, sizeof(text) - 1, 0);
			if (n <= 0)
				die("pread temp_ir");
		}
		t_sysfs[r] = now() - t0;
		text[n] = '\0';
		v_sysfs = strtoul(text, NULL, 10);

		t0 = now();
		for (i = 0; i < count; i++)
			xfer(dfd, req, sizeof(req), reply, sizeof(reply));
		t_dev[r] = now() - t0;
		v_dev = reply[2] | reply[3] << 8;

		t0 = now();
		for (i = 0; i < count; i++)
			if (pread(nfd, text, sizeof(text) - 1, 0) <= 0)
				die("pread name");
		t_name[r] = now() - t0;

		t0 = now();
		for (i = 0; i < count; i++)
			if (pread(zfd, reply, 1, 0) != 1)
				die("pread /dev/zero");
		t_zero[r] = now() - t0;
	}
	close(zfd);
	close(nfd);
	close(sfd);
	close(dfd);
	if (v_sysfs != v_dev) {
		fprintf(stderr, "sysfs_vs_i2cdev: sysfs read %u, i2c-dev %u\n",
			v_sysfs, v_dev);
		return 1;
	}
	double s = median(t_sysfs, rounds), d = median(t_dev, rounds);
	double nm = median(t_name, rounds), z = median(t_zero, rounds);

	printf("reads %ld\n", count);
	printf("rounds %d\n", rounds);
	printf("value %u\n", v_sysfs);
	printf("sysfs_us_per_read %.3f\n", s / count * 1e6);
	printf("i2cdev_us_per_read %.3f\n", d / count * 1e6);
	printf("sysfs_name_us_per_read %.3f\n", nm / count * 1e6);
	printf("syscall_us %.3f\n", z / count * 1e6);
	printf("ratio_sysfs_to_i2cdev %.3f\n", s / d);
	return 0;
}

static int flash(const char *client, const char *node, long addr, int rounds)
{
	static unsigned char page[PAGE], back[PAGE];
	static const unsigned char read_req[6] = { 0, FLASH_REG, 0, 0, 0, 0 };
	double w_drv[MAX_ROUNDS], r_drv[MAX_ROUNDS];
	double w_dev[MAX_ROUNDS], r_dev[MAX_ROUNDS];
	unsigned char block[4 + CHUNK], reply[4], chunk[2 + CHUNK];
	char path[512];
	int ffd, dfd, r, k;

	for (k = 0; k < PAGE; k++)
		page[k] = (unsigned char)(k * 7 + k / 256);
	snprintf(path, sizeof(path), "%s/flash", client);
	ffd = open(path, O_RDWR);
	if (ffd < 0)
		die(path);
	dfd = open_i2cdev(node, addr);

	for (r = 0; r < rounds; r++) {
		double t0 = now();

		if (pwrite(ffd, page, PAGE, 0) != PAGE)
			die("flash write");
		w_drv[r] = now() - t0;

		t0 = now();
		for (k = 0; k < PAGE / CHUNK; k++) {
			block[0] = 1;
			block[1] = FLASH_REG;
			block[2] = CHUNK;
			block[3] = 0;
			memcpy(block + 4, page + k * CHUNK, CHUNK);
			xfer(dfd, block, sizeof(block), reply, sizeof(reply));
		}
		w_dev[r] = now() - t0;

		t0 = now();
		if (pread(ffd, back, PAGE, 0) != PAGE)
			die("flash read (is the stream of full chunks set?)");
		r_drv[r] = now() - t0;

		t0 = now();
		for (k = 0; k < PAGE / CHUNK; k++) {
			xfer(dfd, read_req, sizeof(read_req), chunk, sizeof(chunk));
			if (chunk[0] != CHUNK) {
				fprintf(stderr, "sysfs_vs_i2cdev: chunk of %u\n", chunk[0]);
				return 1;
			}
			memcpy(back + k * CHUNK, chunk + 2, CHUNK);
		}
		r_dev[r] = now() - t0;
	}
	close(ffd);
	close(dfd);
	printf("rounds %d\n", rounds);
	printf("driver_write_bytes_per_s %.0f\n", PAGE / median(w_drv, rounds));
	printf("driver_read_bytes_per_s %.0f\n", PAGE / median(r_drv, rounds));
	printf("i2cdev_write_bytes_per_s %.0f\n", PAGE / median(w_dev, rounds));
	printf("i2cdev_read_bytes_per_s %.0f\n", PAGE / median(r_dev, rounds));
	return 0;
}

int main(int argc, char **argv)
{
	int rounds;

	if (argc == 7 && !strcmp(argv[1], "regs")) {
		rounds = atoi(argv[6]);
		if (rounds < 1 || rounds > MAX_ROUNDS)
			rounds = 5;
		return regs(argv[2], argv[3], strtol(argv[4], NULL, 0),
			    atol(argv[5]), rounds);
	}
	if (argc == 6 && !strcmp(argv[1], "flash")) {
		rounds = atoi(argv[5]);
		if (rounds < 1 || rounds > MAX_ROUNDS)
			rounds = 5;
		return flash(argv[2], argv[3], strtol(argv[4], NULL, 0), rounds);
	}
	fprintf(stderr, "usage: %s regs CLIENT_DIR /dev/i2c-N ADDR COUNT ROUNDS\n"
		"       %s flash CLIENT_DIR /dev/i2c-N ADDR ROUNDS\n", argv[0], argv[0]);
	return 2;
}
