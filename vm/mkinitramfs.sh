#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Build a guest initramfs: static busybox of the guest's architecture, the
# guest scripts (vm/guest), the given kernel modules, and from the kernel
# image's own modules i2c-dev.ko (or .ko.xz), modules.builtin and
# modules.order.
#
#   vm/mkinitramfs.sh GUEST OUT.cpio.gz MODULE.ko...      (GUEST: vm/guests)
#   VM_MODULES, VM_KREL: the module tree and release of another kernel
#   VM_EXTRA: more files for /guest (e.g. the benchmark's program and script)
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu

[ $# -ge 2 ] || { echo "usage: $0 GUEST OUT.cpio.gz [MODULE.ko...]" >&2; exit 2; }
guest=$1 out=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
# the guest's facts, read once per run: vm/run.sh's (exported) serve
if [ "${g_guest:-}" != "$guest" ]; then
	env=$("$here/guests.sh" env "$guest")
	eval "$env"
fi
mods=$g_modules krel=$g_krel

root=$(mktemp -d "${TMPDIR:-/tmp}/vm-initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
mkdir -p "$root/bin" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" \
	"$root/etc" "$root/root" "$root/home" "$root/guest" \
	"$root/lib/modules/$krel/extra"
cp "$g_busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp "$here/guest/init" "$root/init"
cp "$here"/guest/*.sh "$root/guest/"
for f in ${VM_EXTRA:-}; do cp "$f" "$root/guest/"; done
chmod 755 "$root/init" "$root"/guest/*.sh
for m in "$@"; do cp "$m" "$root/lib/modules/$krel/extra/"; done
cp "$mods/modules.builtin" "$mods/modules.order" "$root/lib/modules/$krel/"
i2cdev=$(find "$mods/kernel/drivers/i2c" -name 'i2c-dev.ko*' 2>/dev/null | head -n1)
[ -z "$i2cdev" ] || cp "$i2cdev" "$root/lib/modules/$krel/extra/"
printf 'root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nuser:x:1000:\n' >"$root/etc/group"
echo "$krel" >"$root/etc/krel"

mkdir -p "$(dirname "$out")"
( cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R +0:+0 --quiet ) | gzip -1 >"$out.tmp"
mv "$out.tmp" "$out"
