// SPDX-License-Identifier: GPL-2.0-only
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <ostream>

#include "io.hpp"
#include "mcuctl.hpp"

int main(int argc, char** argv) {
    // std::cout stays on stdio's buffer: unsynchronised, it would allocate
    // its own at start-up, pages every command touches.  Messages go out
    // through a small buffer of their own, which gives up on a standard error
    // that takes nothing.
    mcuctl::PosixIo io;
    mcuctl::FdOutBuf errbuf(io, STDERR_FILENO);
    std::ostream err(&errbuf);
    long page = ::sysconf(_SC_PAGESIZE);
    const mcuctl::Context ctx{io, std::cout, err, io.is_tty(STDERR_FILENO),
                              page > 0 ? static_cast<std::size_t>(page) : 4096};
    int rc;
    try {
        rc = mcuctl::run(argc, argv, ctx);
    } catch (const std::exception& e) {
        // Nothing mcuctl does throws but the command-line parser, which run()
        // catches; out of memory is what is left. A message, not an abort.
        err << "mcuctl: " << e.what() << "\n" << std::flush;
        return mcuctl::kExitFailure;
    }
    std::cout.flush();
    if (!std::cout && rc == mcuctl::kExitOk) {
        err << "mcuctl: cannot write to standard output\n" << std::flush;
        rc = mcuctl::kExitFailure;
    }
    return rc;
}
