#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Prints the build tree of Debian's newest installed amd64 kernel headers
# of the plain flavour (not cloud, whose kernels have no I2C, nor rt);
# with --install, installs linux-headers-amd64 first when there are none.
set -e
cd "$(dirname "$0")/.."
newest() {
	for d in /usr/src/linux-headers-*-amd64; do
		case $d in *-cloud-amd64 | *-rt-amd64 | *"*"*) continue ;; esac
		echo "$d"
	done | sort -V | tail -n 1
}
dir=$(newest)
if [ -z "$dir" ] && [ "${1:-}" = --install ]; then
	scripts/install-deps.sh module
	dir=$(newest)
fi
[ -n "$dir" ] || { echo "no kernel headers: install linux-headers-amd64 or set KDIR" >&2; exit 1; }
echo "$dir"
