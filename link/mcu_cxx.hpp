// SPDX-License-Identifier: GPL-2.0
/*
 * What the kernel's compiler_types.h gives C files, for the freestanding C++
 * side, which includes no kernel header.
 */
#ifndef MCU_CXX_HPP
#define MCU_CXX_HPP

#ifndef __printf
#define __printf(a, b) __attribute__((format(printf, a, b)))
#endif

#endif /* MCU_CXX_HPP */
