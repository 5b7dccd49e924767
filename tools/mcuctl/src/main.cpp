// SPDX-License-Identifier: GPL-2.0-only
#include <unistd.h>

#include <iostream>

#include "mcuctl.hpp"

int main(int argc, char** argv) {
    // std::cout and std::cerr stay on stdio's buffers: unsynchronised, they
    // would allocate their own at start-up, pages every command touches.
    mcuctl::PosixIo io;
    long page = ::sysconf(_SC_PAGESIZE);
    const mcuctl::Context ctx{io, std::cout, std::cerr, io.is_tty(STDERR_FILENO),
                              page > 0 ? static_cast<std::size_t>(page) : 4096};
    int rc = mcuctl::run(argc, argv, ctx);
    std::cout.flush();
    if (!std::cout && rc == mcuctl::kExitOk) {
        std::cerr << "mcuctl: cannot write to standard output\n";
        rc = mcuctl::kExitFailure;
    }
    return rc;
}
