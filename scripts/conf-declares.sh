#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The lines of the boot script's config that declare an MCU (an address,
# 0x hex, outside a comment): printed as FILE:LINE: TEXT, exit 1 if there is
# one. What a package ships must declare nothing until the user edits it.
# Usage: scripts/conf-declares.sh CONF...
set -eu
[ $# -gt 0 ] || { echo "usage: scripts/conf-declares.sh CONF..." >&2; exit 2; }
for f; do
	[ -f "$f" ] || { echo "conf-declares: $f: no such file" >&2; exit 2; }
done
awk '{ t = $0; sub(/#.*/, "", t) }
	t ~ /(^|[ \t])0[xX][0-9a-fA-F]+([ \t]|$)/ { print FILENAME ":" FNR ": " $0; found = 1 }
	END { exit found }' "$@"
