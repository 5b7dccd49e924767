#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The board build systems' own trees (oe-core and BitBake, Buildroot,
# OpenWrt), as snapshots NAME.tar.xz in $BOARD_TREES_DIR (default:
# shared/board-trees next to the repository, ../shared/board-trees from it),
# each unpacked once into $CACHE/board-trees/NAME and again when its tarball
# is newer than the unpacked tree. Prints each tree's directory.
# Usage: scripts/board-trees.sh NAME...   (e.g. oe-core-wrynose bitbake-2.18)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=/dev/null # CACHE
. "$repo/vm/cache.sh"
trees=${BOARD_TREES_DIR:-$(cd "$repo/.." && pwd)/shared/board-trees}
for name in "$@"; do
	tarball=$trees/$name.tar.xz dir=$CACHE/board-trees/$name
	if [ ! -r "$tarball" ]; then
		echo "board-trees: no $tarball (set BOARD_TREES_DIR to the directory of the snapshots)" >&2
		exit 2
	fi
	if [ ! -e "$dir/.unpacked" ] || [ -n "$(find "$tarball" -newer "$dir/.unpacked")" ]; then
		echo "board-trees: unpacking $tarball" >&2
		tmp=$CACHE/board-trees/.$name.tmp
		rm -rf "$tmp"
		mkdir -p "$tmp"
		tar -C "$tmp" -xJf "$tarball"
		touch -r "$tarball" "$tmp/$name/.unpacked"
		rm -rf "$dir"
		mv "$tmp/$name" "$dir"
		rmdir "$tmp"
	fi
	echo "$dir"
done
