// SPDX-License-Identifier: GPL-2.0
/* The emulator core, built into this module from its one source. */
#include "../../emu/mcu_emu.cpp"
