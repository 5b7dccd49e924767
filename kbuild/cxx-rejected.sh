#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# Prints those of the given C flags that only C takes: the C++ compiler
# rejects each on its own (with -Werror, so "valid for C but not for C++"
# counts) while the C compiler takes it. Asking both compilers keeps flags
# that need a companion to be valid (-fasan-shadow-offset without
# -fsanitize) on the command line.
#
# The answer is kept in DIR, keyed on both compilers and the flag set, so
# that each is asked once per build, not once per object (md5sum: Yocto's
# HOSTTOOLS, the only tools its builds find, have no cksum).
#
# Use: cxx-rejected.sh DIR "CC" "CXX" FLAG...
dir=$1 cc=$2 cxx=$3
shift 3

key=$( { $cc --version; $cxx --version; echo "$cc|$cxx|$*"; } 2>&1 |
	md5sum | cut -d" " -f1)
cache=$dir/.cxx-rejected-$key.tmp
# (make clean may remove the file at any moment: a failed read asks again)
if known=$(cat "$cache" 2>/dev/null); then
	echo "$known"
	exit 0
fi

rejected=
for flag in "$@"; do
	$cxx -Werror "$flag" -x c++ -c -o /dev/null /dev/null \
		>/dev/null 2>&1 && continue
	$cc -Werror "$flag" -x c -c -o /dev/null /dev/null \
		>/dev/null 2>&1 || continue
	rejected="$rejected $flag"
done
rejected=${rejected# }
{ echo "$rejected" >"$cache.$$" && mv -f "$cache.$$" "$cache"; } 2>/dev/null
echo "$rejected"
