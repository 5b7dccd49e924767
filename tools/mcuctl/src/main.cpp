#include <unistd.h>

#include <iostream>

#include "mcuctl.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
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
