#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Boot a guest with the driver and the emulated MCU and run something in it.
#
#   vm/run.sh GUEST suite        the guest test suite; exit status 0 when
#                                every case passed
#   vm/run.sh GUEST demo         a user's session, printed
#   vm/run.sh GUEST shell        an interactive shell in the guest (modules
#                                loaded, one MCU bound per bus); exit leaves
#   vm/run.sh GUEST smoke        boot, load the modules, power off
#   vm/run.sh GUEST bench        the guest benchmarks (scripts/bench.sh adds
#                                their program and script with VM_EXTRA)
#   vm/run.sh GUEST users        what users run, timed (scripts/bench.sh adds
#                                bench/guest/users.sh and its programs)
#   vm/run.sh GUEST stress       the guest stress (vm/stress/run.sh builds
#                                and adds its program)
#   Any other MODE runs /guest/MODE.sh, added with VM_EXTRA (the debug
#   kernel's debugsuite, the bench's trace).
#
# GUEST: one of vm/guests (vm/guests.sh list), which gives its kernel, QEMU
# machine, CPUs, memory and kernel parameters.
#
# QEMU runs under TCG (VM_ACCEL=kvm to try KVM); a guest marked "threads
# single" runs all its CPUs in one QEMU thread (vm/README.md says why).
# VM_SMP, VM_MEM: other CPUs and memory; VM_KERNEL & co.: another kernel
# (vm/guests.sh); VM_APPEND: more kernel parameters; VM_EXEC: below.
# VM_TIMEOUT (seconds, else the guest's timeout, else 300) bounds a
# non-interactive run; the serial console goes to $VM_BUILD/GUEST/MODE.log.
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu
guest=${1:?usage: vm/run.sh GUEST [suite|demo|shell|smoke|bench|users|stress|MODE] (GUEST: vm/guests.sh list)}
mode=${2:-suite}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
# the guest's facts, read once per run: vm/run.sh's (exported) serve
if [ "${g_guest:-}" != "$guest" ]; then
	env=$("$here/guests.sh" env "$guest")
	eval "$env"
fi
out=${VM_BUILD:-$repo/build/vm}/$guest

mods=$("$here/build.sh" "$guest")
# shellcheck disable=SC2086 # the two modules
"$here/mkinitramfs.sh" "$guest" "$out/initramfs.cpio.gz" $mods

append="console=ttyS0 quiet panic=-1 vm.mode=$mode${VM_APPEND:+ $VM_APPEND}${g_append:+ $g_append}"
accel=${VM_ACCEL:-tcg}
[ "$accel:${g_threads:-}" != tcg:single ] || accel=tcg,thread=single
timeout=${VM_TIMEOUT:-${g_timeout:-300}}
# shellcheck disable=SC2086 # the binary, then the machine's arguments
set -- $g_qemu -accel "$accel" -smp "${VM_SMP:-$g_cpus}" -m "${VM_MEM:-$g_mem}" -kernel "$g_image"
set -- "$@" -initrd "$out/initramfs.cpio.gz" -no-reboot

# VM_EXEC: a command that runs QEMU itself, given its command line (ending
# in -append and the kernel parameters): bench/mips_trace.py's trace
if [ -n "${VM_EXEC:-}" ]; then
	# shellcheck disable=SC2086 # the command and its arguments
	exec $VM_EXEC "$@" -display none -append "$append"
fi
if [ "$mode" = shell ]; then
	echo "vm: $guest guest shell (exit or Ctrl-D powers off; Ctrl-A X quits QEMU)"
	exec "$@" -nographic -append "$append"
fi

log=$out/$mode.log
t0=$(date +%s%N)
# A kernel that dies while booting, before user space (before any module of
# ours is loaded), is booted once more, saying so (under TCG with several
# CPUs: vm/README.md). The first console is kept as MODE.boot-failed.log.
for try in 1 2; do
	rm -f "$log"
	rc=0
	timeout -k 5 "$timeout" "$@" -display none -monitor none \
		-serial "file:$log" -append "$append" </dev/null || rc=$?
	[ "$try" = 1 ] && ! grep -q '^vm: user space up' "$log" 2>/dev/null &&
		grep -qE 'Kernel panic|Oops' "$log" 2>/dev/null || break
	cp "$log" "$out/$mode.boot-failed.log"
	echo "vm: $guest $mode: the kernel died before user space" \
		"($(grep -m1 -E 'Oops|Kernel panic' "$log" | tr -d '\r' | sed 's/^\[[ 0-9.]*\] //')), booting again" >&2
done
t1=$(date +%s%N)
secs=$(( (t1 - t0) / 1000000000 )).$(( (t1 - t0) / 100000000 % 10 ))
[ "$rc" = 124 ] && echo "vm: $guest $mode: timed out after $timeout s" >&2
tr -d '\r' <"$log" >"$log.txt"

case $mode in
bench|users)
	sed -n '/^=== bench ===$/,/^=== end of bench ===$/p' "$log.txt" | sed '1d;$d'
	grep -q '^=== end of bench ===$' "$log.txt" || { tail -n 40 "$log.txt"; rc=1; } ;;
stress)
	sed -n '/^=== stress ===$/,/^=== end of stress ===$/p' "$log.txt" | sed '1d;$d'
	result=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log.txt" | tail -n 1 || true)
	case $result in
	*" 0 failed") ;;
	'') echo "vm: $guest stress: no result line; console tail ($log.txt):"; tail -n 40 "$log.txt"; rc=1 ;;
	*) rc=1 ;;
	esac ;;
demo)
	sed -n '/^=== demo ===$/,/^=== end of demo ===$/p' "$log.txt" | sed '1d;$d'
	grep -q '^=== end of demo ===$' "$log.txt" || { tail -n 40 "$log.txt"; rc=1; } ;;
*)
	grep -E '^(PASS|FAIL|SKIP) ' "$log.txt" || true
	result=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log.txt" | tail -n 1 || true)
	if [ -z "$result" ]; then
		echo "vm: $guest $mode: no result line; console tail ($log.txt):"
		tail -n 40 "$log.txt"
		rc=1
	else
		echo "$result"
		case $result in *" 0 failed") ;; *) rc=1 ;; esac
	fi ;;
esac
# the kernel log after the run (vm/guest/init): no oops, warning, lockdep,
# KASAN, hung-task or RCU stall report
if grep -q '^KLOG ' "$log.txt"; then
	echo "vm: $guest $mode: the kernel log has reports:"
	grep '^KLOG ' "$log.txt"
	rc=1
fi
echo "vm: $guest $mode: ${secs} s wall" >&2
exit "$rc"
