SUMMARY = "Linux driver for an STM32F030F4 MCU on I2C"
DESCRIPTION = "The MCU's registers and its flash stream as files in the I2C \
client's sysfs directory. The module is packaged as kernel-module-stm32f030f4-i2c."
LICENSE = "GPL-2.0-only"
LIC_FILES_CHKSUM = "file://module/mcu_main.c;beginline=1;endline=1;md5=50d2ba0afecd20f74c12a4bdbcfcfe61"

# Where you keep this repository; the recipe builds the default goal of its
# Makefile (the module only) and installs it with modules_install.
SRC_URI = "git://git.example.invalid/stm32f030f4_i2c.git;protocol=https;branch=main"
SRCREV = "${AUTOREV}"
PV = "0.1.0+git${SRCPV}"
S = "${WORKDIR}/git"

# The module's C++ objects are compiled with the C++ compiler named after
# KERNEL_CC (<prefix>gcc -> <prefix>g++); the cross toolchain provides it.
inherit module

# Nothing loads the module by itself (it has no alias): load it at boot,
# then declare the MCU in the device tree (compatible "st,STM32F030F4").
KERNEL_MODULE_AUTOLOAD += "stm32f030f4_i2c"

do_install:append() {
	install -D -m 0644 ${S}/board/60-stm32f030f4_i2c.rules \
		${D}${nonarch_base_libdir}/udev/rules.d/60-stm32f030f4_i2c.rules
}
FILES:${PN} += "${nonarch_base_libdir}/udev/rules.d"
