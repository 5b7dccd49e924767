// SPDX-License-Identifier: GPL-2.0-only
#include "io.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mcuctl {

// Retries while a signal interrupts the call, as the other loops on EINTR here do, so callers
// don't see -EINTR from it. O_CLOEXEC is added to whatever flags are passed, so the descriptor
// does not survive an exec.
int PosixIo::open(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
}

ssize_t PosixIo::read(int fd, void* buf, std::size_t count) {
    ssize_t n;
    do {
        n = ::read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

// A short count is returned as it is; only EINTR is retried. A caller that needs everything
// written must loop, as FdOutBuf::put() does.
ssize_t PosixIo::write(int fd, const void* buf, std::size_t count) {
    ssize_t n;
    do {
        n = ::write(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

ssize_t PosixIo::pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
    ssize_t n;
    do {
        n = ::pwrite(fd, buf, count, offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit a
// file that has since been given the same number.
int PosixIo::close(int fd) {
    return ::close(fd) < 0 ? -errno : 0;
}

int PosixIo::openat(int dirfd, const std::string& name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
}

int PosixIo::readlinkat(int dirfd, const std::string& name, std::string& target) {
    char buf[4096];
    const ssize_t n = ::readlinkat(dirfd, name.c_str(), buf, sizeof buf);
    if (n < 0)
        return -errno;
    // readlinkat() cuts a long target without saying so, so a full buffer may be a cut one: 4095
    // bytes is the longest target accepted.
    if (static_cast<std::size_t>(n) == sizeof buf)
        return -ENAMETOOLONG;
    target.assign(buf, static_cast<std::size_t>(n));
    return 0;
}

int PosixIo::lstatat(int dirfd, const std::string& name, struct stat& st) {
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0 ? -errno : 0;
}

int PosixIo::unlinkat(int dirfd, const std::string& name) {
    return ::unlinkat(dirfd, name.c_str(), 0) < 0 ? -errno : 0;
}

int PosixIo::stat(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) < 0 ? -errno : 0;
}

int PosixIo::fstat(int fd, struct stat& st) {
    return ::fstat(fd, &st) < 0 ? -errno : 0;
}

int PosixIo::truncate(int fd, off_t length) {
    int rc;
    do {
        rc = ::ftruncate(fd, length);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -errno : 0;
}

int PosixIo::reserve(int fd, off_t length) {
    // fallocate() rejects a zero length with EINVAL, though reserving nothing is no failure.
    if (length == 0)
        return 0;
    int rc;
    do {
        rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    // A file system without fallocate cannot reserve.
    return errno == ENOSYS ? -EOPNOTSUPP : -errno;
}

int PosixIo::list_dir(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return -errno;
    // A failed opendir() leaves the caller's list as it was; a failed readdir() leaves the names
    // read so far.
    names.clear();
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    // Saved before closedir() can overwrite it; zero here means the end was reached.
    const int error = errno;
    ::closedir(dir);
    return -error;
}

std::string PosixIo::group_name(gid_t gid) {
    // Read /etc/group directly: getgrgid() would need NSS modules, which a
    // static binary on a board does not have.
    std::FILE* f = std::fopen("/etc/group", "re");
    if (!f)
        return {};
    std::string name;
    while (const group* g = ::fgetgrent(f)) {
        if (g->gr_gid == gid) {
            // Copied, as the entry lies in static storage that the next fgetgrent() reuses.
            name = g->gr_name;
            break;
        }
    }
    std::fclose(f);
    return name;
}

bool PosixIo::is_tty(int fd) {
    return ::isatty(fd) == 1;
}

bool FdOutBuf::put(const char* p, const char* end) {
    while (!dead_ && p < end) {
        const ssize_t n = io_.write(fd_, p, static_cast<std::size_t>(end - p));
        if (n <= 0)
            dead_ = true;
        else
            p += n;
    }
    return !dead_;
}

// The buffer is marked empty before the write, so bytes that fail to go out are dropped, not tried
// again.
bool FdOutBuf::drain() {
    const char* const end = pptr();
    setp(buf_, buf_ + sizeof buf_);
    return put(buf_, end);
}

FdOutBuf::int_type FdOutBuf::overflow(int_type c) {
    if (!drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        sputc(traits_type::to_char_type(c));
    // Turns an eof argument, a plain request to flush, into another value, since returning eof
    // would report failure.
    return traits_type::not_eof(c);
}

// With 100 bytes buffered, 700 more go as 412 to fill the buffer, a drain, then 288 buffered; into
// an empty buffer all 700 are written directly.
std::streamsize FdOutBuf::xsputn(const char_type* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (pptr() == epptr() && !drain())
            break;
        // A block as large as the buffer (flash data) goes out as it is.
        if (pptr() == pbase() && n - done >= epptr() - pbase())
            return put(s + done, s + n) ? n : done;
        const std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), n - done);
        std::memcpy(pptr(), s + done, static_cast<std::size_t>(room));
        pbump(static_cast<int>(room));
        done += room;
    }
    return done;
}

int FdOutBuf::sync() {
    return drain() ? 0 : -1;
}

}  // namespace mcuctl
