#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The board files as the tools of a board's image read them, where those
# tools run here:
#  - the boot script's config checks against a fake sysfs tree
#    (boot-config-test.sh), under sh and busybox sh; shellcheck -s sh on the
#    shell the images run;
#  - the udev rule parsed by udevadm, the sysusers.d file applied by
#    systemd-sysusers to a scratch root, the unit checked by systemd-analyze;
#  - every recipe and unit starting the one boot script at the same path;
#  - board/README.md's boot-script example, as written there;
#  - the recipes through the build systems' own trees: Yocto
#    (board-yocto-test.sh), Buildroot (board-buildroot-test.sh), OpenWrt
#    (board-openwrt-test.sh);
#  - the version: VERSION against every file that names it
#    (version-check.sh); the licence: LICENSE, the recipes' licence fields
#    and checksums, an SPDX line in every file of mcuctl, scripts/ and board/.
# Each case is a function case_NAME (NAME's / and - as _, the part after a
# / its argument).
# Usage: scripts/board-test.sh [CASE...]   (default: all, in this order)
set -eu
cd "$(dirname "$0")/.."
. scripts/report.sh
cases="boot-config/sh boot-config/busybox shellcheck udev-rule udev-rule-actions sysusers systemd-unit"
cases="$cases one-boot-script readme-boot-example trees/buildroot trees/openwrt trees/yocto version licence"
cases="$cases config-declares-nothing"
scripts/install-deps.sh board >/dev/null
scratch_dir board-test
version=$(cat VERSION)
script_path=/usr/sbin/stm32f030f4_i2c-init
br=board/buildroot/package/stm32f030f4-i2c/stm32f030f4-i2c
bb=board/yocto/stm32f030f4-i2c_$version.bb
owrt=board/openwrt/stm32f030f4-i2c
unit=board/systemd/stm32f030f4_i2c.service

case_boot_config() {
	shell=$1
	[ "$1" = busybox ] && shell="busybox sh"
	# shellcheck disable=SC2086 # "busybox sh" is two words
	if out=$(scripts/boot-config-test.sh $shell 2>&1); then pass "$case" "$(echo "$out" | tail -n 1)"; else
		fail "$case" "$(echo "$out" | grep -v '^PASS')"
	fi
}

case_shellcheck() {
	if out=$(shellcheck -s sh board/stm32f030f4_i2c-init.sh "$owrt"/files/*.init scripts/report.sh \
		scripts/boot-config-test.sh scripts/board-test.sh scripts/board-trees.sh scripts/board-yocto-test.sh \
		scripts/board-buildroot-test.sh scripts/board-openwrt-test.sh scripts/version-check.sh \
		scripts/conf-declares.sh tools/mcuctl/build-static.sh 2>&1); then
		pass "$case" "the boot script, OpenWrt's init script, the board tests, build-static.sh"
	else
		fail "$case" "$out"
	fi
}

# udevadm verify (systemd 253 and later) where there is one; else udevadm
# test, which reads the rules directories only: the rule is put into
# /etc/udev/rules.d of a mount namespace of its own.
case_udev_rule() {
	rules=$scratch/rules.d
	mkdir -p "$rules"
	cp board/60-stm32f030f4_i2c.rules "$rules/"
	if udevadm verify --help >/dev/null 2>&1; then
		if out=$(udevadm verify "$rules/60-stm32f030f4_i2c.rules" 2>&1); then pass "$case" "udevadm verify"
		else fail "$case" "udevadm verify: $out"; fi
	elif [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
		out=$(unshare -m sh -c "mount --bind '$rules' /etc/udev/rules.d &&
			udevadm test --action=add /sys/devices/virtual/mem/null" 2>&1 || true)
		if ! echo "$out" | grep -q 'Reading rules file: /etc/udev/rules.d/60-stm32f030f4_i2c.rules'; then
			fail "$case" "udevadm test did not read the rule: $(echo "$out" | head -n 5)"
		elif echo "$out" | grep '60-stm32f030f4_i2c.rules:'; then
			fail "$case" "udevadm test: $(echo "$out" | grep '60-stm32f030f4_i2c.rules:')"
		else
			pass "$case" "udevadm test parses it"
		fi
	else
		skip "$case" "no udevadm verify, and no mount namespace for udevadm test (needs root)"
	fi
}

case_udev_rule_actions() {
	if grep -q '^ACTION=="add|bind"' board/60-stm32f030f4_i2c.rules; then pass "$case" "for add and bind"
	else fail "$case" "the rule is not for add and bind"; fi
}

case_sysusers() {
	mkdir -p "$scratch/root/etc" "$scratch/root/usr/lib/sysusers.d"
	cp board/sysusers.d/stm32f030f4_i2c.conf "$scratch/root/usr/lib/sysusers.d/"
	if ! out=$(systemd-sysusers --root="$scratch/root" 2>&1); then fail "$case" "systemd-sysusers: $out"
	elif grep -q '^mcu:x:[0-9]*:$' "$scratch/root/etc/group"; then pass "$case" "creates group mcu"
	else fail "$case" "no group mcu in etc/group: $(cat "$scratch/root/etc/group")"; fi
}

# systemd-analyze verify wants ExecStart's program where the unit says: here
# it is the repository's script; its installed path is checked below.
case_systemd_unit() {
	sed "s|$script_path|$(pwd)/board/stm32f030f4_i2c-init.sh|" "$unit" >"$scratch/stm32f030f4_i2c.service"
	if ! out=$(systemd-analyze verify "$scratch/stm32f030f4_i2c.service" 2>&1) || [ -n "$out" ]; then
		fail "$case" "systemd-analyze verify: $out"
	elif grep -q '^Type=oneshot' "$unit" && grep -q '^After=.*systemd-modules-load.service' "$unit"; then
		pass "$case" "verified, oneshot after module loading"
	else
		fail "$case" "not oneshot after systemd-modules-load"
	fi
}

# One boot script: the unit and OpenWrt's init script run it where each
# recipe installs it; SysV installs it as the init script itself.
case_one_boot_script() {
	why=
	grep -q "^ExecStart=$script_path start\$" "$unit" || why="$why; the unit's ExecStart"
	grep -q "procd_set_param command $script_path start" "$owrt"/files/stm32f030f4_i2c.init || why="$why; OpenWrt's init script"
	grep -q "board/stm32f030f4_i2c-init.sh \$(1)$script_path\$" "$owrt/Makefile" || why="$why; OpenWrt's package"
	grep -q "TARGET_DIR)$script_path\$" "$br.mk" || why="$why; Buildroot's package"
	grep -q "TARGET_DIR)/etc/init.d/S60stm32f030f4_i2c" "$br.mk" || why="$why; Buildroot's SysV script"
	# shellcheck disable=SC2016 # the recipe's own ${...}
	grep -q 'install .*/board/stm32f030f4_i2c-init.sh ${D}${sbindir}/stm32f030f4_i2c-init$' "$bb" || why="$why; Yocto's unit path"
	# shellcheck disable=SC2016
	grep -q 'install .*/board/stm32f030f4_i2c-init.sh ${D}${sysconfdir}/init.d/stm32f030f4_i2c$' "$bb" || why="$why; Yocto's init script"
	report "$case" "${why#; }" "$script_path for systemd and OpenWrt, init.d for SysV"
}

# The boot-script example of board/README.md as written there: its config,
# its command (the script, against a fake sysfs tree with the first MCU
# bound) and its output. Group mcu from a bind-mounted /etc/group.
case_readme_boot_example() {
	conf_text=$(sed -n '/^    # \/etc\/stm32f030f4_i2c.conf$/,/^$/{s/^    //p}' board/README.md)
	cmd=$(sed -n 's|^    \$ \(/etc/init.d/S60stm32f030f4_i2c start\)$|\1|p' board/README.md)
	want=$(sed -n '/^    \$ \/etc\/init.d\/S60stm32f030f4_i2c start$/,/^$/{/^    \$/d;s/^    //p}' board/README.md)
	if [ -z "$conf_text" ] || [ -z "$cmd" ] || [ -z "$want" ]; then
		fail "$case" "no config, command or output in the example"
		return 0
	elif [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
		skip "$case" "needs root for a mount namespace (group mcu)"
		return 0
	fi
	ex=$scratch/example
	mkdir -p "$ex/sys/bus/i2c/devices/i2c-0" "$ex/sys/bus/i2c/devices/i2c-1" \
		"$ex/sys/bus/i2c/drivers/STM32F030F4" "$ex/sys/bus/i2c/devices/0-0040" "$ex/bin"
	for f in led0 flash; do : >"$ex/sys/bus/i2c/devices/0-0040/$f"; chmod 664 "$ex/sys/bus/i2c/devices/0-0040/$f"; done
	printf 5 >"$ex/sys/bus/i2c/devices/0-0040/firmware_version"
	for b in 0 1; do
		echo "mcu-emu-$b" >"$ex/sys/bus/i2c/devices/i2c-$b/name"
		: >"$ex/sys/bus/i2c/devices/i2c-$b/new_device"
	done
	ln -s ../../devices/0-0040 "$ex/sys/bus/i2c/drivers/STM32F030F4/0-0040"
	printf '#!/bin/sh\nexit 0\n' >"$ex/bin/modprobe"
	chmod +x "$ex/bin/modprobe"
	echo "$conf_text" >"$ex/conf"
	{ cat /etc/group; grep -q '^mcu:' /etc/group || echo 'mcu:x:64999:'; } >"$ex/group"
	# shellcheck disable=SC2016 # for sh -c
	got=$(unshare -m sh -c 'mount --bind "$1/group" /etc/group && PATH=$1/bin:$PATH STM32F030F4_SYSFS=$1/sys \
		STM32F030F4_CONF=$1/conf STM32F030F4_UDEV_RULES=$1/udev/rules.d sh board/stm32f030f4_i2c-init.sh start' sh "$ex" 2>&1 |
		sed "s|$ex/conf|/etc/stm32f030f4_i2c.conf|") || true
	mcu_gid=$(sed -n 's/^mcu:[^:]*:\([0-9]*\):.*/\1/p' "$ex/group")
	if [ "$got" = "$want" ] && [ "$(stat -c %g "$ex/sys/bus/i2c/devices/0-0040/led0")" = "$mcu_gid" ]; then
		pass "$case" "$cmd: $(echo "$got" | wc -l) lines as printed"
	else
		fail "$case" "$cmd printed:
$got
board/README.md says:
$want"
	fi
}

# The build systems' own trees: Yocto (two releases), Buildroot, OpenWrt
# (two releases), each script with its own cases. Yocto's, much the
# longest and mostly one process, runs beside the cases before it, the
# other trees' among them (started below); its lines come at its case.
case_trees() {
	rc=0
	if [ "$1" = yocto ] && [ -n "$yocto_pid" ]; then
		wait "$yocto_pid" || rc=$?
		yocto_pid=
		cat "$scratch/yocto.out"
	else
		scripts/board-"$1"-test.sh || rc=$?
	fi
	if [ "$rc" = 0 ]; then pass "$case" "scripts/board-$1-test.sh"
	else fail "$case" "scripts/board-$1-test.sh failed (its lines above)"; fi
}

# The version: VERSION, and every file that names it.
case_version() {
	if out=$(scripts/version-check.sh 2>&1); then pass "$case" "$out"; else fail "$case" "$out"; fi
}

# The licence: LICENSE names it and ends with its text (what the build
# systems' licence reports ship: Buildroot's legal-info, OpenWrt's
# PKG_LICENSE_FILES, Yocto's license directory); the recipes point at
# LICENSE, with its checksums; every file of mcuctl, scripts/ and board/ has
# an SPDX line.
case_licence() {
	why=
	# GPL-2's text as LICENSE has it: Debian 12's /usr/share/common-licenses/GPL-2
	# (the FSF's text with its postal address; Debian 13 and later ship the
	# FSF's later wording, with web addresses), its 339 lines by their sha256
	gpl2="339 8177f97513213526df2cf6184d8ff986c675afb514d4e68a404010521b880643"
	grep -q '^SPDX-License-Identifier: GPL-2.0-only$' LICENSE || why="$why; LICENSE names no SPDX id"
	[ "$(tail -n "${gpl2% *}" LICENSE | sha256sum | cut -d' ' -f1)" = "${gpl2#* }" ] ||
		why="$why; LICENSE does not end with GPL-2's text (Debian 12's /usr/share/common-licenses/GPL-2)"
	for f in "$owrt/Makefile" board/openwrt/mcuctl/Makefile; do
		grep -q '^PKG_LICENSE_FILES:=LICENSE$' "$f" || why="$why; $f's PKG_LICENSE_FILES is not LICENSE"
	done
	grep -q 'MODULE_LICENSE("GPL")' module/*.c || why="$why; the module declares no GPL"
	grep -q "^LICENSE = \"GPL-2.0-only\"\$" "$bb" || why="$why; Yocto's LICENSE"
	grep -q "^LIC_FILES_CHKSUM = \"file://LICENSE;md5=$(md5sum LICENSE | cut -d' ' -f1)\"\$" "$bb" ||
		why="$why; Yocto's LIC_FILES_CHKSUM is not LICENSE's md5"
	grep -q '^STM32F030F4_I2C_LICENSE = GPL-2.0-only$' "$br.mk" || why="$why; Buildroot's _LICENSE"
	grep -q '^STM32F030F4_I2C_LICENSE_FILES = LICENSE$' "$br.mk" || why="$why; Buildroot's _LICENSE_FILES"
	grep -q "^sha256  $(sha256sum LICENSE | cut -d' ' -f1)  LICENSE\$" "$br.hash" ||
		why="$why; Buildroot's hash file has not LICENSE's sha256"
	grep -q '^SRCREV = "[0-9a-f]\{40\}"$' "$bb" || why="$why; Yocto's SRCREV is not a fixed commit"
	files=$(git ls-files --cached --others --exclude-standard tools/mcuctl scripts board)
	[ -n "$files" ] || why="$why; git ls-files listed no files"
	for f in $files; do
		case $f in *.md) continue ;; esac
		head -n 10 "$f" | grep -q 'SPDX-License-Identifier: GPL-2.0-only' || why="$why; no SPDX line in $f"
	done
	report "$case" "${why#; }" "LICENSE with GPL-2.0's text, the recipes' fields and checksums, SPDX lines"
}

# The config every recipe installs (the Debian package's, Yocto's,
# Buildroot's and OpenWrt's, each from board/) declares no MCU until the
# user edits it; the build systems' tests check what each installs.
case_config_declares_nothing() {
	if out=$(scripts/conf-declares.sh board/stm32f030f4_i2c.conf); then
		pass "$case" "board/stm32f030f4_i2c.conf has no MCU line outside a comment"
	else
		fail "$case" "it declares: $out"
	fi
}

# shellcheck disable=SC2086 # the list's words
[ $# -gt 0 ] || set -- $cases
for case; do
	case " $cases " in *" $case "*) ;; *) echo "board-test: no case '$case' (cases: $cases)" >&2; exit 2 ;; esac
done
plan $#
yocto_pid=
case " $* " in *" trees/yocto "*)
	scripts/board-yocto-test.sh >"$scratch/yocto.out" 2>&1 &
	yocto_pid=$!
	;;
esac
on_exit() {
	[ -z "$yocto_pid" ] || kill "$yocto_pid" 2>/dev/null || :
}
for case; do
	f=$(echo "${case%%/*}" | tr - _)
	# shellcheck disable=SC2046 # the argument after the /, or none
	"case_$f" $([ "$case" = "${case#*/}" ] || echo "${case#*/}")
done
summary
