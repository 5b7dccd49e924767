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
};

// The driver's own table (attrs/mcu_registers.h), one entry per text file.
inline constexpr std::array kRegisters{
#define MCU_REG(file, number, mode) Register{#file, number, ((mode) & 0222) != 0},
#define MCU_BIN_REG(file, number, mode)
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG
};

// The binary file streaming its MCU register ("flash", register 5).
#define MCU_REG(file, number, mode)
#define MCU_BIN_REG(file, number, mode) \
    inline constexpr std::string_view kFlashFile = #file; \
    inline constexpr std::uint8_t kFlashRegister = number;
#include "mcu_registers.h"
#undef MCU_BIN_REG
#undef MCU_REG

// Name of the I2C driver (and device id) in sysfs.
inline constexpr std::string_view kDriverName = "STM32F030F4";

constexpr const Register* find_register(std::string_view name) {
    for (const auto& r : kRegisters)
        if (r.name == name)
            return &r;
    return nullptr;
}

}  // namespace mcuctl
