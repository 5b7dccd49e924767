#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# vm/guests.sh against tables with one fault each: `check` fails naming it;
# a guest's facts from its kernel's arch; a new kernel and guest as one
# block each. On scratch copies of vm/guests and vm/kernels.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/report.sh
. "$here/../scripts/report.sh"
scratch_dir guests-test
tmp=$scratch
# the faulty tables, the facts by arch, the new kernel, the reader on an
# empty cache, the debug kernel not built and built
plan $((22 + 8 + 1 + 5 + 2))

# fresh: the scratch copy of the tables as they are
fresh() {
	rm -rf "$tmp/vm"
	mkdir -p "$tmp/vm"
	cp "$here/guests.sh" "$here/guests" "$here/kernels" "$tmp/vm/"
}
g() { "$tmp/vm/guests.sh" "$@"; }

# FILE | SED SCRIPT | what check says
while IFS='|' read -r file edit want; do
	fresh
	sed -i "$edit" "$tmp/vm/$file"
	case=$file:\ $edit
	if out=$(g check 2>&1); then
		fail "$case" "check passed"
	elif printf '%s\n' "$out" | grep -qF -- "$want"; then
		pass "$case"
	else
		fail "$case" "not '$want' in: $out"
	fi
done <<'EOF'
guests|s/^kernel MIPS49$/kernel MIPS48/|mips49: kernel 'MIPS48' is not in vm/kernels
guests|/^kernel AMD64_71$/a userland amd64|amd64-7.1: unknown key 'userland'
kernels|s/^kernel MIPS49 mipsel$/kernel MIPS49 mips/|kernel MIPS49: arch 'mips' is not in vm/kernels
kernels|s/^kernel MIPS49 mipsel$/kernel MIPS49/|"kernel MIPS49" is not "kernel KEY ARCH"
kernels|s/^arch mipsel$/arch mipsel mips/|"arch mipsel mips" is not "arch NAME"
kernels|s/^kernel MIPS49 mipsel$/kernel mips49 mipsel/|kernel mips49: a key of A-Z, 0-9 and _
kernels|s/^arch amd64$/arch amd_64/|arch amd_64: a name of a-z, 0-9 and -
kernels|s/^kernel MIPS49 mipsel$/kernel MIPS71 mipsel/|named twice: kernel MIPS71
kernels|/^from kit linux-4.9.337-malta$/a root mips|kernel MIPS49: unknown key 'root'
kernels|/^from kit linux-4.9.337-malta$/a image bzImage|kernel MIPS49: keys given twice: image
kernels|/^from kit linux-4.9.337-malta$/d|kernel MIPS49: from '', not 'kit NAME', 'debian META PATTERN' or 'debug SOURCE'
kernels|s/^from debug linux-source-6.1$/from debug/|kernel AMD64_DEBUG: from 'debug', not
kernels|/^image arch\/x86\/boot\/bzImage$/d|kernel AMD64_DEBUG: no image
kernels|/^from debug linux-source-6.1$/a flavour amd64|kernel AMD64_DEBUG: unknown key 'flavour'
guests|s/^runs debug$/runs dbg/|amd64-debug: runs 'dbg', not one of
guests|/^guest amd64-debug$/,/^$/{s/^stress 4 .*/stress 4 240/}|amd64-debug: stress wants ROUNDS OPS FLASH CYCLES, has '4 240'
guests|/^guest amd64-debug$/,/^$/{s/^runs debug$/runs suite/}|amd64-debug: stress sizes, but stress is not in its runs, nor debug
kernels|s/^from debian linux-image-amd64 .*/from debian linux-image-amd64/|kernel AMD64: from 'debian linux-image-amd64'
kernels|/^root mips-{deb}$/d|kernel MIPS: no root
kernels|/^qemu qemu-system-x86_64$/d|arch amd64: no qemu
kernels|/^cross mipsel-linux-gnu-$/d|arch mipsel: karch without cross
kernels|s/^dkms yes$/dkms no/|kernel AMD64_612: dkms is 'yes' or absent
EOF

# GUEST KEY VALUE: a fact as `get` gives it, the arch's where the guest
# has none of its own ('-': empty)
fresh
while read -r guest key want; do
	[ "$want" != - ] || want=
	got=$(g get "$guest" "$key")
	if [ "$got" = "$want" ]; then
		pass "get $guest $key"
	else
		fail "get $guest $key" "'$got', not '$want'"
	fi
done <<'EOF'
mips userland mipsel
mips karch mips
mips cross mipsel-linux-gnu-
mips qemu qemu-system-mipsel -M malta -cpu 24Kf
mips-7.1-smp2 qemu qemu-system-mipsel -M malta -cpu 34Kf
amd64-7.1 userland amd64
amd64-7.1 karch -
amd64-7.1 qemu qemu-system-x86_64
EOF

# A new kernel and a guest of it: a block each, and every reader has them
fresh
cat >>"$tmp/vm/kernels" <<'EOF'

kernel NEW mipsel
from kit linux-9.9-malta
image vmlinux
EOF
cat >>"$tmp/vm/guests" <<'EOF'

guest new
kernel NEW
about a new kernel
mem 256M
cpus 1
runs suite
EOF
if ! out=$(g check 2>&1); then
	fail "a new kernel and its guest" "check fails: $out"
elif [ "$(g kernels | tail -n 1)" != NEW ]; then
	fail "a new kernel and its guest" "not in kernels: $(g kernels | tr '\n' ' ')"
elif ! g entries | grep -qxF "e_kind=kernel e_name=NEW e_arch='mipsel' e_from='kit linux-9.9-malta' e_image='vmlinux' e_flavour='' e_root='' e_headers='' e_common='' e_scripts='' e_system='' e_dkms='' e_karch='' e_cross='' e_qemu=''"; then
	fail "a new kernel and its guest" "not in entries: $(g entries | tail -n 1)"
elif [ "$(g list suite | tail -n 1)" != new ] || [ "$(g get new karch)" != mips ]; then
	fail "a new kernel and its guest" "its guest is not listed, or has not its arch's karch"
else
	pass "a new kernel and its guest"
fi

# The reader only reads: beside a vm/fetch.sh that fails loudly and leaves
# a mark, on an empty scratch cache, each command answers or says what to
# run, and the fetch never ran. "COMMAND|STATUS|WANT in its output"
fresh
printf '#!/bin/sh\necho FETCHED >"%s/fetched"\necho "fetch.sh ran" >&2\nexit 9\n' "$tmp" >"$tmp/vm/fetch.sh"
chmod +x "$tmp/vm/fetch.sh"
cp "$here/cache.sh" "$tmp/vm/"
while IFS='|' read -r cmd want_rc want; do
	rm -f "$tmp/fetched"
	rc=0
	# shellcheck disable=SC2086 # the command's words
	out=$(VM_CACHE=$tmp/empty g $cmd 2>&1) || rc=$?
	if [ -e "$tmp/fetched" ]; then
		fail "$cmd on an empty cache" "ran vm/fetch.sh: $out"
	elif [ "$rc" != "$want_rc" ] || ! printf '%s\n' "$out" | grep -qF -- "$want"; then
		fail "$cmd on an empty cache" "status $rc (not $want_rc) or not '$want' in: $out"
	else
		pass "$cmd on an empty cache"
	fi
done <<'EOF2'
cache|1|cache.env lacks KDIR_AMD64 KDIR_MIPS BUSYBOX_AMD64
env amd64|1|no kernel AMD64 in
env mips49|1|make vm-cache fetches it
list suite|0|amd64
get mips karch|0|mips
EOF2

# A debug kernel's paths: from the cache.env vm/debug-kernel/build.sh
# writes, never fetched (this copy has no vm/fetch.sh to run); on a scratch
# cache whose cache.env has every fetched kernel and busybox
fresh
cp "$here/cache.sh" "$tmp/vm/"
c=$tmp/cache d=$tmp/cache/debug-kernel
mkdir -p "$d/build/include/config"
: >"$d/build/Makefile"
: >"$d/bzImage"
echo 6.1.0-debug >"$d/build/include/config/kernel.release"
{
	for k in $(g kernels); do echo "KDIR_$k='$c/none'"; done
	echo "BUSYBOX_AMD64='$c/busybox'"; echo "BUSYBOX_MIPSEL='$c/busybox'"
} >"$c/cache.env"
if out=$(VM_CACHE=$c g env amd64-debug 2>&1) ||
	! printf '%s\n' "$out" | grep -q "no kernel AMD64_DEBUG .*vm/debug-kernel/build.sh (make debug-kernel) builds it"; then
	fail "a debug kernel not built" "env does not say how it is built: $out"
else
	pass "a debug kernel not built"
fi
echo "KDIR_AMD64_DEBUG='$d/build' KERNEL_AMD64_DEBUG='$d/bzImage' MODULES_AMD64_DEBUG='$d/root'" >"$d/cache.env"
if ! out=$(VM_CACHE=$c g env amd64-debug 2>&1); then
	fail "a debug kernel built: its paths" "env fails: $out"
elif ! printf '%s\n' "$out" | grep -qxF "g_kdir='$d/build'" ||
	! printf '%s\n' "$out" | grep -qxF "g_image='$d/bzImage'" ||
	! printf '%s\n' "$out" | grep -qxF "g_krel='6.1.0-debug'" ||
	! printf '%s\n' "$out" | grep -qxF "g_guest='amd64-debug'"; then
	fail "a debug kernel built: its paths" "not its paths in: $out"
else
	pass "a debug kernel built: its paths"
fi

summary
