#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The driver's sources, read from the one place that lists them: the
# objects of stm32f030f4_i2c-y in the Kbuild file (each built from the .c or
# the .cpp of its name). For the host build, the guest module build, the
# style checks and DKMS staging.
#
#   scripts/driver-sources.sh dirs    the source folders, one a line
#   scripts/driver-sources.sh files   the .c and .cpp files, one a line
set -eu
cd "$(dirname "$0")/.."
what=${1:?usage: scripts/driver-sources.sh dirs|files}

# the assignment and its continuation lines, split into words
objs=$(sed -n '/^stm32f030f4_i2c-y[[:space:]]*:=/,/[^\\]$/p' Kbuild |
	tr ' \t\\' '\n\n\n' | grep '\.o$') || true
[ -n "$objs" ] || { echo "driver-sources.sh: no objects in Kbuild" >&2; exit 1; }

case $what in
dirs)
	for o in $objs; do
		echo "${o%/*}"
	done | awk '!seen[$0]++' ;;
files)
	for o in $objs; do
		for f in "${o%.o}.c" "${o%.o}.cpp"; do
			if [ -f "$f" ]; then echo "$f"; fi
		done
	done ;;
*) echo "driver-sources.sh: dirs or files, not $what" >&2; exit 2 ;;
esac
