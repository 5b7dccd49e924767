#!/bin/sh
# Static build of mcuctl for a little-endian MIPS32 board (and the Malta
# guest): build-mipsel.sh [OUTDIR], default build/mipsel at the repo root.
# Needs g++-mipsel-linux-gnu, libcli11-dev and nlohmann-json3-dev.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/mipsel}
cxx=${MIPSEL_CXX:-mipsel-linux-gnu-g++}

command -v "$cxx" >/dev/null || {
	echo "build-mipsel.sh: $cxx not found (apt-get install g++-mipsel-linux-gnu)" >&2
	exit 1
}
for h in /usr/include/CLI/CLI.hpp /usr/include/nlohmann/json.hpp; do
	test -f "$h" || {
		echo "build-mipsel.sh: $h missing (apt-get install libcli11-dev nlohmann-json3-dev)" >&2
		exit 1
	}
done

# The cross compiler does not search the host's /usr/include; hand it only
# the two header-only libraries, not the host's libc headers.
inc="$out/include"
mkdir -p "$inc"
ln -sfn /usr/include/CLI "$inc/CLI"
ln -sfn /usr/include/nlohmann "$inc/nlohmann"

"$cxx" -std=c++17 -O2 -Wall -Wextra -static -s -D_FILE_OFFSET_BITS=64 \
	-isystem "$inc" -I"$here/src" \
	"$here/src/main.cpp" "$here/src/mcuctl.cpp" "$here/src/io.cpp" \
	-o "$out/mcuctl"
file "$out/mcuctl"
