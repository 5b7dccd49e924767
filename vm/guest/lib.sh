#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Helpers shared by the guest scripts (busybox sh).
DBG=/sys/kernel/debug/mcu_emu
MODDIR=/lib/modules/$(cat /etc/krel)/extra
DRV=/sys/bus/i2c/drivers/STM32F030F4
ADDR=0x40

# i2c bus number of the adapter called $1
adapter_nr() {
	for d in /sys/bus/i2c/devices/i2c-*; do
		[ "$(cat "$d/name")" = "$1" ] && { echo "${d##*/i2c-}"; return 0; }
	done
	return 1
}

# load_mod NAME [PARAM...]: insmod NAME.ko from $MODDIR, or NAME.ko.xz
# (kernels that compress their modules, as Debian's 6.12) unpacked first;
# fails with a line naming the module when there is neither or insmod
# refuses it
load_mod() {
	m=$1
	shift
	if [ -e "$MODDIR/$m.ko" ]; then
		f=$MODDIR/$m.ko
	elif [ -e "$MODDIR/$m.ko.xz" ]; then
		f=/tmp/$m.ko
		unxz -c "$MODDIR/$m.ko.xz" >"$f" ||
			{ echo "module $m: cannot unpack $MODDIR/$m.ko.xz" >&2; return 1; }
	else
		echo "module $m: neither $m.ko nor $m.ko.xz in $MODDIR" >&2
		return 1
	fi
	insmod "$f" "$@" || { echo "module $m: insmod $f failed" >&2; return 1; }
}
load_emu() {
	load_mod i2c_mcu_emu "$@" || return 1
	BUS0=$(adapter_nr mcu-emu-0) && BUS1=$(adapter_nr mcu-emu-1)
}
load_driver() { load_mod stm32f030f4_i2c; }
# i2c-dev, unless the kernel has it built in; when it cannot be loaded the
# run has a failed case naming it
load_i2c_dev() {
	grep -q '/i2c-dev\.ko' "/lib/modules/$(cat /etc/krel)/modules.builtin" && return 0
	load_mod i2c-dev 2>/tmp/.load_err && return 0
	cat /tmp/.load_err >&2
	report "load i2c-dev" "$(cat /tmp/.load_err)"
	return 1
}

# client directory of address $2 (e.g. 0x40) on bus $1
client_dir() { printf '/sys/bus/i2c/devices/%s-%04x' "$1" "$2"; }
# new_client BUS NAME ADDR / del_client BUS ADDR
new_client() { echo "$2 $3" >"/sys/bus/i2c/devices/i2c-$1/new_device"; }
del_client() { echo "$2" >"/sys/bus/i2c/devices/i2c-$1/delete_device"; }
is_bound() { [ "$(basename "$(readlink "$1/driver" 2>/dev/null)" 2>/dev/null)" = STM32F030F4 ]; }

# the bus transcript without sequence numbers; tx_clear empties it
tx() { sed 's/^[0-9]* //' "$DBG/transcript"; }
tx_clear() { echo >"$DBG/transcript"; }
# the kernel log as dmesg prints it, without the time stamps (kernels built
# without PRINTK_TIME have none); klog_raw keeps the "<level>" prefixes
klog() { dmesg | sed 's/^\[[ 0-9.]*\] //'; }
klog_raw() { dmesg -r | sed 's/^\(<[0-9]*>\)\[[ 0-9.]*\] /\1/'; }
# the kernel's page size in bytes, what one sysfs handler call gets at most:
# AT_PAGESZ (6) of the auxiliary vector, pairs of native words
page_size() {
	case $(uname -m) in x86_64 | aarch64 | mips64*) w=8 ;; *) w=4 ;; esac
	od -An -v -t "u$w" /proc/self/auxv |
		awk '{ for (i = 1; i < NF; i += 2) if ($i == 6) { print $(i + 1); exit } }'
}
klog_clear() { dmesg -c >/dev/null; }

# emulator registers: emu_set BUS REG VALUE / emu_get BUS REG
emu_set() { echo "$2 $3" >"$DBG/bus$1/regs"; }
emu_get() { sed -n "s/^$2 //p" "$DBG/bus$1/regs"; }

# errno of a failed shell operation, from busybox's message on stderr
errname() {
	case $1 in
	'') echo OK ;;
	*"Operation not permitted"*) echo EPERM ;;
	*"Permission denied"*) echo EACCES ;;
	*"No such file"*) echo ENOENT ;;
	*) echo "other($1)" ;;
	esac
}
# write_text FILE TEXT: TEXT in one write(2); prints OK, EPERM, EACCES...
write_text() {
	printf '%s' "$2" >/tmp/.in
	errname "$(dd if=/tmp/.in of="$1" bs=4096 2>&1 | grep -vE 'records (in|out)|copied')"
}
# read_file FILE: one read(2) of FILE; OUT = the bytes read (a trailing
# newline kept), ERR = OK/EPERM/... (cat would retry a failed sendfile with
# read, so dd it is)
read_file() {
	OUT=$(dd if="$1" bs=4096 count=1 2>/tmp/.err; echo x)
	OUT=${OUT%x}
	ERR=$(errname "$(grep -vE 'records (in|out)|copied' /tmp/.err)")
}
# dd_run DD-ARGS...: ERR = OK/EPERM/... from dd's messages
dd_run() {
	ERR=$(errname "$(dd "$@" 2>&1 >/dev/null | grep -vE 'records (in|out)|copied')")
}

# ---- results ----------------------------------------------------------------
# report NAME WHY [FIGURES]: one "PASS name" or "FAIL name: why" line, counted
# for report_totals, which prints the closing "N passed, M failed".
npass=0 nfail=0
report() {
	if [ -z "$2" ]; then
		echo "PASS $1${3:+: $3}"
		npass=$((npass + 1))
	else
		echo "FAIL $1: $2${3:+ ($3)}"
		nfail=$((nfail + 1))
	fi
}
report_totals() { echo "$npass passed, $nfail failed"; }
# report_cases FILE RAN: a case of its own, failing unless RAN cases ran of
# the case_NAME() functions FILE defines: those are counted here apart from
# how the runner found them, so that a narrower pattern or a list that
# misses one drops no case unseen
report_cases() {
	n=$(grep -c '^case_.*()' "$1" || true)
	if [ "$n" = "$2" ]; then report "cases run" "" "$2 of the $n case functions of ${1##*/}"
	else report "cases run" "$2 ran of the $n case functions $1 defines"; fi
}

# ---- the kernel's own checkers -------------------------------------------------
# what no run may leave in the kernel log
BAD='Oops|BUG|WARNING|INFO: task|blocked for more than|possible (circular|recursive) locking|inconsistent lock state|lock held when returning|locking correctness validator|KASAN|suspected memory leak|Call Trace|cut here|sleeping function called|general protection|soft lockup|hard LOCKUP|RCU stall|rcu_sched detected|Kernel panic'
KMEMLEAK=/sys/kernel/debug/kmemleak

# report_kmemleak: kmemleak's verdict after the modules are gone (when the
# kernel has it); objects younger than 5 s are not reported, so wait first.
report_kmemleak() {
	[ -e "$KMEMLEAK" ] || return 0
	sleep 6
	if echo scan >"$KMEMLEAK" && echo scan >"$KMEMLEAK"; then
		leaks=$(cat "$KMEMLEAK")
		n=$(echo "$leaks" | grep -c '^unreferenced object' || true)
		report kmemleak "$([ "$n" = 0 ] || echo "$n unreferenced objects: $(echo "$leaks" | head -n 12 | tr '\n' '|')")" \
			"scanned after unloading"
	else
		report kmemleak "kmemleak refuses to scan (disabled itself?): $(dmesg | grep kmemleak | tail -n 2 | tr '\n' '|')"
	fi
}
