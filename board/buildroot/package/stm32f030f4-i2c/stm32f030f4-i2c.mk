################################################################################
#
# stm32f030f4-i2c
#
################################################################################

# SPDX-License-Identifier: GPL-2.0-only

# The repository's VERSION file says the same (make board-test checks it).
STM32F030F4_I2C_VERSION = 0.1.0
# This repository, the BR2_EXTERNAL tree being its board/buildroot.
STM32F030F4_I2C_SITE = $(BR2_EXTERNAL_STM32F030F4_I2C_PATH)/../..
STM32F030F4_I2C_SITE_METHOD = local
# Not what a checkout's own builds leave there: build/ (make, make deb),
# rootfs/ (board/README.md's examples), kbuild's objects of a build in place.
STM32F030F4_I2C_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = \
	--exclude=/build --exclude=/rootfs --exclude='*.o' --exclude='*.ko' \
	--exclude='*.mod' --exclude='*.mod.c' --exclude='.*.cmd' \
	--exclude=Module.symvers --exclude=modules.order
STM32F030F4_I2C_LICENSE = GPL-2.0-only
STM32F030F4_I2C_LICENSE_FILES = LICENSE

# The group whose members may write the MCU's writable files (the boot
# script and the udev rule give those files to it): a group, no user.
define STM32F030F4_I2C_USERS
	- -1 mcu -1 - - - - -
endef

# mcuctl, by its own build (tools/mcuctl/Makefile) with the target's C++
# compiler and flags.
ifeq ($(BR2_PACKAGE_STM32F030F4_I2C_MCUCTL),y)
STM32F030F4_I2C_DEPENDENCIES += cli11 json-for-modern-cpp
define STM32F030F4_I2C_BUILD_CMDS
	$(TARGET_MAKE_ENV) $(MAKE) -C $(@D)/tools/mcuctl OUT=$(@D) \
		CXX="$(TARGET_CXX)" CPPFLAGS="$(TARGET_CPPFLAGS)" \
		CXXFLAGS="$(TARGET_CXXFLAGS)" LDFLAGS="$(TARGET_LDFLAGS)"
endef
define STM32F030F4_I2C_INSTALL_MCUCTL
	$(INSTALL) -D -m 0755 $(@D)/mcuctl $(TARGET_DIR)/usr/bin/mcuctl
endef
endif

define STM32F030F4_I2C_INSTALL_TARGET_CMDS
	$(STM32F030F4_I2C_INSTALL_MCUCTL)
	$(INSTALL) -D -m 0644 $(@D)/board/stm32f030f4_i2c.conf \
		$(TARGET_DIR)/etc/stm32f030f4_i2c.conf
endef

# By the image's init system (Buildroot runs the one that matches): the same
# boot script, as a SysV/busybox init script, or under the systemd unit.
define STM32F030F4_I2C_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(@D)/board/stm32f030f4_i2c-init.sh \
		$(TARGET_DIR)/etc/init.d/S60stm32f030f4_i2c
endef

define STM32F030F4_I2C_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0755 $(@D)/board/stm32f030f4_i2c-init.sh \
		$(TARGET_DIR)/usr/sbin/stm32f030f4_i2c-init
	$(INSTALL) -D -m 0644 $(@D)/board/systemd/stm32f030f4_i2c.service \
		$(TARGET_DIR)/usr/lib/systemd/system/stm32f030f4_i2c.service
	$(INSTALL) -D -m 0644 $(@D)/board/modules-load.d/stm32f030f4_i2c.conf \
		$(TARGET_DIR)/usr/lib/modules-load.d/stm32f030f4_i2c.conf
	$(INSTALL) -D -m 0644 $(@D)/board/60-stm32f030f4_i2c.rules \
		$(TARGET_DIR)/usr/lib/udev/rules.d/60-stm32f030f4_i2c.rules
	$(INSTALL) -D -m 0644 $(@D)/board/sysusers.d/stm32f030f4_i2c.conf \
		$(TARGET_DIR)/usr/lib/sysusers.d/stm32f030f4_i2c.conf
endef

# The module: kbuild in the package's top directory (its Kbuild file).
$(eval $(kernel-module))
$(eval $(generic-package))
