/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The chip's name, shared by the C and the C++ side: the I2C client name the
 * driver binds to, and the name every log line gives. The link's exchanges
 * themselves are C++ (mcu_link.hpp).
 */
#ifndef MCU_LINK_H
#define MCU_LINK_H

#define MCU_CHIP_NAME		"STM32F030F4"

#endif /* MCU_LINK_H */
