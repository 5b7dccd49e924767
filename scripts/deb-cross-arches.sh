#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Prints those of the architectures given (default: mipsel) that the
# machine's Debian archive still carries, by the Architectures field of the
# Release files apt has fetched: a cross-built package needs the target's
# C and C++ runtimes as packages of that architecture (dpkg-shlibdeps reads
# their symbols files), and one built against another release's libraries
# could not be installed anywhere. Debian 12 is the last release with
# mipsel. Without Release files (apt-get update never run) a Debian up to
# 12 counts as having it. With -v, says on stderr, in one line each, which
# it leaves out. With -i (make deb's builds), only those whose C runtime is
# installed too: scripts/install-deps.sh cannot install it where this
# machine's libc6 is of a version the archive builds no package of for the
# architecture (Debian 12's security suite builds no mipsel).
# Usage: scripts/deb-cross-arches.sh [-v] [-i] [arch...]
set -eu
verbose='' installed=''
while :; do
	case ${1:-} in
	-v) verbose=1 ;;
	-i) installed=1 ;;
	*) break ;;
	esac
	shift
done
lists=/var/lib/apt/lists
PRETTY_NAME='' VERSION_ID=''
# shellcheck source=/dev/null
[ ! -r /etc/os-release ] || . /etc/os-release
if ls "$lists"/*Release >/dev/null 2>&1; then
	offered=$(sed -n 's/^Architectures: //p' "$lists"/*Release | tr ' ' '\n' | sort -u)
else
	case $VERSION_ID in
	[0-9] | 1[0-2]) offered=mipsel ;;
	*) offered= ;;
	esac
fi
out=
[ $# -gt 0 ] || set -- mipsel
for a in "$@"; do
	if ! echo "$offered" | grep -qx "$a"; then
		why="${PRETTY_NAME:-this release} has no $a architecture$(
			[ "$a" != mipsel ] || echo ' (they are built on Debian 12, its last release with mipsel)')"
	elif [ -n "$installed" ] && ! dpkg-query -W -f='${Status}' "libc6:$a" 2>/dev/null | grep -q "ok installed"; then
		why="libc6:$a is not installed (scripts/install-deps.sh deb installs it where it can be, beside this machine's libc6 $(
			dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)" 2>/dev/null))"
	else
		out="$out $a"
		continue
	fi
	[ -z "$verbose" ] || echo "deb: no $a packages here: $why" >&2
done
echo "${out# }"
