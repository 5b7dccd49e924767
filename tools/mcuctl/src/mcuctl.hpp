// SPDX-License-Identifier: GPL-2.0-only
// mcuctl: command-line access to STM32F030F4 MCUs bound to the
// stm32f030f4_i2c driver, through the driver's sysfs files.
#pragma once

#include <cstddef>
#include <ostream>

#include "io.hpp"

namespace mcuctl {

// The package's version, as dkms.conf gives it.
inline constexpr const char* kVersion = "0.1.0";

enum ExitCode : int {
    kExitOk = 0,       // success
    kExitFailure = 1,  // the device, the driver or a file failed
    kExitUsage = 2,    // bad command line or value
};

struct Context {
    Io& io;
    std::ostream& out;     // command output (text, JSON, flash data)
    std::ostream& err;     // messages and the progress bar
    bool err_is_tty;       // show progress on err
    std::size_t page_size; // size of one flash write call
};

// Runs one mcuctl command line (argv[0] is the program name) and returns
// its exit code.
int run(int argc, const char* const* argv, const Context& ctx);

}  // namespace mcuctl
