#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# sparse over the driver's C files: the module build (scripts/module-build.sh,
# as make module runs it) with C=2 CHECK=sparse, which checks every file
# whether or not it is rebuilt. Fails when the build fails, when sparse did
# not run, or on any sparse warning or error in the driver's folders
# (scripts/driver-sources.sh) or kbuild/.
# Usage: scripts/sparse.sh KDIR [make arguments, e.g. ARCH=...]
# (make check gives it make module's KDIR)
set -eu
kdir=${1:?usage: scripts/sparse.sh KDIR [make arguments]}
shift
cd "$(dirname "$0")/.."

scripts/install-deps.sh sparse

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
scripts/module-build.sh "$kdir" C=2 CHECK=sparse "$@" >"$log" 2>&1 || status=$?
cat "$log"

checked=$(grep -c '^ *CHECK ' "$log" || true)
if [ "$checked" -eq 0 ]; then
	echo "sparse.sh: sparse checked no file" >&2
	exit 1
fi
here=$(pwd)
dirs=$(scripts/driver-sources.sh dirs)
# shellcheck disable=SC2086 # one folder a word
dirs=$(printf '%s|' $dirs)
findings=$(grep -E "^(($here/)?(${dirs}kbuild)/[^:]+):[0-9]+(:[0-9]+)?: (warning|error)" "$log" || true)
if [ -n "$findings" ]; then
	echo "sparse.sh: sparse findings in the driver:" >&2
	echo "$findings" >&2
	exit 1
fi
if [ $status -ne 0 ]; then
	echo "sparse.sh: the module build failed (status $status)" >&2
	exit 1
fi
echo "sparse.sh: $checked files checked, no warnings"
