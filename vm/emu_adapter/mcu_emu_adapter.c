// SPDX-License-Identifier: GPL-2.0
/*
 * I2C adapters backed by the emulated STM32F030F4.
 *
 * Two adapters, "mcu-emu-0" and "mcu-emu-1", each host one emulated MCU of
 * the shared freestanding core (emu/mcu_emu.cpp). Every plain I2C message to
 * the MCU's address goes through mcu_emu_xfer(); one mutex serialises every
 * call into the core, from both adapters and from debugfs.
 *
 * Test control lives in debugfs, /sys/kernel/debug/mcu_emu/:
 *
 *   transcript   read: one line per transfer, both buses in one sequence;
 *                write anything: clear it
 *   dropped      read: records the transcript ring has lost
 *   reset        write anything: every MCU back to power-on, transcript empty
 *   busN/func    capability bits the adapter reports (hex or decimal); takes
 *                effect at the next probe; without I2C_FUNC_I2C every
 *                message fails with -EOPNOTSUPP
 *   busN/addr    the MCU's 7-bit address (default 0x40); other addresses NAK
 *   busN/regs    read: "reg value" per line; write "REG VALUE": set one
 *   busN/script  write "bytes HH HH ... [repeat]", "chunk COUNT [repeat]" or
 *                "clear": replies handed to the next receives
 *   busN/fail    write "send|recv NTH RESULT [sticky]" or "clear": make the
 *                NTH next transfer in that direction return RESULT; master_xfer
 *                returns RESULT as it is, so a short count of 1 on a
 *                one-message transfer looks like success to i2c_master_send
 *   busN/flash   the flash stream behind register 5 (read it, or write it
 *                to replace it); busN/flash_pos its read cursor
 *   busN/unknown frames the MCU did not recognise
 *   busN/delay_us  fixed delay charged to every transfer (a controller's
 *                  latency; the module parameter latency_us sets it at load)
 *   busN/bus_hz    bus clock; when non-zero every transfer also takes the time
 *                  its bytes need on the wire (0 = off)
 *
 * With declare=1 the module also declares each bus's MCU as an I2C client
 * of type "STM32F030F4" at the default address, with an i2c_board_info as
 * a board file does, instead of leaving that to new_device.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/i2c.h>
#include <linux/debugfs.h>
#include <linux/seq_file.h>
#include <linux/mutex.h>
#include <linux/delay.h>
#include <linux/version.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/uaccess.h>
#include <linux/string.h>
#include <linux/slab.h>

#include "mcu_emu.h"

/* Linux 4.9 has no DEFINE_SHOW_ATTRIBUTE (it came with 4.16). */
#ifndef DEFINE_SHOW_ATTRIBUTE
#define DEFINE_SHOW_ATTRIBUTE(name)					\
static int name ## _open(struct inode *inode, struct file *file)	\
{									\
	return single_open(file, name ## _show, inode->i_private);	\
}									\
static const struct file_operations name ## _fops = {			\
	.owner		= THIS_MODULE,					\
	.open		= name ## _open,				\
	.read		= seq_read,					\
	.llseek		= seq_lseek,					\
	.release	= single_release,				\
}
#endif

#define EMU_BUSES	2
#define EMU_DEFAULT_ADDR 0x40
#define EMU_DEFAULT_FUNC (I2C_FUNC_I2C | I2C_FUNC_SMBUS_BYTE_DATA)
#define EMU_CMD_MAX	512

/* what I2C_RDWR marks every message with since 4.16: nothing to do here */
#ifndef I2C_M_DMA_SAFE
#define I2C_M_DMA_SAFE	0
#endif

static unsigned int latency_us;
module_param(latency_us, uint, 0444);
MODULE_PARM_DESC(latency_us, "time every transfer takes before its bytes move, in microseconds");

struct emu_bus {
	unsigned int id;
	struct i2c_adapter adap;
	u32 func;
	u32 addr;
	u32 delay_us;
	u32 bus_hz;
	unsigned int flash_staged;
	unsigned char flash_stage[MCU_EMU_FLASH_SIZE];
};

/* Serialises every call into the emulator core. */
static DEFINE_MUTEX(emu_lock);
static struct emu_bus emu_buses[EMU_BUSES];
static struct dentry *emu_dir;
static char emu_line[512];	/* one formatted transcript line, under emu_lock */

/*
 * A transfer takes its wire time, to the microsecond: long ones sleep to
 * just short of the deadline and wait out the rest, so that timer slack
 * does not count as bus time.
 */
static void emu_charge(struct emu_bus *bus, unsigned int len)
{
	u64 ns = (u64)bus->delay_us * NSEC_PER_USEC;
	ktime_t end;

	if (bus->bus_hz)
		ns += mcu_emu_bus_ns(bus->bus_hz, len);
	if (!ns)
		return;
	end = ktime_add_ns(ktime_get(), ns);
	/* timer wake-ups in an emulated guest are late by up to milliseconds */
	if (ns > 30 * NSEC_PER_MSEC)
		msleep(div_u64(ns, NSEC_PER_MSEC) - 10);
	while (ktime_before(ktime_get(), end))
		cpu_relax();
}

static int emu_master_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs,
			   int num)
{
	struct emu_bus *bus = i2c_get_adapdata(adap);
	int i, r;

	for (i = 0; i < num; i++) {
		struct i2c_msg *m = &msgs[i];
		int dir = (m->flags & I2C_M_RD) ? MCU_EMU_RECV : MCU_EMU_SEND;

		/* an adapter without plain transfers moves no message */
		if (!(READ_ONCE(bus->func) & I2C_FUNC_I2C) ||
		    (m->flags & ~(I2C_M_RD | I2C_M_DMA_SAFE)))
			return -EOPNOTSUPP;
		if (m->addr != bus->addr)
			return -ENXIO;
		emu_charge(bus, m->len);
		mutex_lock(&emu_lock);
		r = mcu_emu_xfer(bus->id, dir, m->buf, m->len);
		mutex_unlock(&emu_lock);
		/* an injected error or short count goes back as it is */
		if (r != m->len)
			return r;
	}
	return num;
}

static u32 emu_functionality(struct i2c_adapter *adap)
{
	struct emu_bus *bus = i2c_get_adapdata(adap);

	return READ_ONCE(bus->func);
}

static const struct i2c_algorithm emu_algo = {
	.master_xfer	= emu_master_xfer,
	.functionality	= emu_functionality,
};

/* ---- debugfs ----------------------------------------------------------- */

/* Copy a written command into @buf as one NUL-terminated line. */
static int emu_get_cmd(char *buf, size_t cap, const char __user *ubuf,
		       size_t count)
{
	if (count >= cap)
		return -EINVAL;
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	buf[count] = '\0';
	strim(buf);
	return 0;
}

/*
 * The position is a record's sequence number, not its index in the ring:
 * records that fall out of a full ring while it is read move every index,
 * but not the numbers. A reader that falls behind the ring resumes at the
 * oldest record and sees the gap in the numbers.
 */
static const struct mcu_emu_record *transcript_at(loff_t *pos)
{
	unsigned int n = mcu_emu_log_count();
	loff_t first;

	if (!n)
		return NULL;
	first = mcu_emu_log_get(0)->seq;
	if (*pos < first)
		*pos = first;
	if (*pos - first >= n)
		return NULL;
	return mcu_emu_log_get(*pos - first);
}

static void *transcript_start(struct seq_file *s, loff_t *pos)
{
	mutex_lock(&emu_lock);
	return (void *)transcript_at(pos);
}

static void *transcript_next(struct seq_file *s, void *v, loff_t *pos)
{
	*pos = ((const struct mcu_emu_record *)v)->seq + 1;
	return (void *)transcript_at(pos);
}

static void transcript_stop(struct seq_file *s, void *v)
{
	mutex_unlock(&emu_lock);
}

static int transcript_show(struct seq_file *s, void *v)
{
	mcu_emu_log_format(v, emu_line, sizeof(emu_line));
	seq_puts(s, emu_line);
	return 0;
}

static const struct seq_operations transcript_sops = {
	.start	= transcript_start,
	.next	= transcript_next,
	.stop	= transcript_stop,
	.show	= transcript_show,
};

static int transcript_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &transcript_sops);
}

static ssize_t transcript_write(struct file *file, const char __user *ubuf,
				size_t count, loff_t *ppos)
{
	mutex_lock(&emu_lock);
	mcu_emu_log_clear();
	mutex_unlock(&emu_lock);
	return count;
}

static const struct file_operations transcript_fops = {
	.owner		= THIS_MODULE,
	.open		= transcript_open,
	.read		= seq_read,
	.llseek		= seq_lseek,
	.release	= seq_release,
	.write		= transcript_write,
};

static int dropped_show(struct seq_file *s, void *unused)
{
	mutex_lock(&emu_lock);
	seq_printf(s, "%u\n", mcu_emu_log_dropped());
	mutex_unlock(&emu_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(dropped);

static ssize_t reset_write(struct file *file, const char __user *ubuf,
			   size_t count, loff_t *ppos)
{
	int i;

	mutex_lock(&emu_lock);
	mcu_emu_reset_all();
	for (i = 0; i < EMU_BUSES; i++)
		emu_buses[i].flash_staged = 0;
	mutex_unlock(&emu_lock);
	return count;
}

static const struct file_operations reset_fops = {
	.owner	= THIS_MODULE,
	.open	= simple_open,
	.write	= reset_write,
	.llseek	= noop_llseek,
};

static int regs_show(struct seq_file *s, void *unused)
{
	struct emu_bus *bus = s->private;
	unsigned int reg;

	mutex_lock(&emu_lock);
	for (reg = 0; reg < MCU_EMU_REGS; reg++)
		seq_printf(s, "%u %u\n", reg, mcu_emu_get_reg(bus->id, reg));
	mutex_unlock(&emu_lock);
	return 0;
}

static int regs_open(struct inode *inode, struct file *file)
{
	return single_open(file, regs_show, inode->i_private);
}

static ssize_t regs_write(struct file *file, const char __user *ubuf,
			  size_t count, loff_t *ppos)
{
	struct emu_bus *bus = ((struct seq_file *)file->private_data)->private;
	char cmd[64], *p, *tok;
	unsigned int reg, val;
	int ret;

	ret = emu_get_cmd(cmd, sizeof(cmd), ubuf, count);
	if (ret)
		return ret;
	p = cmd;
	tok = strsep(&p, " \t");
	if (!p || kstrtouint(tok, 0, &reg) || reg >= MCU_EMU_REGS ||
	    kstrtouint(skip_spaces(p), 0, &val) || val > 0xffff)
		return -EINVAL;
	mutex_lock(&emu_lock);
	mcu_emu_set_reg(bus->id, reg, val);
	mutex_unlock(&emu_lock);
	return count;
}

static const struct file_operations regs_fops = {
	.owner		= THIS_MODULE,
	.open		= regs_open,
	.read		= seq_read,
	.llseek		= seq_lseek,
	.release	= single_release,
	.write		= regs_write,
};

/* "bytes HH HH ... [repeat]", "chunk COUNT [repeat]", "clear" */
static ssize_t script_write(struct file *file, const char __user *ubuf,
			    size_t count, loff_t *ppos)
{
	struct emu_bus *bus = file->private_data;
	unsigned char bytes[MCU_EMU_MAX_XFER];
	char cmd[EMU_CMD_MAX], *p, *tok, *what;
	unsigned int n = 0, chunk = 0;
	int repeat = 0, ret;

	ret = emu_get_cmd(cmd, sizeof(cmd), ubuf, count);
	if (ret)
		return ret;
	p = cmd;
	what = strsep(&p, " \t");
	if (!strcmp(what, "clear")) {
		if (p)
			return -EINVAL;
		mutex_lock(&emu_lock);
		mcu_emu_clear_script(bus->id);
		mutex_unlock(&emu_lock);
		return count;
	}
	if (strcmp(what, "bytes") && strcmp(what, "chunk"))
		return -EINVAL;
	while ((tok = strsep(&p, " \t"))) {
		if (!*tok)
			continue;
		if (!strcmp(tok, "repeat")) {
			repeat = 1;
		} else if (repeat) {
			return -EINVAL;
		} else if (what[0] == 'b') {
			if (n >= sizeof(bytes) || kstrtou8(tok, 16, &bytes[n]))
				return -EINVAL;
			n++;
		} else {
			if (n++ || kstrtouint(tok, 0, &chunk) || chunk > 255)
				return -EINVAL;
		}
	}
	if (!n)
		return -EINVAL;
	mutex_lock(&emu_lock);
	if (what[0] == 'b')
		ret = mcu_emu_script_reply(bus->id, bytes, n, repeat);
	else
		ret = mcu_emu_script_chunk(bus->id, chunk, repeat);
	mutex_unlock(&emu_lock);
	return ret ? -ENOSPC : count;
}

static const struct file_operations script_fops = {
	.owner	= THIS_MODULE,
	.open	= simple_open,
	.write	= script_write,
	.llseek	= noop_llseek,
};

/* "send|recv NTH RESULT [sticky]", "clear" */
static ssize_t fail_write(struct file *file, const char __user *ubuf,
			  size_t count, loff_t *ppos)
{
	struct emu_bus *bus = file->private_data;
	char cmd[64], *p, *tok[4];
	unsigned int nth, ntok = 0;
	int dir, result, sticky = 0, ret;

	ret = emu_get_cmd(cmd, sizeof(cmd), ubuf, count);
	if (ret)
		return ret;
	p = cmd;
	while (p && ntok < ARRAY_SIZE(tok)) {
		tok[ntok] = strsep(&p, " \t");
		if (*tok[ntok])
			ntok++;
	}
	if (p)
		return -EINVAL;
	if (ntok == 1 && !strcmp(tok[0], "clear")) {
		mutex_lock(&emu_lock);
		mcu_emu_clear_faults(bus->id);
		mutex_unlock(&emu_lock);
		return count;
	}
	if (ntok < 3)
		return -EINVAL;
	if (!strcmp(tok[0], "send"))
		dir = MCU_EMU_SEND;
	else if (!strcmp(tok[0], "recv"))
		dir = MCU_EMU_RECV;
	else
		return -EINVAL;
	if (kstrtouint(tok[1], 0, &nth) || kstrtoint(tok[2], 0, &result))
		return -EINVAL;
	if (ntok == 4) {
		if (strcmp(tok[3], "sticky"))
			return -EINVAL;
		sticky = 1;
	}
	mutex_lock(&emu_lock);
	mcu_emu_fail(bus->id, dir, nth, result, sticky);
	mutex_unlock(&emu_lock);
	return count;
}

static const struct file_operations fail_fops = {
	.owner	= THIS_MODULE,
	.open	= simple_open,
	.write	= fail_write,
	.llseek	= noop_llseek,
};

static ssize_t flash_read(struct file *file, char __user *ubuf, size_t count,
			  loff_t *ppos)
{
	struct emu_bus *bus = file->private_data;
	unsigned int len, off, n;
	unsigned char *chunk;
	ssize_t ret;

	count = min_t(size_t, count, MCU_EMU_FLASH_SIZE);
	chunk = kmalloc(count ? count : 1, GFP_KERNEL);
	if (!chunk)
		return -ENOMEM;
	mutex_lock(&emu_lock);
	len = mcu_emu_flash_len(bus->id);
	off = min_t(loff_t, *ppos, len);
	n = min_t(size_t, count, len - off);
	memcpy(chunk, mcu_emu_flash_data(bus->id) + off, n);
	mutex_unlock(&emu_lock);
	/* no user copy while the core is locked */
	ret = copy_to_user(ubuf, chunk, n) ? -EFAULT : n;
	kfree(chunk);
	if (ret > 0)
		*ppos += n;
	return ret;
}

/* Writing from offset 0 replaces the stream; later writes extend it. */
static ssize_t flash_write(struct file *file, const char __user *ubuf,
			   size_t count, loff_t *ppos)
{
	struct emu_bus *bus = file->private_data;
	unsigned char *chunk;
	size_t n;

	if (*ppos >= MCU_EMU_FLASH_SIZE)
		return -ENOSPC;
	n = min_t(size_t, count, MCU_EMU_FLASH_SIZE - *ppos);
	chunk = memdup_user(ubuf, n);
	if (IS_ERR(chunk))
		return PTR_ERR(chunk);
	mutex_lock(&emu_lock);
	if (*ppos == 0)
		bus->flash_staged = 0;
	memcpy(bus->flash_stage + *ppos, chunk, n);
	bus->flash_staged = max_t(unsigned int, bus->flash_staged, *ppos + n);
	mcu_emu_flash_load(bus->id, bus->flash_stage, bus->flash_staged);
	mutex_unlock(&emu_lock);
	kfree(chunk);
	*ppos += n;
	return n;
}

static const struct file_operations flash_fops = {
	.owner	= THIS_MODULE,
	.open	= simple_open,
	.read	= flash_read,
	.write	= flash_write,
	.llseek	= default_llseek,
};

static int flash_pos_show(struct seq_file *s, void *unused)
{
	struct emu_bus *bus = s->private;

	mutex_lock(&emu_lock);
	seq_printf(s, "%u\n", mcu_emu_flash_pos(bus->id));
	mutex_unlock(&emu_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(flash_pos);

static int unknown_show(struct seq_file *s, void *unused)
{
	struct emu_bus *bus = s->private;

	mutex_lock(&emu_lock);
	seq_printf(s, "%u\n", mcu_emu_unknown_frames(bus->id));
	mutex_unlock(&emu_lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(unknown);

static void emu_debugfs_init(void)
{
	char name[8];
	int i;

	emu_dir = debugfs_create_dir("mcu_emu", NULL);
	debugfs_create_file("transcript", 0644, emu_dir, NULL, &transcript_fops);
	debugfs_create_file("dropped", 0444, emu_dir, NULL, &dropped_fops);
	debugfs_create_file("reset", 0200, emu_dir, NULL, &reset_fops);
	for (i = 0; i < EMU_BUSES; i++) {
		struct emu_bus *bus = &emu_buses[i];
		struct dentry *d;

		snprintf(name, sizeof(name), "bus%d", i);
		d = debugfs_create_dir(name, emu_dir);
		debugfs_create_x32("func", 0644, d, &bus->func);
		debugfs_create_x32("addr", 0644, d, &bus->addr);
		debugfs_create_u32("delay_us", 0644, d, &bus->delay_us);
		debugfs_create_u32("bus_hz", 0644, d, &bus->bus_hz);
		debugfs_create_file("regs", 0644, d, bus, &regs_fops);
		debugfs_create_file("script", 0200, d, bus, &script_fops);
		debugfs_create_file("fail", 0200, d, bus, &fail_fops);
		debugfs_create_file("flash", 0644, d, bus, &flash_fops);
		debugfs_create_file("flash_pos", 0444, d, bus, &flash_pos_fops);
		debugfs_create_file("unknown", 0444, d, bus, &unknown_fops);
	}
}

/* ---- module ------------------------------------------------------------ */

static bool declare;
module_param(declare, bool, 0444);
MODULE_PARM_DESC(declare, "declare each bus's MCU as an STM32F030F4 client (i2c_board_info)");

static struct i2c_client *emu_clients[EMU_BUSES];

static struct i2c_client *emu_declare_client(struct i2c_adapter *adap)
{
	static const struct i2c_board_info info = {
		I2C_BOARD_INFO("STM32F030F4", EMU_DEFAULT_ADDR),
	};
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 5, 0)
	struct i2c_client *client = i2c_new_client_device(adap, &info);

	return IS_ERR(client) ? NULL : client;
#else
	return i2c_new_device(adap, &info);
#endif
}

static int __init emu_init(void)
{
	int i, ret;

	mutex_lock(&emu_lock);
	mcu_emu_reset_all();
	mutex_unlock(&emu_lock);

	for (i = 0; i < EMU_BUSES; i++) {
		struct emu_bus *bus = &emu_buses[i];

		bus->id = i;
		bus->func = EMU_DEFAULT_FUNC;
		bus->addr = EMU_DEFAULT_ADDR;
		bus->delay_us = latency_us;
		bus->adap.owner = THIS_MODULE;
		bus->adap.algo = &emu_algo;
		snprintf(bus->adap.name, sizeof(bus->adap.name), "mcu-emu-%d", i);
		i2c_set_adapdata(&bus->adap, bus);
		ret = i2c_add_adapter(&bus->adap);
		if (ret) {
			while (--i >= 0)
				i2c_del_adapter(&emu_buses[i].adap);
			return ret;
		}
	}
	emu_debugfs_init();
	for (i = 0; declare && i < EMU_BUSES; i++) {
		emu_clients[i] = emu_declare_client(&emu_buses[i].adap);
		if (!emu_clients[i])
			pr_err("i2c_mcu_emu: cannot declare the MCU on %s\n",
			       emu_buses[i].adap.name);
	}
	for (i = 0; i < EMU_BUSES; i++)
		pr_info("i2c_mcu_emu: %s is i2c-%d, MCU at 0x%02x\n",
			emu_buses[i].adap.name, emu_buses[i].adap.nr,
			emu_buses[i].addr);
	return 0;
}

static void __exit emu_exit(void)
{
	int i;

	debugfs_remove_recursive(emu_dir);
	for (i = EMU_BUSES - 1; i >= 0; i--) {
		if (emu_clients[i])
			i2c_unregister_device(emu_clients[i]);
		i2c_del_adapter(&emu_buses[i].adap);
	}
}

module_init(emu_init);
module_exit(emu_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("I2C adapters backed by an emulated STM32F030F4");
