#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Build a small x86_64 kernel with the kernel's runtime checkers (KASAN,
# lockdep, atomic-sleep checks, kmemleak, hung-task detection) from a Debian
# linux-source package: vm/kernels' debug kernel ("from debug SOURCE", its
# image), for its guests of vm/guests. Nothing is installed on this machine
# but the source package: source, objects and the image stay in the cache.
#
#   vm/debug-kernel/build.sh        build what is missing, print cache.env
#
# Cache: $VM_CACHE (as vm/fetch.sh), under debug-kernel/:
#   src/      the unpacked source        build/  objects, also the KDIR for
#   root/     modules_install output             out-of-tree modules
#   cache.env   KDIR_KEY, KERNEL_KEY, KREL_KEY, MODULES_KEY as the top cache.env has
#               them for the fetched kernels (vm/guests.sh env reads both)
# VM_JOBS: parallel jobs (default: nproc).
# shellcheck disable=SC2154 # e_*: vm/guests.sh entries
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
. "$repo/vm/cache.sh"
eval "$("$repo/vm/guests.sh" entries | grep "^e_kind=kernel .* e_from='debug ")"
key=$e_name pkg=${e_from#debug }
top=$CACHE/debug-kernel
src=$top/src/$pkg
obj=$top/build
jobs=${VM_JOBS:-$(nproc)}
log() { echo "debug-kernel: $*" >&2; }

# One build at a time: make test starts one in the background long before
# its step, which then waits here for it.
mkdir -p "$top"
exec 9>"$top/.lock"
flock 9

"$repo/scripts/install-deps.sh" debugkernel

tarball=/usr/src/$pkg.tar.xz
srcver=$(dpkg-query -W -f='${Version}' "$pkg")
mkdir -p "$top/src" "$obj"
if [ "$(cat "$top/src/.version" 2>/dev/null)" != "$srcver" ]; then
	log "unpacking $pkg $srcver"
	rm -rf "$src" "$obj"
	mkdir -p "$obj"
	tar -C "$top/src" -xJf "$tarball"
	echo "$srcver" >"$top/src/.version"
fi

t0=$(date +%s)
# configuration: tinyconfig plus the fragment, redone when the fragment changes
stamp=$obj/.fragment
if ! cmp -s "$here/config.fragment" "$stamp" || [ ! -e "$obj/.config" ]; then
	log "configuring (tinyconfig + config.fragment)"
	make -C "$src" O="$obj" -s tinyconfig >&2
	"$src/scripts/kconfig/merge_config.sh" -m -O "$obj" "$obj/.config" \
		"$here/config.fragment" >/dev/null
	make -C "$src" O="$obj" -s olddefconfig >&2
	# every option asked for must have survived the dependency resolution
	bad=0
	grep -E '^CONFIG_' "$here/config.fragment" | while IFS='=' read -r k v; do
		if [ "$v" = n ]; then
			grep -qE "^$k=" "$obj/.config" && { log "$k is set"; echo x; }
		else
			grep -qxF "$k=$v" "$obj/.config" || { log "$k is not $v: $(grep -E "^(# )?${k}[= ]" "$obj/.config" || echo absent)"; echo x; }
		fi
	done | grep -q x && bad=1
	[ "$bad" = 0 ] || { log "configuration lacks options (above)"; rm -f "$stamp"; exit 1; }
	cp "$here/config.fragment" "$stamp"
fi

log "building with $jobs jobs (log: $obj/build.log)"
if ! make -C "$src" O="$obj" -j"$jobs" bzImage modules modules_prepare >"$obj/build.log" 2>&1; then
	tail -n 40 "$obj/build.log" >&2
	log "kernel build failed"
	exit 1
fi
krel=$(cat "$obj/include/config/kernel.release")
rm -rf "$top/root"
make -C "$src" O="$obj" -s INSTALL_MOD_PATH="$top/root" modules_install >&2
t1=$(date +%s)
log "kernel $krel built in $((t1 - t0)) s ($jobs jobs)"

cat >"$top/cache.env.tmp" <<EOT
KERNEL_$key='$obj/$e_image'
KDIR_$key='$obj'
KREL_$key='$krel'
MODULES_$key='$top/root/lib/modules/$krel'
EOT
mv "$top/cache.env.tmp" "$top/cache.env"
cat "$top/cache.env"
