// SPDX-License-Identifier: GPL-2.0-only
// The thin layer through which mcuctl touches files.  Every call returns a
// negative errno on failure, like the kernel does, so a test can put a
// faulting layer in place of the real one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mcuctl {

class Io {
public:
    virtual ~Io() = default;
    // open(2): a file descriptor, or -errno.
    virtual int open(const std::string& path, int flags, mode_t mode = 0644) = 0;
    // read(2)/write(2): byte count, or -errno.
    virtual ssize_t read(int fd, void* buf, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void* buf, std::size_t count) = 0;
    virtual int close(int fd) = 0;
    // stat(2) following symlinks, and fstat(2): 0, or -errno.
    virtual int stat(const std::string& path, struct stat& st) = 0;
    virtual int fstat(int fd, struct stat& st) = 0;
    // ftruncate(2): 0, or -errno.
    virtual int truncate(int fd, off_t length) = 0;
    // Reserves the disk space of @length bytes from the start without
    // changing the file's size (fallocate FALLOC_FL_KEEP_SIZE): 0, or -errno;
    // -EOPNOTSUPP where the file system cannot.
    virtual int reserve(int fd, off_t length) = 0;
    // Names in a directory without "." and "..": 0, or -errno.
    virtual int list_dir(const std::string& path, std::vector<std::string>& names) = 0;
    // unlink(2): 0, or -errno.
    virtual int unlink(const std::string& path) = 0;
    // Name of a group id, empty when unknown.
    virtual std::string group_name(gid_t gid) = 0;
    virtual bool is_tty(int fd) = 0;
};

class PosixIo : public Io {
public:
    int open(const std::string& path, int flags, mode_t mode = 0644) override;
    ssize_t read(int fd, void* buf, std::size_t count) override;
    ssize_t write(int fd, const void* buf, std::size_t count) override;
    int close(int fd) override;
    int stat(const std::string& path, struct stat& st) override;
    int fstat(int fd, struct stat& st) override;
    int truncate(int fd, off_t length) override;
    int reserve(int fd, off_t length) override;
    int list_dir(const std::string& path, std::vector<std::string>& names) override;
    int unlink(const std::string& path) override;
    std::string group_name(gid_t gid) override;
    bool is_tty(int fd) override;
};

}  // namespace mcuctl
