/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Request/reply link to the STM32F030F4: what C code needs of it. The
 * frames and exchanges are C++ (mcu_link.hpp), called by the handlers only.
 *
 * A register number is a u8 from the attribute record to the wire.
 */
#ifndef MCU_LINK_H
#define MCU_LINK_H

#define MCU_CHIP_NAME		"STM32F030F4"
#define MCU_NR_REGISTERS	22
#define MCU_FLASH_REGISTER	5

#endif /* MCU_LINK_H */
