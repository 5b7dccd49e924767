// SPDX-License-Identifier: GPL-2.0-only
// Register files that the stm32f030f4_i2c driver creates in each bound
// client's sysfs directory, in the order the driver publishes them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mcuctl {

struct Register {
    std::string_view name;   // file name in the device directory
    std::uint8_t number;     // MCU register index
    bool writable;           // mode 0664 (true) or 0444 (false)
    std::uint16_t max;       // largest value a write may carry
};

inline constexpr std::array<Register, 21> kRegisters{{
    {"boot_version", 0, false, 0xffff},
    {"firmware_version", 1, false, 0xffff},
    {"reset", 2, true, 0xffff},
    {"boot", 3, true, 0xffff},
    {"mode", 4, true, 0xffff},
    {"error", 6, false, 0xffff},
    {"temp_ir", 7, false, 0xffff},
    {"temp_heater", 9, false, 0xffff},
    {"iled_0", 8, false, 0xffff},
    {"iled_1", 10, false, 0xffff},
    {"led0", 11, true, 0xffff},
    {"led1", 12, true, 0xffff},
    {"heater0", 13, true, 0xffff},
    {"day_night", 14, true, 0xffff},
    {"debug", 15, true, 0xffff},
    {"iled_2", 16, false, 0xffff},
    {"led2", 17, true, 0xffff},
    {"temp_ir1", 18, false, 0xffff},
    {"temp_ir2", 19, false, 0xffff},
    {"temp_front", 20, false, 0xffff},
    {"watchdog", 21, true, 0xffff},
}};

// The binary file streaming MCU register 5.
inline constexpr std::string_view kFlashFile = "flash";
inline constexpr std::uint8_t kFlashRegister = 5;

// Name of the I2C driver (and device id) in sysfs.
inline constexpr std::string_view kDriverName = "STM32F030F4";

constexpr const Register* find_register(std::string_view name) {
    for (const auto& r : kRegisters)
        if (r.name == name)
            return &r;
    return nullptr;
}

}  // namespace mcuctl
