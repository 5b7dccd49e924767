// SPDX-License-Identifier: GPL-2.0
/*
 * The operations whose instructions the MIPS trace counts, each one system
 * call between two getppid() markers, so that the host finds them in the
 * execution trace of the whole machine (bench/mips_trace.py).
 *
 *   trace_probe CLIENT_DIR /dev/i2c-N ADDR REPEAT
 *
 * Everything is opened first. Then it prints "@@trace on" and waits for a
 * line on standard input (the host has switched the trace on), and makes
 * REPEAT rounds of, in this order:
 *   show         pread of temp_ir
 *   store        pwrite of "1" to led0
 *   flash_write  pwrite of one 128-byte chunk to flash
 *   flash_read   pread of one 128-byte chunk from flash
 *   page_write   pwrite of 4096 bytes (32 chunks) to flash
 *   page_read    pread of 4096 bytes from flash
 *   i2cdev       the same word exchange as show from user space: write of
 *                the 6-byte request, read of the 4-byte reply (two calls)
 *   name         pread of the client's "name" (sysfs without the driver)
 * each preceded by getppid(), with one getppid() after the last. Then it
 * prints "@@trace off" and waits for another line.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int open_or_die(const char *dir, const char *name, int flags)
{
	char path[512];
	int fd;

	snprintf(path, sizeof(path), "%s/%s", dir, name);
	fd = open(path, flags);
	if (fd < 0) {
		perror(path);
		exit(1);
	}
	return fd;
}

static void wait_line(const char *what)
{
	char line[64];

	printf("@@trace %s\n", what);
	fflush(stdout);
	if (!fgets(line, sizeof(line), stdin))
		exit(1);
}

int main(int argc, char **argv)
{
	static const unsigned char req[6] = { 0, 7, 0, 0, 0, 0 };
	static char chunk[128], page[4096], text[64];
	unsigned char reply[4];
	int show, store, flash, name, dev, i, n;

	if (argc != 5) {
		fprintf(stderr, "usage: %s CLIENT_DIR /dev/i2c-N ADDR REPEAT\n", argv[0]);
		return 2;
	}
	n = atoi(argv[4]);
	show = open_or_die(argv[1], "temp_ir", O_RDONLY);
	store = open_or_die(argv[1], "led0", O_WRONLY);
	flash = open_or_die(argv[1], "flash", O_RDWR);
	name = open_or_die(argv[1], "name", O_RDONLY);
	dev = open(argv[2], O_RDWR);
	if (dev < 0 || ioctl(dev, I2C_SLAVE_FORCE, strtol(argv[3], NULL, 0)) < 0) {
		perror(argv[2]);
		return 1;
	}
	memset(chunk, 0x5a, sizeof(chunk));
	memset(page, 0xa5, sizeof(page));
	/* one untraced round: every page these calls touch is mapped */
	for (i = 0; i <= n; i++) {
		if (i == 1)
			wait_line("on");
		getppid();
		if (pread(show, text, sizeof(text), 0) <= 0)
			perror("show");
		getppid();
		if (pwrite(store, "1", 1, 0) != 1)
			perror("store");
		getppid();
		if (pwrite(flash, chunk, sizeof(chunk), 0) != sizeof(chunk))
			perror("flash write");
		getppid();
		if (pread(flash, chunk, sizeof(chunk), 0) != sizeof(chunk))
			perror("flash read");
		getppid();
		if (pwrite(flash, page, sizeof(page), 0) != sizeof(page))
			perror("page write");
		getppid();
		if (pread(flash, page, sizeof(page), 0) != sizeof(page))
			perror("page read");
		getppid();
		if (write(dev, req, sizeof(req)) != sizeof(req) ||
		    read(dev, reply, sizeof(reply)) != sizeof(reply))
			perror("i2c-dev");
		getppid();
		if (pread(name, text, sizeof(text), 0) <= 0)
			perror("name");
	}
	getppid();
	wait_line("off");
	return 0;
}
