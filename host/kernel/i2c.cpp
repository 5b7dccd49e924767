// SPDX-License-Identifier: GPL-2.0-only
// Substitute kernel: the I2C core (adapters, clients, drivers, matching by
// exact name, probe and remove, manual bind and unbind, new_device and
// delete_device), adapters served by the emulated MCU, and module loading.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "linux/device.h"
#include "linux/errno.h"
#include "linux/i2c.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/printk.h"
#include "linux/types.h"
#include "linux/version.h"

#include "hostk.hpp"
#include "internal.hpp"
#include "mcu_emu.h"

// Emulates the I2C core on top of the MCU emulator. Adapters and clients live in lists whose
// elements never move, while drivers are kept as pointers to the callers' own structures. Writing
// new_device makes a client, which is matched by name and probed; registering a driver works from
// the other side and probes the clients still unbound. Transfers take the adapter's bus lock, pass
// a test gate and then enter the emulator under a separate lock. core_mutex is held while the
// lists change and through probe and remove.
extern "C" int init_module(void);
extern "C" void cleanup_module(void);

namespace hk {

namespace {

// Must stay at one address: adap.algo points at algo, clients point at adap, and the new_device
// and delete_device callbacks hold the Bus pointer. A std::list gives that.
struct Bus {
	struct i2c_adapter adap;
	struct i2c_algorithm algo;
	unsigned emu;
	uint32_t func;
	std::mutex bus_lock;      // the adapter's bus lock
	// Test gate: the next transfer waits for release().
	std::mutex gate_mutex;
	// Signalled in both directions: gate() announces held, release() announces that hold is gone.
	// Each waiter therefore checks its own condition.
	std::condition_variable gate_cv;
	bool hold = false, held = false;
};

// A null driver means unbound; probe() and release() change it together with client.dev.driver.
struct Client {
	struct i2c_client client;
	struct i2c_driver *driver = nullptr;
};

// Recursive, so a thread that is inside a probe or remove can call back into the core without
// blocking on itself.
std::recursive_mutex core_mutex; // device_lock() for every device at once
std::list<Bus> buses;
std::list<Client> clients;
// In registration order, which is also the order in which attach_any() tries them. The structures
// belong to the callers.
std::vector<struct i2c_driver *> drivers;
// bus_lock covers a single adapter only, so transfers on two buses could otherwise enter the
// emulator together.
std::mutex emu_mutex;            // one lock around the MCU emulators
bool loaded;

// Works back from the member's offset, so it is valid only for an adapter embedded in a Bus.
Bus *bus_of(struct i2c_adapter *adap)
{
	return container_of(adap, Bus, adap);
}

// Parks the calling transfer while hold is set. The wait gives up gate_mutex, which lets
// wait_held() and release() take it meanwhile.
void gate(Bus &bus)
{
	std::unique_lock<std::mutex> g(bus.gate_mutex);
	if (!bus.hold)
		return;
	bus.held = true;
	bus.gate_cv.notify_all();
	bus.gate_cv.wait(g, [&] { return !bus.hold; });
	bus.held = false;
}

// Sends the messages one at a time and returns num when each moved its full length. With messages
// of 2 and 8 bytes, results 2 and 8 give 2, while a result of 5 for the second ends the transfer
// with 5.
int emu_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	Bus *bus = bus_of(adap);

	for (int i = 0; i < num; i++) {
		// Waits before emu_mutex is taken, so a held bus does not stall the others.
		gate(*bus);
		int dir = (msgs[i].flags & I2C_M_RD) ? MCU_EMU_RECV : MCU_EMU_SEND;
		int ret;
		{
			std::lock_guard<std::mutex> g(emu_mutex);
			ret = mcu_emu_xfer(bus->emu, dir, msgs[i].buf, msgs[i].len);
		}
		// An injected error or short count is what the adapter reports.
		if (ret != msgs[i].len)
			return ret;
	}
	return num;
}

u32 emu_functionality(struct i2c_adapter *adap)
{
	return bus_of(adap)->func;
}

// Bus 0 and address 0x2a give "0-002a", the name that bind and unbind expect.
std::string dev_name(const struct i2c_client &c)
{
	char name[32];
	snprintf(name, sizeof(name), "%d-%04x", c.adapter->nr, c.addr);
	return name;
}

std::string dev_path(const struct i2c_client &c)
{
	return "/sys/bus/i2c/devices/" + dev_name(c);
}

// The table ends at an entry with an empty name. A driver without a table matches nothing.
const struct i2c_device_id *match_id(const struct i2c_driver *drv,
				     const struct i2c_client &c)
{
	for (const struct i2c_device_id *id = drv->id_table; id && id->name[0]; id++)
		if (strcmp(c.name, id->name) == 0)
			return id;
	return nullptr;
}

std::string drv_path(const struct i2c_driver *drv)
{
	return std::string("/sys/bus/i2c/drivers/") + drv->driver.name;
}

// A device's directory with its "name" file.
void device_dir(struct kobject *kobj, const std::string &path, const char *name)
{
	sysfs_mkdir(path);
	// Lets sysfs_create_group() find the directory from the kobject, so this has to come before
	// any probe that adds attributes.
	sysfs_bind_kobject(kobj, path);
	// The callback keeps the pointer, not the text: name must last as long as the file does.
	sysfs_host_file(path + "/name", 0444,
			[name](char *page) -> ssize_t {
				return sprintf(page, "%s\n", name);
			},
			nullptr);
}

// really_probe(): 0 bound, else the probe's error.
int probe(Client &c, struct i2c_driver *drv)
{
	const struct i2c_device_id *id = match_id(drv, c.client);
	int ret;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	(void)id;
	ret = drv->probe(&c.client);
#else
	ret = drv->probe(&c.client, id);
#endif
	// -ENODEV and -ENXIO mean that the device is not there and stay out of the log. After any
	// error the client is still unbound, so another driver or a later bind can try.
	if (ret) {
		if (ret != -ENODEV && ret != -ENXIO)
			printk("%s %s: probe with driver %s failed with error %d\n",
			       drv->driver.name, dev_name(c.client).c_str(),
			       drv->driver.name, ret);
		return ret;
	}
	c.driver = drv;
	c.client.dev.driver = &drv->driver;
	// Has no handlers: the entry shows up in listings but cannot be opened for reading or writing.
	sysfs_host_file(drv_path(drv) + "/" + dev_name(c.client), 0777, nullptr,
			nullptr);
	return 0;
}

void release(Client &c)
{
	struct i2c_driver *drv = c.driver;

	if (!drv)
		return;
	sysfs_rmdir(drv_path(drv) + "/" + dev_name(c.client));
	// The binding is cleared only afterwards, so the callback still sees dev.driver set.
	drv->remove(&c.client);
	c.driver = nullptr;
	c.client.dev.driver = nullptr;
}

// A failed probe leaves c.driver null, so the next matching driver gets its turn; after a success
// the rest are skipped.
void attach_any(Client &c)
{
	for (struct i2c_driver *drv : drivers)
		if (!c.driver && match_id(drv, c.client))
			probe(c, drv);
}

Client *find_client(const std::string &name)
{
	for (Client &c : clients)
		if (dev_name(c.client) == name)
			return &c;
	return nullptr;
}

std::string trim(const char *buf, size_t count)
{
	std::string s(buf, count);
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	return s;
}

// new_device: "NAME ADDR", as the kernel's new_device_store() parses it.
ssize_t new_device(Bus &bus, const char *buf, size_t count)
{
	char name[I2C_NAME_SIZE];
	unsigned short addr;
	char end;
	// n is 2 when the text ends after the address and 3 when a character follows, which may only
	// be a newline. %hi takes "0x2a" and "42" alike. The NUL that copy_in() appends ends the scan.
	int n = sscanf(buf, "%19s %hi%c", name, &addr, &end);

	if (n < 2 || (n == 3 && end != '\n'))
		return -EINVAL;
	if (addr == 0 || addr > 0x7f)
		return -EINVAL;
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	// An address is taken per adapter; the same one on another bus is no conflict.
	for (Client &c : clients)
		if (c.client.adapter == &bus.adap && c.client.addr == addr)
			return -EBUSY;
	clients.emplace_back();
	Client &c = clients.back();
	memset(&c.client, 0, sizeof(c.client));
	strcpy(c.client.name, name);
	c.client.addr = addr;
	c.client.adapter = &bus.adap;
	c.client.dev.parent = &bus.adap.dev;
	std::string path = dev_path(c.client);
	device_dir(&c.client.dev.kobj, path, c.client.name);
	printk("i2c i2c-%d: new_device: Instantiated device %s at 0x%02x\n",
	       bus.adap.nr, name, addr);
	// The write succeeds even if no driver takes the device, which then stays listed as unbound.
	attach_any(c);
	return count;
}

// The driver lets go first, while the directory and kobject still exist. The element is erased
// last because the "name" file reads from it.
void destroy_client(std::list<Client>::iterator it)
{
	release(*it);
	sysfs_rmdir(dev_path(it->client));
	sysfs_unbind_kobject(&it->client.dev.kobj);
	clients.erase(it);
}

ssize_t delete_device(Bus &bus, const char *buf, size_t count)
{
	unsigned short addr;
	char end;
	int n = sscanf(buf, "%hi%c", &addr, &end);

	if (n < 1 || (n == 2 && end != '\n'))
		return -EINVAL;
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	for (auto it = clients.begin(); it != clients.end(); ++it) {
		if (it->client.adapter == &bus.adap && it->client.addr == addr) {
			printk("i2c i2c-%d: delete_device: Deleting device %s at 0x%02x\n",
			       bus.adap.nr, it->client.name, addr);
			// Erases the element behind the iterator, so the loop must not go on.
			destroy_client(it);
			return count;
		}
	}
	printk("i2c i2c-%d: delete_device: Can't find device in list\n",
	       bus.adap.nr);
	return -ENOENT;
}

ssize_t bind_store(struct i2c_driver *drv, const char *buf, size_t count)
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	Client *c = find_client(trim(buf, count));

	if (!c || c->driver || !match_id(drv, c->client))
		return -ENODEV;
	int ret = probe(*c, drv);
	// Only this code is translated; other probe errors reach the writer unchanged.
	if (ret == -ENXIO)
		return -ENODEV;
	return ret ? ret : static_cast<ssize_t>(count);
}

ssize_t unbind_store(struct i2c_driver *drv, const char *buf, size_t count)
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	Client *c = find_client(trim(buf, count));

	if (!c || c->driver != drv)
		return -ENODEV;
	release(*c);
	return count;
}

}  // namespace

// Drops everything without calling remove(), which is why boot() unloads the driver beforehand.
void i2c_reset()
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	clients.clear();
	buses.clear();
	drivers.clear();
}

int add_bus(uint32_t functionality)
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	// Buses are never removed singly, so the count is the next free number. It also selects the
	// emulated MCU.
	int nr = static_cast<int>(buses.size());

	buses.emplace_back();
	Bus &bus = buses.back();
	memset(&bus.adap, 0, sizeof(bus.adap));
	// An adapter without plain I2C is an SMBus-only controller: it has no
	// master_xfer at all.
	bus.algo.master_xfer = (functionality & I2C_FUNC_I2C) ? emu_xfer : nullptr;
	bus.algo.functionality = emu_functionality;
	bus.adap.algo = &bus.algo;
	bus.adap.nr = nr;
	snprintf(bus.adap.name, sizeof(bus.adap.name), "mcu-emu-%d", nr);
	bus.emu = nr;
	bus.func = functionality;
	std::string path = "/sys/bus/i2c/devices/i2c-" + std::to_string(nr);
	device_dir(&bus.adap.dev.kobj, path, bus.adap.name);
	Bus *bp = &bus;
	sysfs_host_file(path + "/new_device", 0200, nullptr,
			[bp](const char *buf, size_t count) {
				return new_device(*bp, buf, count);
			});
	sysfs_host_file(path + "/delete_device", 0200, nullptr,
			[bp](const char *buf, size_t count) {
				return delete_device(*bp, buf, count);
			});
	return nr;
}

// Without I2C_FUNC_I2C the adapter loses master_xfer and i2c_transfer() returns -EOPNOTSUPP. An
// unknown number is ignored here, whereas bus_nr() aborts.
void set_functionality(int nr, uint32_t functionality)
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);
	for (Bus &b : buses)
		if (b.adap.nr == nr)
		{
			b.func = functionality;
			b.algo.master_xfer = (functionality & I2C_FUNC_I2C) ? emu_xfer : nullptr;
		}
}

namespace {
Bus &bus_nr(int nr)
{
	for (Bus &b : buses)
		if (b.adap.nr == nr)
			return b;
	abort();
}
}  // namespace

// Arm the gate before starting the transfer, then call wait_held(), and release() at the end.
void hold_next(int nr)
{
	Bus &b = bus_nr(nr);
	std::lock_guard<std::mutex> g(b.gate_mutex);
	b.hold = true;
}

bool wait_held(int nr)
{
	Bus &b = bus_nr(nr);
	std::unique_lock<std::mutex> g(b.gate_mutex);
	return b.gate_cv.wait_for(g, std::chrono::seconds(10),
				  [&] { return b.held; });
}

void release(int nr)
{
	Bus &b = bus_nr(nr);
	std::lock_guard<std::mutex> g(b.gate_mutex);
	b.hold = false;
	b.gate_cv.notify_all();
}

int insmod()
{
	if (loaded)
		return -EEXIST;
	int ret = init_module();
	// A failed init leaves the module unloaded, so insmod() can be tried again and rmmod()
	// refuses.
	loaded = ret == 0;
	return ret;
}

int rmmod()
{
	if (!loaded)
		return -ENOENT;
	cleanup_module();
	loaded = false;
	return 0;
}

namespace {
struct i2c_driver other_driver;
std::string other_name;
}  // namespace

int register_other_driver(const std::string &name)
{
	// driver.name points into this string, so the copy has to outlive the caller's argument.
	other_name = name;
	other_driver = {};
	other_driver.driver.name = other_name.c_str();
	return i2c_register_driver(nullptr, &other_driver);
}

void unregister_other_driver()
{
	i2c_del_driver(&other_driver);
}

void boot()
{
	// Comes first because the driver's cleanup still needs its clients, buses and sysfs files.
	if (loaded)
		rmmod();
	i2c_reset();
	sysfs_reset();
	log_reset();
	tasks_reset();
	{
		std::lock_guard<std::mutex> g(emu_mutex);
		mcu_emu_reset_all();
	}
}

}  // namespace hk

using namespace hk;

extern "C" int i2c_register_driver(struct module *owner,
				   struct i2c_driver *driver)
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);

	for (struct i2c_driver *d : drivers)
		if (strcmp(d->driver.name, driver->driver.name) == 0)
			return -EBUSY;
	driver->driver.owner = owner;
	driver->driver.bus = "i2c";
	drivers.push_back(driver);
	std::string path = drv_path(driver);
	sysfs_mkdir(path);
	sysfs_host_file(path + "/bind", 0200, nullptr,
			[driver](const char *buf, size_t count) {
				return bind_store(driver, buf, count);
			});
	sysfs_host_file(path + "/unbind", 0200, nullptr,
			[driver](const char *buf, size_t count) {
				return unbind_store(driver, buf, count);
			});
	// Probe errors do not fail the registration; the driver stays listed for devices added later.
	for (Client &c : clients)
		if (!c.driver && match_id(driver, c.client))
			probe(c, driver);
	return 0;
}

extern "C" void i2c_del_driver(struct i2c_driver *driver)
{
	std::lock_guard<std::recursive_mutex> g(core_mutex);

	for (Client &c : clients)
		if (c.driver == driver)
			release(c);
	sysfs_rmdir(drv_path(driver));
	drivers.erase(std::remove(drivers.begin(), drivers.end(), driver),
		      drivers.end());
	driver->driver.owner = nullptr;
	driver->driver.bus = nullptr;
}

extern "C" int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs,
			    int num)
{
	if (!adap->algo->master_xfer)
		return -EOPNOTSUPP;
	// Held for the whole message list, so no other transfer on this adapter gets in between its
	// messages.
	std::lock_guard<std::mutex> g(bus_of(adap)->bus_lock);
	return adap->algo->master_xfer(adap, msgs, num);
}

namespace {
// As i2c_transfer_buffer_flags(): count when the one message went through,
// else whatever the adapter said.
int transfer_buffer(const struct i2c_client *client, char *buf, int count,
		    u16 flags)
{
	struct i2c_msg msg = {client->addr,
			      static_cast<u16>((client->flags & I2C_M_TEN) | flags),
			      static_cast<u16>(count),
			      reinterpret_cast<u8 *>(buf)};
	int ret = i2c_transfer(client->adapter, &msg, 1);

	// One completed message becomes the byte count: for 8 bytes, 1 turns into 8.
	return ret == 1 ? count : ret;
}
}  // namespace

extern "C" int i2c_master_send(const struct i2c_client *client,
			       const char *buf, int count)
{
	return transfer_buffer(client, const_cast<char *>(buf), count, 0);
}

extern "C" int i2c_master_recv(const struct i2c_client *client, char *buf,
			       int count)
{
	return transfer_buffer(client, buf, count, I2C_M_RD);
}
