#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The Debian packages that `make deb` built, installed on this machine and
# removed again: the DKMS package builds and installs the module for every
# kernel here that has headers, and its purge leaves nothing; mcuctl runs
# and has its manual page; the mipsel mcuctl is a MIPS32 binary.
# Needs root. Refuses to start when one of the packages, or a DKMS tree of
# the module, is already on the machine (someone else's: it is not touched);
# removes what it installed, also when a step fails.
# Usage: DEB_DIR=build/deb DEB_VERSION=0.1.0 scripts/deb-test.sh
set -eu

dir=$(cd "${DEB_DIR:-build/deb}" && pwd)
version=${DEB_VERSION:-$(cat VERSION)}
name=stm32f030f4_i2c
dkms_pkg=stm32f030f4-i2c-dkms
native=$(dpkg --print-architecture)
dkms_deb=$dir/${dkms_pkg}_$version-1_all.deb
mcuctl_deb=$dir/mcuctl_$version-1_$native.deb
mipsel_deb=$dir/mcuctl_$version-1_mipsel.deb

say() { echo "deb-test: $*"; }
fail() { echo "deb-test: FAILED: $*" >&2; exit 1; }

for f in "$dkms_deb" "$mcuctl_deb" "$mipsel_deb"; do
	[ -f "$f" ] || fail "$f is missing (make deb)"
done
[ "$(id -u)" -eq 0 ] || fail "needs root: it installs packages"

installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qv '^not-installed$'; }
for p in "$dkms_pkg" mcuctl; do
	! installed "$p" || fail "$p is already installed here; remove it first (the test will not)"
done
for p in "/usr/src/$name-$version" "/var/lib/dkms/$name"; do
	[ ! -e "$p" ] || fail "$p exists (a dkms-test running, or a manual dkms add)"
done

# The kernels DKMS is to build for: every one here with headers, and
# Debian's 6.12 amd64 headers (module BTF, compressed modules) from the VM
# cache when they are there, linked for the test only (link_612_build).
scripts/debian-kdir.sh --install >/dev/null
made=
here=vm
. vm/cache.sh
if [ "$native" = amd64 ] && [ -f "$CACHE/cache.env" ]; then
	. "$CACHE/cache.env"
	link_612_build
fi
kernels=
for m in /lib/modules/*; do
	[ -f "$m/build/Makefile" ] && kernels="$kernels ${m#/lib/modules/}"
done
[ -n "$kernels" ] || fail "no kernel with headers under /lib/modules"

groups_before=$(getent group | cut -d: -f1)
sysusers_groups=
[ ! -f board/sysusers.d/$name.conf ] ||
	sysusers_groups=$(awk '$1 == "g" || $1 == "u" { print $2 }' board/sysusers.d/$name.conf)
mods_before=$(find /lib/modules -path '*/updates/*' -name "$name.ko*" | sort)
tmp=$(mktemp -d)
export DEBIAN_FRONTEND=noninteractive
APT="apt-get -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends"

cleanup() {
	set +e
	for p in mcuctl "$dkms_pkg"; do
		installed "$p" && $APT remove --purge "$p" >/dev/null 2>&1
	done
	# the groups of mcuctl's sysusers.d file that installing it created
	# (Debian keeps them on purge; this machine had none of them)
	for g in $sysusers_groups; do
		echo "$groups_before" | grep -qx "$g" && continue
		getent group "$g" >/dev/null && groupdel "$g" && say "removed group $g, made by mcuctl's sysusers.d file"
	done
	[ -z "$made" ] || rm -rf "$made"
	rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- the DKMS package -----------------------------------------------------
say "installing $(basename "$dkms_deb") (kernels with headers:$kernels)"
$APT install "$dkms_deb" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt-get install $dkms_deb"; }
[ -f "/usr/src/$name-$version/dkms.conf" ] || fail "no /usr/src/$name-$version/dkms.conf"
for k in $kernels; do
	st=$(dkms status -m "$name" -v "$version" -k "$k")
	echo "$st"
	case $st in
	*": installed"*) ;;
	*) cat "$tmp/install.log" >&2; fail "dkms status for $k: '$st', not installed" ;;
	esac
	# by name, through modules.dep, as modprobe finds it
	ko=$(modinfo -k "$k" -F filename "$name") || fail "modinfo -k $k $name finds no module"
	case $ko in
	"/lib/modules/$k/updates/dkms/$name.ko"*) ;;
	*) fail "modinfo -k $k finds $ko, not DKMS's under /lib/modules/$k/updates/dkms" ;;
	esac
	modinfo -F vermagic "$ko" | grep -q "^$k " || fail "$ko's vermagic is not $k"
	[ "$(modinfo -F license "$ko")" = GPL ] || fail "$ko's license is not GPL"
	say "$k: $ko"
done

$APT remove --purge "$dkms_pkg" >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "apt-get remove --purge $dkms_pkg"; }
! installed "$dkms_pkg" || fail "$dkms_pkg is still known to dpkg after --purge"
[ -z "$(dkms status -m "$name")" ] || fail "dkms status after the purge: $(dkms status -m "$name")"
for p in "/usr/src/$name-$version" "/var/lib/dkms/$name"; do
	[ ! -e "$p" ] || fail "$p is left after the purge"
done
mods_after=$(find /lib/modules -path '*/updates/*' -name "$name.ko*" | sort)
[ "$mods_after" = "$mods_before" ] || fail "modules left after the purge: $mods_after"
for k in $kernels; do
	! modinfo -k "$k" -F filename "$name" >/dev/null 2>&1 || fail "modinfo -k $k still finds $name after the purge"
done
say "purged: no module, DKMS tree or source left"

# --- mcuctl ---------------------------------------------------------------
say "installing $(basename "$mcuctl_deb")"
$APT install "$mcuctl_deb" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt-get install $mcuctl_deb"; }
[ "$(command -v mcuctl)" = /usr/bin/mcuctl ] || fail "mcuctl on PATH is $(command -v mcuctl), not /usr/bin/mcuctl"
[ "$(mcuctl --version)" = "mcuctl $version" ] || fail "mcuctl --version says '$(mcuctl --version)', not 'mcuctl $version'"
man=$(man -w mcuctl) || fail "man -w mcuctl finds no manual page"
[ "$man" = /usr/share/man/man1/mcuctl.1.gz ] || fail "man -w mcuctl: $man"
# every option and subcommand that --help lists is in the manual page
LC_ALL=C MANWIDTH=200 man mcuctl 2>/dev/null | col -b >"$tmp/man.txt"
words=$( { mcuctl --help; mcuctl flash --help; mcuctl show --help; mcuctl flash read --help; } |
	sed -n -e 's/^  \(-[^ =]*\).*/\1/p' -e 's/^  \([a-z][a-z]*\)  .*/\1/p' | tr ',' '\n' | grep -vx -- '-h\|--help' | sort -u)
[ -n "$words" ] || fail "no options or subcommands read from mcuctl --help"
for w in $words; do
	grep -qw -e "$w" "$tmp/man.txt" || fail "mcuctl --help lists $w, the manual page does not"
done
say "mcuctl $version, $man, names all of: $(echo "$words" | tr '\n' ' ')"
for f in /usr/lib/udev/rules.d/60-$name.rules /usr/lib/modules-load.d/$name.conf; do
	[ -f "$f" ] || fail "mcuctl did not install $f"
done
if [ -f board/sysusers.d/$name.conf ]; then
	[ -f /usr/lib/sysusers.d/$name.conf ] || fail "mcuctl did not install /usr/lib/sysusers.d/$name.conf"
	for g in $sysusers_groups; do
		getent group "$g" >/dev/null || fail "installing mcuctl did not create group $g"
	done
fi
$APT remove --purge mcuctl >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "apt-get remove --purge mcuctl"; }
[ ! -e /usr/bin/mcuctl ] || fail "/usr/bin/mcuctl is left after the purge"

# --- the cross-built mcuctl -------------------------------------------------
[ "$(dpkg-deb -f "$mipsel_deb" Architecture)" = mipsel ] ||
	fail "$mipsel_deb is for $(dpkg-deb -f "$mipsel_deb" Architecture)"
dpkg-deb -x "$mipsel_deb" "$tmp/mipsel"
kind=$(file -b "$tmp/mipsel/usr/bin/mcuctl")
case $kind in
"ELF 32-bit LSB "*", MIPS, MIPS32"*) ;;
*) fail "mipsel /usr/bin/mcuctl is $kind" ;;
esac
say "mipsel: $kind"
say "passed"
