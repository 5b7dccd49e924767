// SPDX-License-Identifier: GPL-2.0
/*
 * A one-shot user-space reader of the MCU's registers through i2c-dev, as
 * i2cget and i2ctransfer would do it: what the driver's files are measured
 * against.
 *
 *   mcu_i2c BUS get REG          write of the 6-byte read request, read of
 *                                the 4-byte reply; prints the value
 *   mcu_i2c BUS rdwr REG         the same two messages in one I2C_RDWR call
 *                                (a combined transfer, as i2ctransfer sends)
 *   mcu_i2c BUS show [rdwr]      the 21 register files' registers, in the
 *                                driver's order, one "name value" line each
 *
 * The MCU is at 0x40; the driver holds that address, so it is claimed with
 * I2C_SLAVE_FORCE.
 */
#include <fcntl.h>
#include <linux/i2c.h>
#include <linux/i2c-dev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define MCU_ADDR 0x40

/* The register files, from the driver's own table. */
static const struct {
	const char *name;
	unsigned char reg;
} regs[] = {
#define MCU_REG(file, number, mode) { #file, number },
#define MCU_BIN_REG(file, number, mode)
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
};

static int read_reg(int fd, unsigned char reg, int combined)
{
	unsigned char req[6] = { 0, reg, 0, 0, 0, 0 }, reply[4];

	if (combined) {
		struct i2c_msg msgs[2] = {
			{ .addr = MCU_ADDR, .flags = 0, .len = sizeof(req), .buf = req },
			{ .addr = MCU_ADDR, .flags = I2C_M_RD, .len = sizeof(reply), .buf = reply },
		};
		struct i2c_rdwr_ioctl_data data = { .msgs = msgs, .nmsgs = 2 };

		if (ioctl(fd, I2C_RDWR, &data) != 2) {
			perror("mcu_i2c: I2C_RDWR");
			return -1;
		}
	} else if (write(fd, req, sizeof(req)) != sizeof(req) ||
		   read(fd, reply, sizeof(reply)) != sizeof(reply)) {
		perror("mcu_i2c: transfer");
		return -1;
	}
	return reply[2] | reply[3] << 8;
}

int main(int argc, char **argv)
{
	char node[32];
	int fd, v, combined;
	size_t i;

	if (argc < 3 || (strcmp(argv[2], "show") && argc != 4)) {
		fprintf(stderr, "usage: mcu_i2c BUS get|rdwr REG | mcu_i2c BUS show [rdwr]\n");
		return 2;
	}
	snprintf(node, sizeof(node), "/dev/i2c-%s", argv[1]);
	fd = open(node, O_RDWR);
	if (fd < 0 || ioctl(fd, I2C_SLAVE_FORCE, MCU_ADDR) < 0) {
		perror(node);
		return 1;
	}
	if (!strcmp(argv[2], "show")) {
		combined = argc > 3 && !strcmp(argv[3], "rdwr");
		for (i = 0; i < sizeof(regs) / sizeof(regs[0]); i++) {
			v = read_reg(fd, regs[i].reg, combined);
			if (v < 0)
				return 1;
			printf("%-17s %d\n", regs[i].name, v);
		}
		return 0;
	}
	v = read_reg(fd, (unsigned char)atoi(argv[3]), !strcmp(argv[2], "rdwr"));
	if (v < 0)
		return 1;
	printf("%d\n", v);
	return 0;
}
