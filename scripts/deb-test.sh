#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The Debian packages that `make deb` built, installed and removed again in
# a throw-away Debian system, never on this machine: run here, it runs itself
# in the release matrix's cached chroot of this machine's release, the one
# the packages were built for (scripts/distro-test.sh RELEASE, an overlay
# thrown away after), and dkms.conf's guard under Debian 12's dkms 3.0, the
# one it is written for, in Debian 12's (scripts/dkms-conf-test.sh), which
# the matrix's own chroots (DISTRO_INSIDE set) do not repeat.
# --roots: those chroots only, built where they are not current (make test
# builds them in the background ahead of this). First the DKMS cycle by hand, as board/README.md
# shows it: `make dkms-source` stages the sources and dkms.conf alone, dkms
# adds, builds and installs the module for every kernel there that has
# headers and I2C, and removes it again. The DKMS package builds and installs
# the module for every kernel there that has headers and I2C, and carries
# the boot path: the boot script, its unit (enabled) and sysvinit script,
# the config (a conffile that declares no MCU), the udev rule, the
# modules-load.d and sysusers.d files (group mcu). Each module DKMS
# installs, by hand or by the package, is the driver's (license,
# description, vermagic; no alias, no parameters; .BTF where the kernel
# builds module BTF). Removing the package keeps an
# edited config, purging it leaves nothing of it but the group, as Debian
# keeps a package's system groups. mcuctl runs, has its manual page and
# nothing of the boot path; the mipsel mcuctl is a MIPS32 binary.
# A kernel without I2C (Debian's cloud kernels) never breaks dpkg: with the
# DKMS package installed, installing such a kernel's headers finishes
# configured, the log says why the module is not built for it, and
# installing the DKMS package again still builds it for the others, with
# this machine's dkms (the release matrix, scripts/distro-test.sh, runs this
# test in Debian 13 and testing with theirs).
# There it needs root. It refuses to start when one of the packages, or a
# DKMS tree of the module, is already installed (someone else's: it is not
# touched), and removes what it installed, also when a step fails.
# Reports each case (scripts/report.sh: setup, then by-hand ... mipsel in
# the chroot, dkms-conf and packages from here) and "N passed, M failed".
# Usage: DEB_DIR=build/deb DEB_VERSION=0.1.0 [DEB_CROSS_ARCHES=mipsel] scripts/deb-test.sh
set -eu

dir=$(cd "${DEB_DIR:-build/deb}" && pwd)
version=${DEB_VERSION:-$(cat VERSION)}
cross=${DEB_CROSS_ARCHES-mipsel}
name=stm32f030f4_i2c
dkms_pkg=stm32f030f4-i2c-dkms
native=$(dpkg --print-architecture)
dkms_deb=$dir/${dkms_pkg}_$version-1_all.deb
mcuctl_deb=$dir/mcuctl_$version-1_$native.deb
mipsel_deb=
case " $cross " in *" mipsel "*) mipsel_deb=$dir/mcuctl_$version-1_mipsel.deb ;; esac

say() { echo "deb-test: $*"; }
# shellcheck source=scripts/report.sh
. scripts/report.sh
# The cases run in order, each on what the one before left; a failure ends
# the run, and the cases after it are reported skipped.
# cases NAME...: the run's cases; begin NAME: the one now running;
# die WHY: it failed
cases() { all_cases=$*; plan $#; }
begin() { cur=$1; }
die() {
	fail "$cur" "$*"
	after=
	for c in $all_cases; do
		[ -z "$after" ] || skip "$c" "not run: $cur failed"
		[ "$c" != "$cur" ] || after=1
	done
	summary
	exit 1
}

# the chroots: this machine's release, and Debian 12 for dkms.conf's guard
# shellcheck source=/dev/null
rel=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case $rel in
bookworm) rels=bookworm ;;
trixie | forky) rels="$rel bookworm" ;;
*) rels= ;;
esac
if [ "${1:-}" = --roots ]; then
	[ -n "$rels" ] || { echo "deb-test: no chroot of the release matrix is this machine's release '$rel'" >&2; exit 1; }
	# shellcheck disable=SC2086 # the list's words
	exec scripts/distro-test.sh --roots $rels
fi
if [ -z "${DISTRO_INSIDE:-}" ]; then
	if [ "$rel" = bookworm ]; then cases setup packages; else cases setup dkms-conf packages; fi
else
	cases setup by-hand package boot-path no-i2c-kernel remove purge mcuctl mipsel
fi
begin setup
[ -n "$rels" ] || [ -n "${DISTRO_INSIDE:-}" ] ||
	die "no chroot of the release matrix is this machine's release '$rel' (bookworm, trixie, forky)"
for f in $dkms_deb $mcuctl_deb $mipsel_deb; do
	[ -f "$f" ] || die "$f is missing (make deb)"
done
if [ -z "${DISTRO_INSIDE:-}" ]; then
	pass setup "$(for f in $dkms_deb $mcuctl_deb $mipsel_deb; do basename "$f"; done | paste -sd ' ' -)"
	if [ "$rel" != bookworm ]; then
		begin dkms-conf
		say "dkms.conf's guard in Debian 12's chroot (scripts/distro-test.sh bookworm)"
		DISTRO_STEPS="install-deps dkms-conf" scripts/distro-test.sh bookworm ||
			die "dkms.conf's guard in Debian 12's chroot (log: ${BUILD:-build}/distro/bookworm.log)"
		pass dkms-conf "in Debian 12's chroot"
	fi
	begin packages
	say "in $rel's chroot (scripts/distro-test.sh $rel), not on this machine"
	if DISTRO_STEPS="install-deps dkms-conf deb" DISTRO_DEBS=$dir DEB_CROSS_ARCHES=$cross \
		scripts/distro-test.sh "$rel"; then
		pass packages "in $rel's chroot"
		summary
		exit
	fi
	tail -n 40 "${BUILD:-build}/distro/$rel.log" >&2
	die "in $rel's chroot (log: ${BUILD:-build}/distro/$rel.log)"
fi
[ "$(id -u)" -eq 0 ] || die "needs root: it installs packages"

installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
for p in "$dkms_pkg" mcuctl; do
	! installed "$p" || die "$p is already installed here; remove it first (the test will not)"
done
for p in "/usr/src/$name-$version" "/var/lib/dkms/$name"; do
	[ ! -e "$p" ] || die "$p exists (a manual make dkms-source or dkms add)"
done

# The kernels DKMS is to build for: every one here with headers, and
# Debian's 6.12 amd64 headers (module BTF, compressed modules) from the VM
# cache when they are there, linked for the test only (link_build).
# The newest amd64 headers' ABI (of any flavour) names the cloud headers
# used below.
headers=$(scripts/debian-kdir.sh --install)
abi=${headers#/usr/src/linux-headers-}
abi=${abi%-amd64}
abi=${abi%-cloud}
abi=${abi%-rt}
made=
# CACHE and the guests' paths (cache.env), when the cache has them
. vm/cache.sh
[ "$native" != amd64 ] || link_build "$(vm/guests.sh kernels dkms | head -n 1)" || true

# has_i2c KERNEL: its configuration has I2C (built in or a module)
has_i2c() {
	for c in "/lib/modules/$1/build/include/config/auto.conf" "/lib/modules/$1/build/.config"; do
		[ -f "$c" ] || continue
		grep -q '^CONFIG_I2C=[ym]' "$c"
		return
	done
	return 0
}
# with_headers: the kernels here with headers
with_headers() {
	for m in /lib/modules/*; do
		[ -f "$m/build/Makefile" ] && echo "${m#/lib/modules/}"
	done
	return 0
}
[ -n "$(with_headers)" ] || die "no kernel with headers under /lib/modules"
pass setup "kernels with headers: $(with_headers | paste -sd ' ' -)"

groups_before=$(getent group | cut -d: -f1)
sysusers_groups=
[ ! -f board/sysusers.d/$name.conf ] ||
	sysusers_groups=$(awk '$1 == "g" || $1 == "u" { print $2 }' board/sysusers.d/$name.conf)
mods_before=$(find /lib/modules -path '*/updates/*' -name "$name.ko*" | sort)
tmp=$(mktemp -d)
export DEBIAN_FRONTEND=noninteractive
APT="apt-get -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends"
cloud_pkg=linux-headers-$abi-cloud-amd64
cloud_kernel=$abi-cloud-amd64
cloud_made=
src=/usr/src/$name-$version
byhand=

cleanup() {
	set +e
	if [ -n "$byhand" ]; then
		dkms remove -m "$name" -v "$version" --all >/dev/null 2>&1
		rm -rf "$src"
	fi
	[ -z "$cloud_made" ] || $APT remove --purge "$cloud_pkg" >/dev/null 2>&1
	for p in mcuctl "$dkms_pkg"; do
		installed "$p" && $APT remove --purge "$p" >/dev/null 2>&1
	done
	# the groups of the DKMS package's sysusers.d file that installing it created
	# (Debian keeps them on purge; this machine had none of them)
	for g in $sysusers_groups; do
		echo "$groups_before" | grep -qx "$g" && continue
		getent group "$g" >/dev/null && groupdel "$g" && say "removed group $g, made by the DKMS package's sysusers.d file"
	done
	[ -z "$made" ] || rm -rf "$made"
	rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# check_module KO KERNEL: KO, installed by DKMS for KERNEL, is the driver's
check_module() {
	modinfo -F vermagic "$1" | grep -q "^$2 " || die "$1's vermagic is not $2"
	[ "$(modinfo -F license "$1")" = GPL ] || die "$1's license is not GPL"
	[ "$(modinfo -F description "$1")" = "STM32F030F4 MCU driver" ] ||
		die "$1's description is '$(modinfo -F description "$1")'"
	[ -z "$(modinfo -F alias "$1")" ] || die "$1 declares an alias"
	[ -z "$(modinfo -F parm "$1")" ] || die "$1 has parameters"
	# the kernel builds module BTF: the module has it
	b=/lib/modules/$2/build
	[ -e "$b/vmlinux" ] && grep -q '^CONFIG_DEBUG_INFO_BTF_MODULES=y' "$b/.config" || return 0
	case $1 in
	*.xz) xz -dc "$1" >"$tmp/btf.ko" ;;
	*) cp "$1" "$tmp/btf.ko" ;;
	esac
	readelf -S "$tmp/btf.ko" | grep -q ' \.BTF ' || die "$1 has no .BTF section"
	say "$2: $1 has its .BTF section"
}

# check_dkms LOG: the module is installed, where modprobe finds it, for
# every kernel here with headers and I2C, and not built for those without
# I2C; LOG (of what installed the package or the headers) is shown when not
check_dkms() {
	for k in $(with_headers); do
		st=$(dkms status -m "$name" -v "$version" -k "$k")
		if ! has_i2c "$k"; then
			case $st in
			*": built"* | *": installed"*) cat "$1" >&2; die "dkms status for $k, which has no I2C: '$st'" ;;
			esac
			! find "/lib/modules/$k" -path '*/updates/*' -name "$name.ko*" | grep . ||
				die "a module is installed for $k, which has no I2C"
			say "$k: no I2C, not built"
			continue
		fi
		echo "$st"
		case $st in
		*": installed"*) ;;
		*) cat "$1" >&2; die "dkms status for $k: '$st', not installed" ;;
		esac
		# by name, through modules.dep, as modprobe finds it; a kernel whose
		# image is not installed has no modules.dep, and dkms runs no depmod
		# for it (headers alone, as Debian testing's linux-headers-amd64
		# installs them): there the file itself
		if [ -e "/lib/modules/$k/modules.dep" ]; then
			ko=$(modinfo -k "$k" -F filename "$name") || die "modinfo -k $k $name finds no module"
		else
			ko=
			for f in "/lib/modules/$k/updates/dkms/$name.ko"*; do [ ! -e "$f" ] || ko=$f; done
			[ -n "$ko" ] || die "no $name.ko under /lib/modules/$k/updates/dkms"
			say "$k: no modules.dep (its image is not installed): no depmod, the file checked"
		fi
		case $ko in
		"/lib/modules/$k/updates/dkms/$name.ko"*) ;;
		*) die "modinfo -k $k finds $ko, not DKMS's under /lib/modules/$k/updates/dkms" ;;
		esac
		check_module "$ko" "$k"
		say "$k: $ko"
	done
}

# The boot path, as the DKMS package installs it.
conf=/etc/$name.conf
unit=$name.service
wants=/etc/systemd/system/multi-user.target.wants/$unit
boot_files="/usr/sbin/${name}-init /etc/init.d/$name $conf /usr/lib/udev/rules.d/60-$name.rules
	/usr/lib/modules-load.d/$name.conf /usr/lib/sysusers.d/$name.conf"
runtime_rule=/run/udev/rules.d/60-$name.rules
check_boot_path() {
	for f in $boot_files; do
		[ -f "$f" ] || die "$dkms_pkg did not install $f"
	done
	for f in "/usr/sbin/${name}-init" "/etc/init.d/$name"; do
		[ -x "$f" ] || die "$f is not executable"
	done
	u=$(dpkg -L "$dkms_pkg" | grep "/systemd/system/$unit\$") || die "$dkms_pkg has no $unit"
	grep -q "^ExecStart=/usr/sbin/${name}-init start\$" "$u" || die "$u does not run /usr/sbin/${name}-init"
	[ "$(readlink -f "$wants")" = "$(readlink -f "$u")" ] || die "$unit is not enabled ($wants)"
	dpkg-query -W -f='${Conffiles}\n' "$dkms_pkg" | grep -q "^ $conf " || die "$conf is not a conffile"
	scripts/conf-declares.sh "$conf" || die "the installed $conf declares an MCU (above)"
	for g in $sysusers_groups; do
		getent group "$g" >/dev/null || die "installing $dkms_pkg did not create group $g"
	done
	say "boot path: $(echo "$boot_files" | tr -s "\n\t" "  ") $u, enabled; $conf a conffile that declares nothing"
}

# configured PACKAGE: dpkg has it installed and configured
configured() {
	[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

# --- by hand: make dkms-source, dkms add, build, install, remove -----------
begin by-hand
say "by hand: make dkms-source, then dkms for the kernels with headers and I2C"
byhand=1
make -s dkms-source
stray=$(find "$src" -type f ! \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \
	-o -name Kbuild -o -name '*.mk' -o -name '*.sh' -o -name dkms.conf \) | head -n 3)
[ -z "$stray" ] || die "make dkms-source staged $stray"
say "by hand: staged $(du -sk "$src" | cut -f1) KiB into $src"
dkms add -m "$name" -v "$version" >"$tmp/dkms.log" 2>&1 || { cat "$tmp/dkms.log" >&2; die "dkms add"; }
for k in $(with_headers); do
	has_i2c "$k" || continue
	for a in build install; do
		dkms "$a" -m "$name" -v "$version" -k "$k" >"$tmp/dkms.log" 2>&1 && continue
		cat "$tmp/dkms.log" >&2
		tail -n 40 "/var/lib/dkms/$name/$version/build/make.log" >&2 2>/dev/null || true
		die "dkms $a -k $k"
	done
	ko=$(find "/lib/modules/$k" -path '*/updates/*' -name "$name.ko*" | head -n 1)
	[ -n "$ko" ] || die "dkms install put no $name.ko under /lib/modules/$k"
	check_module "$ko" "$k"
	say "by hand: $k: $ko"
done
dkms remove -m "$name" -v "$version" --all >"$tmp/dkms.log" 2>&1 || { cat "$tmp/dkms.log" >&2; die "dkms remove --all"; }
[ "$(find /lib/modules -path '*/updates/*' -name "$name.ko*" | sort)" = "$mods_before" ] ||
	die "modules left after dkms remove: $(find /lib/modules -path '*/updates/*' -name "$name.ko*")"
[ ! -e "/var/lib/dkms/$name" ] || die "/var/lib/dkms/$name is left after dkms remove --all"
rm -rf "$src"
byhand=
pass by-hand "make dkms-source, dkms add, build, install, remove: no module or DKMS tree left"

# --- the DKMS package -----------------------------------------------------
begin package
say "installing $(basename "$dkms_deb")"
$APT install "$dkms_deb" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; die "apt-get install $dkms_deb"; }
[ -f "/usr/src/$name-$version/dkms.conf" ] || die "no /usr/src/$name-$version/dkms.conf"
check_dkms "$tmp/install.log"
pass package "built and installed for the kernels with headers and I2C"
begin boot-path
check_boot_path
pass boot-path

# --- a kernel without I2C, installed after the DKMS package -----------------
# Debian's cloud headers of the ABI of the newest amd64 headers here (their
# common headers and kbuild are installed with them): DKMS's hook runs for
# them when dpkg configures them, and must not fail it.
begin no-i2c-kernel
if [ "$native" = amd64 ]; then
	if installed "$cloud_pkg"; then
		say "$cloud_pkg is installed here already: kept; the package reinstalled instead"
		$APT install --reinstall "$cloud_pkg" >"$tmp/cloud.log" 2>&1 ||
			{ cat "$tmp/cloud.log" >&2; die "apt-get install --reinstall $cloud_pkg: dpkg stops"; }
	else
		ver=$(dpkg-query -W -f='${Version}' "linux-headers-$abi-amd64")
		say "installing $cloud_pkg=$ver (a kernel without I2C)"
		cloud_made=1
		$APT install "$cloud_pkg=$ver" >"$tmp/cloud.log" 2>&1 ||
			{ cat "$tmp/cloud.log" >&2; die "apt-get install $cloud_pkg: dpkg stops"; }
	fi
	configured "$cloud_pkg" || { cat "$tmp/cloud.log" >&2; die "$cloud_pkg is not configured: $(dpkg-query -W -f='${db:Status-Abbrev}' "$cloud_pkg")"; }
	! has_i2c "$cloud_kernel" || die "$cloud_kernel has I2C: not a kernel without it"
	why="$name/$version: not built for kernel $cloud_kernel: it has no I2C"
	grep -F "$why" "$tmp/cloud.log" || { cat "$tmp/cloud.log" >&2; die "the log of $cloud_pkg's install does not say '$why'"; }
	check_dkms "$tmp/cloud.log"
	say "$cloud_pkg configured, the module left out for it"

	# and the DKMS package installed again with it there: built for the
	# others again, skipped for it, dpkg finishes
	$APT install --reinstall "$dkms_deb" >"$tmp/install.log" 2>&1 ||
		{ cat "$tmp/install.log" >&2; die "apt-get install --reinstall $dkms_deb with $cloud_pkg installed"; }
	configured "$dkms_pkg" || die "$dkms_pkg is not configured after its reinstall"
	check_dkms "$tmp/install.log"
	say "$dkms_pkg reinstalled beside $cloud_pkg: built for the kernels with I2C"
	if [ -n "$cloud_made" ]; then
		$APT remove --purge "$cloud_pkg" >"$tmp/cloud.log" 2>&1 ||
			{ cat "$tmp/cloud.log" >&2; die "apt-get remove --purge $cloud_pkg"; }
		cloud_made=
	fi
	pass no-i2c-kernel "$cloud_pkg"
else
	skip no-i2c-kernel "Debian's kernels without I2C (cloud) are amd64's"
fi

# removed: the edited config stays (a conffile), the rest of the boot path
# goes, with the rule the boot script put in /run for this boot
begin remove
echo "# edited" >>"$conf"
mkdir -p "${runtime_rule%/*}" && : >"$runtime_rule"
$APT remove "$dkms_pkg" >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; die "apt-get remove $dkms_pkg"; }
[ "$(tail -n 1 "$conf" 2>/dev/null)" = "# edited" ] || die "removing $dkms_pkg did not keep the edited $conf"
for f in "/usr/sbin/${name}-init" /usr/lib/udev/rules.d/60-$name.rules "$runtime_rule"; do
	[ ! -e "$f" ] || die "$f is left after removing $dkms_pkg"
done
pass remove "the edited $conf kept, the boot script, the rules gone"
begin purge
$APT purge "$dkms_pkg" >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; die "apt-get purge $dkms_pkg"; }
! installed "$dkms_pkg" || die "$dkms_pkg is still known to dpkg after --purge"
for f in $boot_files "$wants"; do
	{ [ ! -e "$f" ] && [ ! -L "$f" ]; } || die "$f is left after the purge"
done
for g in $sysusers_groups; do
	getent group "$g" >/dev/null || die "the purge removed group $g (Debian keeps a package's system groups)"
done
[ -z "$(dkms status -m "$name")" ] || die "dkms status after the purge: $(dkms status -m "$name")"
for p in "/usr/src/$name-$version" "/var/lib/dkms/$name"; do
	[ ! -e "$p" ] || die "$p is left after the purge"
done
mods_after=$(find /lib/modules -path '*/updates/*' -name "$name.ko*" | sort)
[ "$mods_after" = "$mods_before" ] || die "modules left after the purge: $mods_after"
for k in $(with_headers); do
	! modinfo -k "$k" -F filename "$name" >/dev/null 2>&1 || die "modinfo -k $k still finds $name after the purge"
done
pass purge "no module, DKMS tree, source or boot file left; group $(echo "$sysusers_groups" | tr "\n" " ")kept"
# --- mcuctl ---------------------------------------------------------------
begin mcuctl
say "installing $(basename "$mcuctl_deb")"
$APT install "$mcuctl_deb" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; die "apt-get install $mcuctl_deb"; }
[ "$(command -v mcuctl)" = /usr/bin/mcuctl ] || die "mcuctl on PATH is $(command -v mcuctl), not /usr/bin/mcuctl"
[ "$(mcuctl --version)" = "mcuctl $version" ] || die "mcuctl --version says '$(mcuctl --version)', not 'mcuctl $version'"
man=$(man -w mcuctl) || die "man -w mcuctl finds no manual page"
[ "$man" = /usr/share/man/man1/mcuctl.1.gz ] || die "man -w mcuctl: $man"
# every option and subcommand that --help lists is in the manual page
LC_ALL=C MANWIDTH=200 man mcuctl 2>/dev/null | col -b >"$tmp/man.txt"
words=$( { mcuctl --help; mcuctl flash --help; mcuctl show --help; mcuctl flash read --help; } |
	sed -n -e 's/^  \(-[^ =]*\).*/\1/p' -e 's/^  \([a-z][a-z]*\)  .*/\1/p' | tr ',' '\n' | grep -vx -- '-h\|--help' | sort -u)
[ -n "$words" ] || die "no options or subcommands read from mcuctl --help"
for w in $words; do
	grep -qw -e "$w" "$tmp/man.txt" || die "mcuctl --help lists $w, the manual page does not"
done
say "mcuctl $version, $man, names all of: $(echo "$words" | tr '\n' ' ')"
# the tool alone: nothing that loads the module (which is not installed)
# or sets anything up at boot
boot=$(dpkg -L mcuctl | grep -E '/(modules-load|sysusers)\.d/|/udev/|/systemd/|^/etc/' || true)
[ -z "$boot" ] || die "mcuctl installs boot files without the module: $boot"
$APT remove --purge mcuctl >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; die "apt-get remove --purge mcuctl"; }
[ ! -e /usr/bin/mcuctl ] || die "/usr/bin/mcuctl is left after the purge"
pass mcuctl "installed, its manual page, nothing of the boot path; purged"

# --- the cross-built mcuctl -------------------------------------------------
begin mipsel
if [ -n "$mipsel_deb" ]; then
	[ "$(dpkg-deb -f "$mipsel_deb" Architecture)" = mipsel ] ||
		die "$mipsel_deb is for $(dpkg-deb -f "$mipsel_deb" Architecture)"
	dpkg-deb -x "$mipsel_deb" "$tmp/mipsel"
	kind=$(file -b "$tmp/mipsel/usr/bin/mcuctl")
	case $kind in
	"ELF 32-bit LSB "*", MIPS, MIPS32"*) ;;
	*) die "mipsel /usr/bin/mcuctl is $kind" ;;
	esac
	pass mipsel "$kind"
else
	skip mipsel "make deb builds no mipsel package on this release"
fi

say "dkms $(dpkg-query -W -f='${Version}' dkms)"
summary
