// SPDX-License-Identifier: GPL-2.0-only
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstddef>
#include <exception>
#include <ios>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "io.hpp"
#include "mcuctl.hpp"

namespace {

// Standard input, output and error that were closed: each given a
// descriptor of /dev/null first, so that no file mcuctl opens takes their
// number and a message or the command's output never lands in it.  /dev/null
// is opened for the other direction, so a read or write there fails with
// EBADF as it did on the closed descriptor.  false when one cannot be.
// (fstat, not poll: a function the binary imports anyway costs a dynamic
// mcuctl no symbol look-up at start-up.)
bool fill_closed_standard_fds() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (::fstat(fd, &st) == 0 || errno != EBADF)
            continue;
        // The lower ones are open: the lowest free descriptor is this one.
        if (::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY) != fd)
            return false;
    }
    return true;
}

// @stream on @buf while it exists, its own buffer put back after: output
// through a buffer that gives up on a descriptor that takes nothing, where
// stdio would retry a zero-byte write for ever.  Written whole at each
// flush.  std::cout and std::cerr themselves, as other streams would cost
// every command a locale of their own at start-up.
class StreamThrough {
public:
    StreamThrough(std::ostream& stream, std::streambuf& buf)
        : stream_(stream), old_(stream.rdbuf(&buf)), flags_(stream.flags()) {
        stream.unsetf(std::ios::unitbuf);
    }
    // What is left in the buffer goes out as it is destroyed, after this.
    ~StreamThrough() {
        stream_.rdbuf(old_);
        stream_.flags(flags_);
    }
    StreamThrough(const StreamThrough&) = delete;
    StreamThrough& operator=(const StreamThrough&) = delete;

private:
    std::ostream& stream_;
    std::streambuf* old_;
    std::ios::fmtflags flags_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!fill_closed_standard_fds())
        return mcuctl::kExitFailure;  // nowhere to say it
    mcuctl::PosixIo io;
    mcuctl::FdOutBuf outbuf(io, STDOUT_FILENO), errbuf(io, STDERR_FILENO);
    const StreamThrough output(std::cout, outbuf), errors(std::cerr, errbuf);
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
