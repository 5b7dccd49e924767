# SPDX-License-Identifier: GPL-2.0-only
# Written for Yocto 3.4 (honister) and later: the ":" override syntax
# (do_install:append, FILES:${PN}) and the SPDX licence name. For an older
# release (2.x to 3.3, e.g. a 4.9-era vendor BSP on thud, warrior or zeus),
# write "_" for ":" in every override (do_install_append, FILES_${PN},
# SYSTEMD_SERVICE_${PN}, GROUPADD_PARAM_${PN}, RDEPENDS_${PN}) and
# LICENSE = "GPLv2". From 5.0 (scarthgap) "+git" in PV is enough, without
# ${SRCPV}. The file name's version is the repository's VERSION (make
# board-test checks the two, and PV).
SUMMARY = "Linux driver for an STM32F030F4 MCU on I2C"
DESCRIPTION = "The MCU's registers and its flash stream as files in the I2C \
client's sysfs directory. The module is packaged as kernel-module-stm32f030f4-i2c; \
the boot script, its config, the udev rule and the group mcu as ${PN}."
LICENSE = "GPL-2.0-only"
LIC_FILES_CHKSUM = "file://LICENSE;md5=3d2c5a51a4ba526507ce7bbf51fdab27"

# Where you keep this repository, and the commit to build: set SRCREV to it
# (the zeros are a placeholder that no fetch finds).
# destsuffix=${BP}: the checkout is where S is by default on every release
# (${WORKDIR}/${BP} before 5.1, ${UNPACKDIR}/${BP} since), so S is not set.
SRC_URI = "git://git.example.invalid/stm32f030f4_i2c.git;protocol=https;branch=main;destsuffix=${BP}"
SRCREV = "0000000000000000000000000000000000000000"
PV = "0.1.0+git${SRCPV}"

# The module's C++ objects are compiled with the C++ compiler named after
# KERNEL_CC (<prefix>gcc -> <prefix>g++); the cross toolchain provides it.
# The default goal of the Makefile builds the module only; modules_install
# installs it.
inherit module useradd systemd update-rc.d

# Nothing loads the module by itself (it has no alias): load it at boot,
# then declare the MCU in the device tree (compatible "st,STM32F030F4"), or
# list it in /etc/stm32f030f4_i2c.conf for the boot script.
KERNEL_MODULE_AUTOLOAD += "stm32f030f4_i2c"

# The group whose members may write the MCU's writable files.
USERADD_PACKAGES = "${PN}"
GROUPADD_PARAM:${PN} = "--system mcu"

# The boot script: under the systemd unit, or as a SysV init script, by
# DISTRO_FEATURES (the classes do nothing for a feature the distro lacks).
SYSTEMD_SERVICE:${PN} = "stm32f030f4_i2c.service"
INITSCRIPT_NAME = "stm32f030f4_i2c"
INITSCRIPT_PARAMS = "defaults 60"

do_install:append() {
	install -D -m 0644 ${S}/board/60-stm32f030f4_i2c.rules \
		${D}${nonarch_base_libdir}/udev/rules.d/60-stm32f030f4_i2c.rules
	install -D -m 0644 ${S}/board/stm32f030f4_i2c.conf ${D}${sysconfdir}/stm32f030f4_i2c.conf
	if ${@bb.utils.contains('DISTRO_FEATURES', 'systemd', 'true', 'false', d)}; then
		install -D -m 0755 ${S}/board/stm32f030f4_i2c-init.sh ${D}${sbindir}/stm32f030f4_i2c-init
		install -D -m 0644 ${S}/board/systemd/stm32f030f4_i2c.service \
			${D}${systemd_system_unitdir}/stm32f030f4_i2c.service
		install -D -m 0644 ${S}/board/sysusers.d/stm32f030f4_i2c.conf \
			${D}${nonarch_libdir}/sysusers.d/stm32f030f4_i2c.conf
	fi
	if ${@bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'true', 'false', d)}; then
		install -D -m 0755 ${S}/board/stm32f030f4_i2c-init.sh ${D}${sysconfdir}/init.d/stm32f030f4_i2c
	fi
}
# module.bbclass leaves ${PN} empty (the module goes to
# kernel-module-stm32f030f4-i2c-<kernel>, which ${PN} depends on): every
# other file installed above is ${PN}'s (the unit: the systemd class's).
FILES:${PN} += "${nonarch_base_libdir}/udev/rules.d ${nonarch_libdir}/sysusers.d ${sbindir} \
	${sysconfdir}/stm32f030f4_i2c.conf ${sysconfdir}/init.d"
CONFFILES:${PN} = "${sysconfdir}/stm32f030f4_i2c.conf"
# IMAGE_INSTALL += "kernel-module-stm32f030f4-i2c" finds this recipe (the
# kernel's PACKAGES_DYNAMIC claims every kernel-module-* name otherwise).
RPROVIDES:${PN} += "kernel-module-stm32f030f4-i2c"
