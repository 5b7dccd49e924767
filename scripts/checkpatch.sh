#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Kernel coding style of the driver's C sources and headers: checkpatch.pl
# --strict from Debian's linux-source-6.1, run on each file (-f, --no-tree).
# The driver logs at the default level on purpose, so only checkpatch's two
# warnings about printk without a KERN_<LEVEL> (or with KERN_DEFAULT) are
# ignored; any other error, warning or check fails.
# Usage: scripts/checkpatch.sh [FILE...]   (default: the driver's folders, as
# scripts/driver-sources.sh reads them from Kbuild, and kbuild/)
set -eu
cd "$(dirname "$0")/.."

cache=${CHECKPATCH_CACHE:-$PWD/.cache/checkpatch}
tarball=/usr/src/linux-source-6.1.tar.xz
tools="checkpatch.pl spelling.txt const_structs.checkpatch"

have_tools() {
	for f in $tools; do
		[ -s "$cache/$f" ] || return 1
	done
}

if ! have_tools; then
	[ -f "$tarball" ] || scripts/install-deps.sh linux-source-6.1
	mkdir -p "$cache"
	members=
	for f in $tools; do
		members="$members linux-source-6.1/scripts/$f"
	done
	# shellcheck disable=SC2086
	tar -xJf "$tarball" -C "$cache" --strip-components=2 $members
	have_tools
fi
command -v perl >/dev/null

if [ $# -eq 0 ]; then
	dirs=$(scripts/driver-sources.sh dirs)
	set -- $(find $dirs kbuild -maxdepth 1 -type f \
		\( -name '*.c' -o -name '*.h' \) ! -name '*.mod.c' 2>/dev/null | sort)
fi
[ $# -gt 0 ] || { echo "checkpatch.sh: no driver sources found" >&2; exit 1; }

status=0
for f in "$@"; do
	ignore=PRINTK_WITHOUT_KERN_LEVEL,PREFER_PR_LEVEL
	# The one line that reads the kernel version, for an out-of-tree
	# module that builds from 4.9 on.
	[ "$f" = attrs/mcu_compat.h ] && ignore=$ignore,LINUX_VERSION_CODE
	# A record's mode is read twice: as the file's mode and to choose its
	# store. The records are defined one per
	# line of the register table, whose lines cannot end in the semicolon
	# (the attribute lists are made from them too): the defining macros
	# carry it.
	[ "$f" = attrs/mcu_attrs.c ] && ignore=$ignore,MACRO_ARG_REUSE,TRAILING_SEMICOLON
	if ! perl "$cache/checkpatch.pl" --strict --no-tree --show-types --terse \
		--ignore "$ignore" -f "$f"; then
		status=1
	fi
done
if [ $status -ne 0 ]; then
	echo "checkpatch.sh: style problems found (above)" >&2
else
	echo "checkpatch.sh: $# files clean"
fi
exit $status
