// SPDX-License-Identifier: GPL-2.0-only
// Substitute kernel: sysfs with the kernfs contract, and the system calls
// that reach it.
//
//  - A text file's read calls show() with a zeroed page at position 0 and
//    serves later reads from that page (seq_file); a write hands store() the
//    bytes plus a NUL, refusing more than a page (E2BIG).
//  - A binary file's read and write call the handler once per system call
//    with a non-zero count, count cut to a page; a read's buffer is exactly
//    count bytes long, a write's holds count bytes plus a NUL (as the
//    kernel's); size 0 means no limit at any position.
//  - Opening for writing a file without a store/write handler or without a
//    write bit fails with EACCES, even for root; others need the mode bits.
//  - A negative handler result -N is errno N.
//  - Removing files waits for the handlers still running on them; open
//    files then fail with ENODEV.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "linux/device.h"
#include "linux/errno.h"
#include "linux/kernel.h"
#include "linux/sysfs.h"

#include "hostk.hpp"
#include "internal.hpp"

namespace hk {

// Keeps a tree of nodes keyed by full path and a table of open files that point to them. The
// kernel side adds and removes nodes; the system-call side looks up a descriptor and passes each
// read or write to the handler for the node's kind. vfs_mutex guards the tables but is free while
// a handler runs, and a count on each node lets removal wait for such handlers. An open file has
// its own lock, taken before vfs_mutex. Errors travel as negative errno values and become -1 plus
// errno at the system-call edge.
static std::atomic<size_t> g_page_size{4096};

void set_page_size(size_t bytes)
{
	g_page_size = bytes;
}

size_t page_size()
{
	return g_page_size;
}

namespace {

// Selects the handlers: Text uses the device_attribute around attr, Bin uses battr, and Host uses
// the callbacks stored in the node.
enum class Kind { Dir, Text, Bin, Host };

// Shared between the tree and open files, so it outlives its removal for as long as a descriptor
// refers to it. active and removed change under vfs_mutex.
struct Node {
	Kind kind;
	std::string path;
	unsigned mode;
	struct kobject *kobj = nullptr;
	struct attribute *attr = nullptr;          // Text
	const struct bin_attribute *battr = nullptr; // Bin
	ShowFn show;                              // Host
	StoreFn store;
	int active = 0;
	bool removed = false;
	std::vector<std::string> children;        // Dir, in creation order
};

struct OpenFile {
	std::shared_ptr<Node> node;
	int flags;
	off_t pos = 0;
	std::string page;        // text files: what show() produced
	// Tells an empty page that show() produced from one that was never filled.
	bool page_valid = false;
	std::mutex mutex;        // kernfs serialises calls on one open file
};

std::mutex vfs_mutex;
std::condition_variable drain_cv;
std::map<std::string, std::shared_ptr<Node>> nodes;
std::map<int, std::shared_ptr<OpenFile>> files;
std::map<struct kobject *, std::string> kobj_paths;
// Counts up and is not reset, so a closed descriptor number is not handed out again and later use
// of it gives EBADF.
int next_fd = 3;
// A positive errno waiting for the next suitable group; 0 means none.
int group_failure;
std::atomic<unsigned> calls;

// "/sys/bus" gives "/sys", and "/sys" gives an empty path, for which there is no node.
std::string parent_of(const std::string &path)
{
	return path.substr(0, path.rfind('/'));
}

std::string base_of(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

// Caller holds vfs_mutex.
int add_node(std::shared_ptr<Node> node)
{
	if (nodes.count(node->path))
		return -EEXIST;
	auto parent = nodes.find(parent_of(node->path));
	// A missing parent is no error: the node can be reached by its path but appears in no listing.
	if (parent != nodes.end())
		parent->second->children.push_back(base_of(node->path));
	nodes[node->path] = node;
	return 0;
}

// Caller holds vfs_mutex via lock; waits for handlers still running.
void remove_node(std::unique_lock<std::mutex> &lock, const std::string &path)
{
	auto it = nodes.find(path);
	if (it == nodes.end())
		return;
	std::shared_ptr<Node> node = it->second;
	// Set before the wait, so that no new handler can start and active can only fall. A handler
	// must not remove its own node, as it would wait for itself.
	node->removed = true;
	drain_cv.wait(lock, [&] { return node->active == 0; });
	// Looks the path up again instead of using the iterator, because the wait gave up the lock and
	// the map may have changed.
	nodes.erase(path);
	auto parent = nodes.find(parent_of(path));
	if (parent != nodes.end()) {
		auto &c = parent->second->children;
		c.erase(std::remove(c.begin(), c.end(), base_of(path)), c.end());
	}
}

std::shared_ptr<Node> dir_node(const std::string &path)
{
	auto n = std::make_shared<Node>();
	n->kind = Kind::Dir;
	n->path = path;
	n->mode = 0755;
	return n;
}

int set_errno(long ret)
{
	errno = static_cast<int>(-ret);
	return -1;
}

// One handler call with the node pinned (kernfs' active reference), so that
// removal waits for it; -ENODEV once the node has been removed.
template <typename Fn>
long active_call(Node &node, Fn fn)
{
	{
		std::lock_guard<std::mutex> g(vfs_mutex);
		if (node.removed)
			return -ENODEV;
		node.active++;
	}
	// Host files are served by this program itself and do not count as calls into the driver.
	if (node.kind != Kind::Host)
		calls++;
	// Runs without vfs_mutex, so a handler can create or remove other nodes, as new_device and
	// delete_device do.
	long ret = fn();
	std::lock_guard<std::mutex> g(vfs_mutex);
	if (--node.active == 0)
		drain_cv.notify_all();
	return ret;
}

// The kernel's copy of written bytes: len of them and a NUL.
std::unique_ptr<char[]> copy_in(const char *ubuf, size_t len)
{
	// The added NUL is not part of the count; it lets text handlers parse the bytes as a string.
	std::unique_ptr<char[]> buf(new char[len + 1]);
	memcpy(buf.get(), ubuf, len);
	buf[len] = '\0';
	return buf;
}

std::shared_ptr<OpenFile> file_of(int fd)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	auto it = files.find(fd);
	return it == files.end() ? nullptr : it->second;
}

struct device *dev_of(Node &node)
{
	return kobj_to_dev(node.kobj);
}

long call_show(Node &node, char *page)
{
	if (node.kind == Kind::Host)
		return node.show(page);
	// The node stores only the inner attribute; the handler pointers sit in the device_attribute
	// around it.
	auto *dattr = container_of(node.attr, struct device_attribute, attr);
	return dattr->show(dev_of(node), dattr, page);
}

long call_store(Node &node, const char *buf, size_t count)
{
	if (node.kind == Kind::Host)
		return node.store(buf, count);
	auto *dattr = container_of(node.attr, struct device_attribute, attr);
	return dattr->store(dev_of(node), dattr, buf, count);
}

bool has_read(const Node &node)
{
	switch (node.kind) {
	case Kind::Text:
		return container_of(node.attr, struct device_attribute, attr)->show;
	case Kind::Bin:
		return node.battr->read;
	case Kind::Host:
		return static_cast<bool>(node.show);
	default:
		return false;
	}
}

bool has_write(const Node &node)
{
	switch (node.kind) {
	case Kind::Text:
		return container_of(node.attr, struct device_attribute, attr)->store;
	case Kind::Bin:
		return node.battr->write;
	case Kind::Host:
		return static_cast<bool>(node.store);
	default:
		return false;
	}
}

// The VFS permission check (root passes it) and kernfs' own open checks.
int may_open(const Node &node, bool rd, bool wr)
{
	Task *t = current();
	unsigned bits = node.mode & 07;

	// Picks one permission class, with files treated as owned by user and group 0. With mode 0640,
	// a task with uid 1000 and gid 0 gets bits 4: it may read but not write.
	if (t->uid == 0)
		bits = 07;
	else if (t->gid == 0)
		bits = (node.mode >> 3) & 07;
	if ((rd && !(bits & 04)) || (wr && !(bits & 02)))
		return -EACCES;
	// Applies to root as well: a 0200 file cannot be opened for reading by anyone.
	if (rd && (!(node.mode & 0444) || !has_read(node)))
		return -EACCES;
	if (wr && (!(node.mode & 0222) || !has_write(node)))
		return -EACCES;
	return 0;
}

long text_read(OpenFile &f, char *buf, size_t count, off_t pos)
{
	// Position 0 runs show() afresh, while later positions use the saved page. A reader taking
	// small pieces thus sees one consistent snapshot, and seeking back to 0 refreshes it.
	if (pos == 0 || !f.page_valid) {
		std::vector<char> page(page_size(), 0);
		long ret = active_call(*f.node,
				       [&] { return call_show(*f.node, page.data()); });
		if (ret < 0)
			return ret;
		// A show() result that fills the page or claims more is cut to leave out the last byte:
		// 4096 becomes 4095.
		if (ret >= static_cast<long>(page_size()))
			ret = page_size() - 1;
		f.page.assign(page.data(), ret);
		f.page_valid = true;
	}
	if (pos >= static_cast<off_t>(f.page.size()))
		return 0;
	size_t n = std::min(count, f.page.size() - pos);
	memcpy(buf, f.page.data() + pos, n);
	return static_cast<long>(n);
}

long bin_read(OpenFile &f, char *ubuf, size_t count, off_t pos)
{
	const struct bin_attribute *b = f.node->battr;
	size_t len = std::min(count, page_size());

	if (b->size) {
		// Has to precede the subtraction below, which would otherwise go below zero. With size
		// 100, position 90 and count 4096, len becomes 10; at position 100 the read returns 0 as
		// end of file.
		if (pos >= static_cast<off_t>(b->size))
			return 0;
		len = std::min<size_t>(len, b->size - pos);
	}
	if (!len)
		return 0;
	// Exactly len bytes, so that the sanitizers see a byte past it.
	std::unique_ptr<char[]> buf(new char[len]);
	long ret = active_call(*f.node, [&] {
		return b->read(nullptr, f.node->kobj,
			       const_cast<HOST_BIN_CONST struct bin_attribute *>(b),
			       buf.get(), pos, len);
	});
	if (ret > static_cast<long>(len))
		ret = -EIO; // a handler may never claim more than it was given
	if (ret > 0)
		memcpy(ubuf, buf.get(), ret);
	return ret;
}

// Takes no position: each write is a complete store() call wherever the file offset stands. An
// empty write succeeds without reaching the handler.
long text_write(OpenFile &f, const char *ubuf, size_t count)
{
	if (count > page_size())
		return -E2BIG;
	if (!count)
		return 0;
	auto buf = copy_in(ubuf, count);
	return active_call(*f.node,
			   [&] { return call_store(*f.node, buf.get(), count); });
}

long bin_write(OpenFile &f, const char *ubuf, size_t count, off_t pos)
{
	const struct bin_attribute *b = f.node->battr;
	size_t len = std::min(count, page_size());

	if (b->size) {
		// Unlike a read at the end, which returns 0, a write there is an error. One that only
		// crosses the end is shortened: with size 256, position 250 and count 16, the handler gets
		// 6 bytes.
		if (pos >= static_cast<off_t>(b->size))
			return -EFBIG;
		len = std::min<size_t>(len, b->size - pos);
	}
	if (!len)
		return 0;
	auto buf = copy_in(ubuf, len);
	return active_call(*f.node, [&] {
		return b->write(nullptr, f.node->kobj,
				const_cast<HOST_BIN_CONST struct bin_attribute *>(b),
				buf.get(), pos, len);
	});
}

// Runs fn again for as long as handle_restart() asks for it. -ERESTARTSYS is internal to the
// kernel, so the caller sees EINTR in its place.
template <typename Fn>
ssize_t syscall(Fn fn)
{
	long ret;

	do
		ret = fn();
	while (handle_restart(ret));
	if (ret == -ERESTARTSYS)
		ret = -EINTR;
	return ret < 0 ? set_errno(ret) : ret;
}

// read(), write() and their positioned forms (at: the explicit position).
ssize_t do_io(int fd, char *buf, size_t count, const off_t *at, bool write)
{
	auto f = file_of(fd);
	if (!f)
		return set_errno(-EBADF);
	// A descriptor opened for the other direction only counts as bad: writing to an O_RDONLY file
	// gives EBADF.
	if ((f->flags & O_ACCMODE) == (write ? O_RDONLY : O_WRONLY))
		return set_errno(-EBADF);
	return syscall([&]() -> long {
		// Taken inside the restarted function, so the lock is free between attempts and the
		// position is read anew each time.
		std::lock_guard<std::mutex> g(f->mutex);
		off_t pos = at ? *at : f->pos;
		bool bin = f->node->kind == Kind::Bin;
		long ret = write ? (bin ? bin_write(*f, buf, count, pos)
					: text_write(*f, buf, count))
				 : (bin ? bin_read(*f, buf, count, pos)
					: text_read(*f, buf, count, pos));
		// Only bytes really moved advance the offset. Errors and the positioned forms leave it
		// alone.
		if (ret > 0 && !at)
			f->pos += ret;
		return ret;
	});
}

}  // namespace

// ---- kernel side --------------------------------------------------------------

void sysfs_reset()
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	files.clear();
	nodes.clear();
	kobj_paths.clear();
	group_failure = 0;
	calls = 0;
	// Parents come before children, so that add_node() can enter each one in its parent's listing.
	for (const char *d : {"/sys", "/sys/bus", "/sys/bus/i2c",
			      "/sys/bus/i2c/devices", "/sys/bus/i2c/drivers"})
		add_node(dir_node(d));
}

void sysfs_mkdir(const std::string &path)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	add_node(dir_node(path));
}

void sysfs_rmdir(const std::string &path)
{
	std::unique_lock<std::mutex> lock(vfs_mutex);
	auto it = nodes.find(path);
	if (it == nodes.end())
		return;
	// A copy, because remove_node() edits the original list and may drop the lock while waiting.
	// Only direct children are removed, so a named group's files have to be gone before the
	// device's directory is.
	std::vector<std::string> children = it->second->children;
	for (const std::string &c : children)
		remove_node(lock, path + "/" + c);
	remove_node(lock, path);
}

void sysfs_host_file(const std::string &path, unsigned mode, ShowFn show,
		     StoreFn store)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	auto n = std::make_shared<Node>();
	n->kind = Kind::Host;
	n->path = path;
	n->mode = mode;
	n->show = std::move(show);
	n->store = std::move(store);
	add_node(n);
}

void sysfs_bind_kobject(struct kobject *kobj, const std::string &path)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	// Read by group_dir() to place a group's files.
	kobj_paths[kobj] = path;
}

void sysfs_unbind_kobject(struct kobject *kobj)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	kobj_paths.erase(kobj);
}

void fail_next_group(int err)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	group_failure = err;
}

unsigned handler_calls()
{
	return calls;
}

}  // namespace hk

using namespace hk;

namespace {

std::string group_dir(struct kobject *kobj, const struct attribute_group *grp)
{
	// The kobject must have been bound before, since at() throws for an unknown one. A group
	// without a name puts its files straight into the device's directory.
	std::string dir = kobj_paths.at(kobj);
	return grp->name ? dir + "/" + grp->name : dir;
}

std::vector<std::string> group_files(struct kobject *kobj,
				     const struct attribute_group *grp)
{
	std::vector<std::string> names;
	std::string dir = group_dir(kobj, grp);

	// Includes attributes that were hidden at creation; remove_node() ignores paths that do not
	// exist.
	for (struct attribute **a = grp->attrs; a && *a; a++)
		names.push_back(dir + "/" + (*a)->name);
	for (auto b = grp->bin_attrs; b && *b; b++)
		names.push_back(dir + "/" + (*b)->attr.name);
	return names;
}

}  // namespace

extern "C" int sysfs_create_group(struct kobject *kobj,
				  const struct attribute_group *grp)
{
	std::unique_lock<std::mutex> lock(vfs_mutex);
	std::string dir = group_dir(kobj, grp);
	std::vector<std::string> made;
	int err = 0;
	int n = 0;

	if (grp->name)
		err = add_node(dir_node(dir));
	for (struct attribute **a = grp->attrs; !err && a && *a; a++, n++) {
		auto node = std::make_shared<Node>();
		node->kind = Kind::Text;
		node->path = dir + "/" + (*a)->name;
		// n counts hidden attributes too, so is_visible() always gets the position in attrs. A
		// mode of 0 leaves the file out.
		node->mode = grp->is_visible ? grp->is_visible(kobj, *a, n)
					     : (*a)->mode;
		node->kobj = kobj;
		node->attr = *a;
		if (!node->mode)
			continue;
		// Waits until one file exists, so that the failure has something to roll back, then
		// disarms itself.
		if (group_failure && !made.empty()) {
			err = -group_failure;
			group_failure = 0;
			break;
		}
		err = add_node(node);
		if (!err)
			made.push_back(node->path);
	}
	for (auto b = grp->bin_attrs; !err && b && *b; b++) {
		auto node = std::make_shared<Node>();
		node->kind = Kind::Bin;
		node->path = dir + "/" + (*b)->attr.name;
		node->mode = (*b)->attr.mode;
		node->kobj = kobj;
		node->battr = *b;
		if (!node->mode)
			continue;
		err = add_node(node);
		if (!err)
			made.push_back(node->path);
	}
	if (err) {
		// made lists only files added by this call, so a name clash leaves the earlier file in
		// place.
		for (const std::string &p : made)
			remove_node(lock, p);
		if (grp->name)
			remove_node(lock, dir);
	}
	return err;
}

extern "C" void sysfs_remove_group(struct kobject *kobj,
				   const struct attribute_group *grp)
{
	std::unique_lock<std::mutex> lock(vfs_mutex);

	// Files go before their directory, and each removal waits for running handlers. Once this
	// returns, no handler of these files is active.
	for (const std::string &p : group_files(kobj, grp))
		remove_node(lock, p);
	if (grp->name)
		remove_node(lock, group_dir(kobj, grp));
}

// ---- system calls -------------------------------------------------------------------

namespace hk {

int sys_open(const std::string &path, int flags)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	auto it = nodes.find(path);
	if (it == nodes.end())
		return set_errno(-ENOENT);
	std::shared_ptr<Node> node = it->second;
	int acc = flags & O_ACCMODE;
	bool rd = acc == O_RDONLY || acc == O_RDWR;
	bool wr = acc == O_WRONLY || acc == O_RDWR;

	if (node->kind == Kind::Dir)
		return set_errno(wr ? -EISDIR : -EACCES);
	int err = may_open(*node, rd, wr);
	if (err)
		return set_errno(err);
	auto f = std::make_shared<OpenFile>();
	// The shared pointer keeps the node alive after its removal, so later calls on this descriptor
	// get ENODEV.
	f->node = node;
	f->flags = flags;
	files[next_fd] = f;
	return next_fd++;
}

ssize_t sys_read(int fd, void *buf, size_t count)
{
	return do_io(fd, static_cast<char *>(buf), count, nullptr, false);
}

ssize_t sys_write(int fd, const void *buf, size_t count)
{
	// The cast only fits the buffer to do_io()'s common signature; the write path copies from it
	// and never changes it.
	return do_io(fd, static_cast<char *>(const_cast<void *>(buf)), count,
		     nullptr, true);
}

ssize_t sys_pread(int fd, void *buf, size_t count, off_t pos)
{
	if (pos < 0)
		return set_errno(-EINVAL);
	return do_io(fd, static_cast<char *>(buf), count, &pos, false);
}

ssize_t sys_pwrite(int fd, const void *buf, size_t count, off_t pos)
{
	if (pos < 0)
		return set_errno(-EINVAL);
	return do_io(fd, static_cast<char *>(const_cast<void *>(buf)), count,
		     &pos, true);
}

off_t sys_lseek(int fd, off_t off, int whence)
{
	auto f = file_of(fd);
	if (!f)
		return set_errno(-EBADF);
	std::lock_guard<std::mutex> g(f->mutex);
	off_t base = whence == SEEK_CUR ? f->pos : 0;
	if (whence == SEEK_END)
		base = f->node->kind == Kind::Bin ? f->node->battr->size : page_size();
	if (base + off < 0)
		return set_errno(-EINVAL);
	f->pos = base + off;
	return f->pos;
}

int sys_close(int fd)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	// A call already running holds its own reference to the open file and can finish.
	return files.erase(fd) ? 0 : set_errno(-EBADF);
}

int sys_stat(const std::string &path, Stat *st)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	auto it = nodes.find(path);
	if (it == nodes.end())
		return set_errno(-ENOENT);
	st->dir = it->second->kind == Kind::Dir;
	st->mode = it->second->mode;
	st->size = it->second->kind == Kind::Bin ? it->second->battr->size
		 : it->second->kind == Kind::Dir ? 0 : page_size();
	return 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	auto it = nodes.find(path);
	if (it == nodes.end())
		return {};
	return it->second->children;
}

bool exists(const std::string &path)
{
	std::lock_guard<std::mutex> g(vfs_mutex);
	return nodes.count(path) != 0;
}

Io cat(const std::string &path, size_t count)
{
	Io io{-1, 0, {}};
	int fd = sys_open(path, O_RDONLY);
	if (fd < 0) {
		io.err = errno;
		return io;
	}
	// One read only: the result holds at most count bytes, and no more than a page however large
	// count is.
	std::vector<char> buf(count);
	io.ret = sys_read(fd, buf.data(), count);
	// Saved before sys_close(), which could overwrite errno.
	if (io.ret < 0)
		io.err = errno;
	else
		io.data.assign(buf.data(), io.ret);
	sys_close(fd);
	return io;
}

Io echo(const std::string &path, const std::string &text)
{
	Io io{-1, 0, {}};
	int fd = sys_open(path, O_WRONLY);
	if (fd < 0) {
		io.err = errno;
		return io;
	}
	// The text goes out as it is, with no newline added. ret may be smaller than its length when a
	// binary file cuts the write short.
	io.ret = sys_write(fd, text.data(), text.size());
	if (io.ret < 0)
		io.err = errno;
	sys_close(fd);
	return io;
}

}  // namespace hk
