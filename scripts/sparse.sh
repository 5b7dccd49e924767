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
trap 'rm -f "$log" "$log.c"' EXIT
# Kernels since 6.15 first ask scripts/checker-valid.sh whether sparse
# takes their headers' __typeof_unqual__, and turn C=2 off when not. Some
# kbuild packages leave that script out (Debian's 7.2): kbuild then turns
# sparse off whatever it is. There the same question is asked here, and
# sparse forced on (kbuild's variable for C=, given on the command line);
# kbuild's two lines about the missing script are left out of the log.
src=$(sed -n 's|^include \(/.*\)/Makefile$|\1|p' "$kdir/Makefile" | tail -n 1)
src=${src:-$kdir}
checksrc=C=2
missing="$src/scripts/checker-valid.sh"
if grep -q 'scripts/checker-valid.sh' "$src/Makefile" 2>/dev/null && [ ! -e "$missing" ]; then
	printf 'static inline int u(const int *q)\n{\n\t__typeof_unqual__(*q) v = *q;\n\treturn v;\n}\n' >"$log.c"
	# (sparse exits 0 on errors: its output tells)
	out=$(sparse "$log.c" 2>&1) || out="$out (exit status $?)"
	case $out in *error* | *"exit status"*)
		echo "sparse.sh: $(sparse --version 2>&1) cannot check against $kdir: it does not take" \
			"__typeof_unqual__, which the tree's headers use: $out" >&2
		exit 1 ;;
	esac
	echo "sparse.sh: $kdir lacks $missing: sparse, which takes __typeof_unqual__, is forced on"
	checksrc=KBUILD_CHECKSRC=2
fi
status=0
scripts/module-build.sh "$kdir" "$checksrc" CHECK=sparse "$@" >"$log" 2>&1 || status=$?
if [ "$checksrc" = C=2 ]; then cat "$log"
else grep -v -e "$missing: " -e 'specified, but sparse is not available or not up to date' "$log" || true
fi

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
