/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Request/reply link to the STM32F030F4: what C code needs of it. The
 * exchanges are C++, declared in mcu_link.hpp for the handlers, with the
 * frames they send and receive in mcu_link.cpp.
 *
 * A register number is a u8 from the attribute record to the wire.
 */
#ifndef MCU_LINK_H
#define MCU_LINK_H

#define MCU_CHIP_NAME		"STM32F030F4"

#endif /* MCU_LINK_H */
