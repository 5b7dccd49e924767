/* SPDX-License-Identifier: GPL-2.0-only */
/* Substitute kernel: <linux/i2c.h>. */
#ifndef HOST_LINUX_I2C_H
#define HOST_LINUX_I2C_H

#include "types.h"
#include "version.h"
#include "kernel.h"
#include "device.h"

/* Declares the I2C types and calls through which a driver reaches a bus. A client names its
   adapter, and the adapter's algorithm supplies the callbacks that move messages and report which
   kinds of transfer it supports. Driver callbacks change signature with the configured kernel
   version, so units that share a struct i2c_driver must agree on that version. */
#define I2C_NAME_SIZE	20

#define I2C_M_RD	0x0001
#define I2C_M_TEN	0x0010

#define I2C_FUNC_I2C			0x00000001
#define I2C_FUNC_SMBUS_READ_BYTE_DATA	0x00080000
#define I2C_FUNC_SMBUS_WRITE_BYTE_DATA	0x00100000
#define I2C_FUNC_SMBUS_READ_WORD_DATA	0x00200000
#define I2C_FUNC_SMBUS_WRITE_WORD_DATA	0x00400000
#define I2C_FUNC_SMBUS_BYTE_DATA	(I2C_FUNC_SMBUS_READ_BYTE_DATA | \
					 I2C_FUNC_SMBUS_WRITE_BYTE_DATA)

struct i2c_adapter;

struct i2c_msg {
	u16 addr;
	u16 flags;
	/* 16 bits wide, so one message carries at most 65535 bytes, although the send and receive
	   helpers take an int count. */
	u16 len;
	u8 *buf;
};

struct i2c_algorithm {
	int (*master_xfer)(struct i2c_adapter *adap, struct i2c_msg *msgs,
			   int num);
	u32 (*functionality)(struct i2c_adapter *adap);
};

struct i2c_adapter {
	const struct i2c_algorithm *algo;
	void *algo_data;
	int nr;
	char name[48];
	struct device dev;
};

struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
};

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	kernel_ulong_t driver_data;
};

struct i2c_driver {
#ifdef __cplusplus
	/* Same type and position as the C member, so both languages see one struct layout. */
	unsigned int class_;	/* "class" to C++ */
#else
	unsigned int class;
#endif
	/* probe lost its id argument in 6.3; remove returns void since 6.1. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	int (*probe)(struct i2c_client *client);
#else
	int (*probe)(struct i2c_client *client,
		     const struct i2c_device_id *id);
#endif
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 1, 0)
	void (*remove)(struct i2c_client *client);
#else
	int (*remove)(struct i2c_client *client);
#endif
	void (*shutdown)(struct i2c_client *client);
	struct device_driver driver;
	const struct i2c_device_id *id_table;
	int (*detect)(struct i2c_client *client, void *info);
	const unsigned short *address_list;
};

/* Only for the dev inside an i2c_client; i2c_adapter embeds a struct device too, and passing that
   one would give a bogus pointer. */
#define to_i2c_client(d) container_of(d, struct i2c_client, dev)

#ifdef __cplusplus
extern "C" {
#endif

int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int i2c_master_send(const struct i2c_client *client, const char *buf,
		    int count);
int i2c_master_recv(const struct i2c_client *client, char *buf, int count);

#ifdef __cplusplus
}
#endif

/* The adapter's algo and its functionality callback must be set first, as both are used unchecked. */
static inline u32 i2c_get_functionality(struct i2c_adapter *adap)
{
	return adap->algo->functionality(adap);
}

/* Every requested bit must be present: asking for BYTE_DATA (0x00180000) from an adapter with only
   READ_BYTE_DATA (0x00080000) leaves 0x00080000 after the mask, so the result is 0. */
static inline int i2c_check_functionality(struct i2c_adapter *adap, u32 func)
{
	return (func & i2c_get_functionality(adap)) == func;
}

#endif
