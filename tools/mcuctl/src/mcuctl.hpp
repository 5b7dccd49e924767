// SPDX-License-Identifier: GPL-2.0-only
// mcuctl: command-line access to STM32F030F4 MCUs bound to the
// stm32f030f4_i2c driver, through the driver's sysfs files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "io.hpp"

namespace mcuctl {

// The package's version, as the top-level VERSION file gives it (make
// board-test fails when the two differ).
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

// What a register file makes of the text written to it, read as the driver
// reads it: the text ends at the first NUL; after a lower-case "0x" the rest
// is hexadecimal, else decimal, either as the kernel's kstrtou16() takes it
// (an optional '+', in hex another optional "0x" or "0X", digits, at most one
// newline, nothing more).
struct RegisterText {
    enum Result { kOk, kNotANumber, kOutOfRange } result;
    std::uint16_t value;  // with kOk
};
RegisterText parse_register_text(std::string_view text);

// Runs one mcuctl command line (argv[0] is the program name) and returns
// its exit code.
int run(int argc, const char* const* argv, const Context& ctx);

}  // namespace mcuctl
