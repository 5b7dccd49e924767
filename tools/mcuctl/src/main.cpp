// SPDX-License-Identifier: GPL-2.0-only
#include <unistd.h>

#include <exception>
#include <iostream>

#include "mcuctl.hpp"

int main(int argc, char** argv) {
    // std::cout and std::cerr stay on stdio's buffers: unsynchronised, they
    // would allocate their own at start-up, pages every command touches.
    mcuctl::PosixIo io;
    long page = ::sysconf(_SC_PAGESIZE);
    const mcuctl::Context ctx{io, std::cout, std::cerr, io.is_tty(STDERR_FILENO),
                              page > 0 ? static_cast<std::size_t>(page) : 4096};
    int rc;
    try {
        rc = mcuctl::run(argc, argv, ctx);
    } catch (const std::exception& e) {
        // Nothing mcuctl does throws but the command-line parser, which run()
        // catches; out of memory is what is left. A message, not an abort.
        std::cerr << "mcuctl: " << e.what() << "\n";
        return mcuctl::kExitFailure;
    }
    std::cout.flush();
    if (!std::cout && rc == mcuctl::kExitOk) {
        std::cerr << "mcuctl: cannot write to standard output\n";
        rc = mcuctl::kExitFailure;
    }
    return rc;
}
