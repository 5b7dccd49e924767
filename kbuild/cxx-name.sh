#!/bin/sh
# SPDX-License-Identifier: GPL-2.0
#
# Prints the C++ compiler that goes with the C compiler $CC: the words of
# CC as given, the compiler's own file name changed in its last word-part
# only (mipsel-linux-gnu-gcc -> mipsel-linux-gnu-g++, gcc-12 -> g++-12,
# clang -> clang++, cc -> c++; a version after it is kept). Its directory
# and every other word (a wrapper such as ccache, arguments such as
# --sysroot=...) stay as they are, whatever they contain. The compiler is
# the first word that is no option and has such a name; when no word has
# one, nothing is printed and the caller asks for KBUILD_CXX.
#
# Use: cxx-name.sh CC-WORD...
out="" done=""
for w in "$@"; do
	if [ -z "$done" ]; then
		case $w in
		-*) ;;
		*)
			name=${w##*/}
			dir=${w%"$name"}
			cxx=$(printf '%s\n' "$name" | sed -n -E \
				-e 's/^(.*-)?gcc(-[0-9][0-9.]*)?$/\1g++\2/p;t' \
				-e 's/^(.*-)?clang(-[0-9][0-9.]*)?$/\1clang++\2/p;t' \
				-e 's/^(.*-)?cc(-[0-9][0-9.]*)?$/\1c++\2/p')
			[ -z "$cxx" ] || { w=$dir$cxx; done=1; }
			;;
		esac
	fi
	out="$out${out:+ }$w"
done
[ -n "$done" ] && printf '%s\n' "$out"
exit 0
