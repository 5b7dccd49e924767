#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Static build of mcuctl, for a board or a test guest, through its Makefile:
#   build-static.sh mipsel [OUTDIR]   little-endian MIPS32 (default build/mipsel)
#   build-static.sh amd64 [OUTDIR]    x86-64 (default build/amd64)
#   build-static.sh cross OUTDIR      any target: CROSS_CXX=<prefix>g++
# CROSS_CXX also names the compiler for mipsel and amd64 (default
# mipsel-linux-gnu-g++, g++). Needs libcli11-dev and nlohmann-json3-dev, and
# the cross compiler (Debian: g++-<triplet>, e.g. g++-aarch64-linux-gnu).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
arch=${1:?usage: build-static.sh mipsel|amd64|cross [OUTDIR]}
out=${2:-$here/../../build/$arch}
case $arch in
mipsel) cxx=${CROSS_CXX:-mipsel-linux-gnu-g++} ;;
amd64) cxx=${CROSS_CXX:-g++} ;;
cross) cxx=${CROSS_CXX:?build-static.sh cross: set CROSS_CXX to the g++ of the target} ;;
*) echo "build-static.sh: unknown arch $arch" >&2; exit 2 ;;
esac
make -C "$here" --no-print-directory OUT="$out" CXX="$cxx" STATIC=1 HEADERS=/usr/include
file "$out/mcuctl"
