// SPDX-License-Identifier: GPL-2.0-only
// The thin layer through which mcuctl touches files.  Every call returns a
// negative errno on failure, like the kernel does, so a test can put a
// faulting layer in place of the real one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ios>
#include <locale>
#include <streambuf>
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
    // pwrite(2): byte count, or -errno.
    virtual ssize_t pwrite(int fd, const void* buf, std::size_t count, off_t offset) = 0;
    virtual int close(int fd) = 0;
    // openat(2), @name relative to the directory open on @dirfd (or
    // AT_FDCWD): a file descriptor, or -errno.
    virtual int openat(int dirfd, const std::string& name, int flags, mode_t mode = 0644) = 0;
    // readlinkat(2): the symlink's target into @target; 0, or -errno.
    virtual int readlinkat(int dirfd, const std::string& name, std::string& target) = 0;
    // fstatat(2) of the name itself, a symlink not followed: 0, or -errno.
    virtual int lstatat(int dirfd, const std::string& name, struct stat& st) = 0;
    // unlinkat(2) of a file: 0, or -errno.
    virtual int unlinkat(int dirfd, const std::string& name) = 0;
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
    // Name of a group id, empty when unknown.
    virtual std::string group_name(gid_t gid) = 0;
    virtual bool is_tty(int fd) = 0;
};

class PosixIo : public Io {
public:
    int open(const std::string& path, int flags, mode_t mode = 0644) override;
    ssize_t read(int fd, void* buf, std::size_t count) override;
    ssize_t write(int fd, const void* buf, std::size_t count) override;
    ssize_t pwrite(int fd, const void* buf, std::size_t count, off_t offset) override;
    int close(int fd) override;
    int openat(int dirfd, const std::string& name, int flags, mode_t mode = 0644) override;
    int readlinkat(int dirfd, const std::string& name, std::string& target) override;
    int lstatat(int dirfd, const std::string& name, struct stat& st) override;
    int unlinkat(int dirfd, const std::string& name) override;
    int stat(const std::string& path, struct stat& st) override;
    int fstat(int fd, struct stat& st) override;
    int truncate(int fd, off_t length) override;
    int reserve(int fd, off_t length) override;
    int list_dir(const std::string& path, std::vector<std::string>& names) override;
    std::string group_name(gid_t gid) override;
    bool is_tty(int fd) override;
};

// Output to a file descriptor through an Io, for standard output and
// error: what is put is written when the buffer fills or the stream is
// flushed, a block of the buffer's size or more straight away.  A write that
// fails or writes nothing ends the output for good (the stream goes bad),
// where stdio would retry a zero-byte write for ever.  Every virtual function is
// its own, so that a dynamically linked mcuctl does not look up the
// library's at start-up.
class FdOutBuf : public std::streambuf {
public:
    FdOutBuf(Io& io, int fd) : io_(io), fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    ~FdOutBuf() override { sync(); }
    FdOutBuf(const FdOutBuf&) = delete;
    FdOutBuf& operator=(const FdOutBuf&) = delete;

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    // Output only: no input, no seeking, no other buffer or locale.
    void imbue(const std::locale&) override {}
    std::streambuf* setbuf(char_type*, std::streamsize) override { return this; }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
    std::streamsize showmanyc() override { return -1; }
    std::streamsize xsgetn(char_type*, std::streamsize) override { return 0; }
    int_type underflow() override { return traits_type::eof(); }
    int_type uflow() override { return traits_type::eof(); }
    int_type pbackfail(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;

private:
    // All of [@p, @end) written: false once the output has ended.
    bool put(const char* p, const char* end);
    bool drain();

    Io& io_;
    int fd_;
    bool dead_ = false;
    char buf_[512];
};

}  // namespace mcuctl
