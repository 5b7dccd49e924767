// SPDX-License-Identifier: GPL-2.0-only
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "io.hpp"
#include "mcuctl.hpp"

namespace {

// std::cerr on @buf while it exists: messages go out through a buffer that
// gives up on a standard error that takes nothing, and are written whole at
// each flush.  std::cerr itself, as another stream would cost every command
// a locale of its own at start-up.
class ErrorsThrough {
public:
    explicit ErrorsThrough(std::streambuf& buf) : old_(std::cerr.rdbuf(&buf)) {
        std::cerr.unsetf(std::ios::unitbuf);
    }
    // What is left in the buffer goes out as it is destroyed, after this.
    ~ErrorsThrough() {
        std::cerr.rdbuf(old_);
        std::cerr.setf(std::ios::unitbuf);
    }
    ErrorsThrough(const ErrorsThrough&) = delete;
    ErrorsThrough& operator=(const ErrorsThrough&) = delete;

private:
    std::streambuf* old_;
};

}  // namespace

int main(int argc, char** argv) {
    // std::cout stays on stdio's buffer: unsynchronised, it would allocate
    // its own at start-up, pages every command touches.
    mcuctl::PosixIo io;
    mcuctl::FdOutBuf errbuf(io, STDERR_FILENO);
    const ErrorsThrough errors(errbuf);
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
