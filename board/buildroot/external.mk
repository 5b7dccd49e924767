# SPDX-License-Identifier: GPL-2.0-only
include $(sort $(wildcard $(BR2_EXTERNAL_STM32F030F4_I2C_PATH)/package/*/*.mk))
