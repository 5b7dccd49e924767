#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Static build of mcuctl, for a board or a test guest:
#   build-static.sh mipsel [OUTDIR]   little-endian MIPS32 (default build/mipsel)
#   build-static.sh amd64 [OUTDIR]    x86-64 (default build/amd64)
#   build-static.sh cross OUTDIR      any target: CROSS_CXX=<prefix>g++
# CROSS_CXX also names the compiler for mipsel and amd64 (default
# mipsel-linux-gnu-g++, g++). Needs libcli11-dev and nlohmann-json3-dev, and
# the cross compiler (Debian: g++-<triplet>, e.g. g++-aarch64-linux-gnu).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=${1:?usage: build-static.sh mipsel|amd64|cross [OUTDIR]}
out=${2:-$root/build/$arch}
case $arch in
mipsel) cxx=${CROSS_CXX:-mipsel-linux-gnu-g++} ;;
amd64) cxx=${CROSS_CXX:-g++} ;;
cross) cxx=${CROSS_CXX:?build-static.sh cross: set CROSS_CXX to the g++ of the target} ;;
*) echo "build-static.sh: unknown arch $arch" >&2; exit 2 ;;
esac

command -v "$cxx" >/dev/null || {
	prefix=${cxx##*/}
	prefix=${prefix%g++}
	prefix=${prefix%-}
	echo "build-static.sh: $cxx not found (Debian: apt-get install g++${prefix:+-$prefix};" \
		"make install MCUCTL=no installs the module only)" >&2
	exit 1
}
# -mno-shared: an executable's own calls need not go through the GOT as a
# shared object's do (MIPS code is position-independent by default)
case $("$cxx" -dumpmachine) in
mips*) arch_flags=-mno-shared ;;
*) arch_flags= ;;
esac
for h in /usr/include/CLI/CLI.hpp /usr/include/nlohmann/json.hpp; do
	test -f "$h" || {
		echo "build-static.sh: $h missing (apt-get install libcli11-dev nlohmann-json3-dev)" >&2
		exit 1
	}
done

# A cross compiler does not search the host's /usr/include; hand it only the
# two header-only libraries, not the host's libc headers.
inc="$out/include"
mkdir -p "$inc"
ln -sfn /usr/include/CLI "$inc/CLI"
ln -sfn /usr/include/nlohmann "$inc/nlohmann"

# Start-up is most of a one-shot command's time: the unused functions of the
# libraries are left out (a third of the binary, fewer pages to fault in).
# -Os makes it 6% smaller but runs more instructions. --eh-frame-hdr would not
# spare the first exception its sort of every frame description: a static
# link registers them through crtbeginT.o, and the unwinder sorts what is
# registered; so mcuctl throws only where CLI11 reports a bad command line.
# shellcheck disable=SC2086
"$cxx" -std=c++17 -O2 -Wall -Wextra -static -s -D_FILE_OFFSET_BITS=64 \
	-ffunction-sections -fdata-sections -Wl,--gc-sections $arch_flags \
	-isystem "$inc" -I"$here/src" -I"$root/attrs" \
	"$here/src/main.cpp" "$here/src/mcuctl.cpp" "$here/src/io.cpp" \
	-o "$out/mcuctl"
file "$out/mcuctl"
