// SPDX-License-Identifier: GPL-2.0-only
#include "io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mcuctl {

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

ssize_t PosixIo::write(int fd, const void* buf, std::size_t count) {
    ssize_t n;
    do {
        n = ::write(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

int PosixIo::close(int fd) {
    return ::close(fd) < 0 ? -errno : 0;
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
    names.clear();
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    const int error = errno;
    ::closedir(dir);
    return -error;
}

int PosixIo::unlink(const std::string& path) {
    return ::unlink(path.c_str()) < 0 ? -errno : 0;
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

}  // namespace mcuctl
