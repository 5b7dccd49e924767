#!/bin/sh
# Boot a guest with the driver and the emulated MCU and run something in it.
#
#   vm/run.sh ARCH suite         the guest test suite; exit status 0 when
#                                every case passed
#   vm/run.sh ARCH demo          a user's session, printed
#   vm/run.sh ARCH shell         an interactive shell in the guest (modules
#                                loaded, one MCU bound per bus); exit leaves
#   vm/run.sh ARCH smoke         boot, load the modules, power off
#   vm/run.sh ARCH bench         the guest benchmarks (scripts/bench.sh adds
#                                their program and script with VM_EXTRA)
#   vm/run.sh ARCH users         what users run, timed (scripts/bench.sh adds
#                                bench/guest/users.sh and its programs)
#   vm/run.sh ARCH stress        the guest stress (vm/stress/run.sh builds
#                                and adds its program)
#   Any other MODE runs /guest/MODE.sh, added with VM_EXTRA (the debug
#   kernel's debugsuite).
#
# ARCH (the guest): amd64 (Debian 6.1), mips (Debian 6.1 4kc-malta),
# amd64-6.12 and rt-6.12 (Debian 6.12 amd64 and rt-amd64, PREEMPT_RT),
# mips49 (Linux 4.9 Malta from its kit, one CPU, preemptible, 16 KiB pages),
# amd64-7.1 and mips-7.1 (Linux 7.1.5 from its kits; Malta with one CPU as
# 4.9), mips-7.1-smp2 (the same Malta kernel on two 34Kf CPUs).
#
# QEMU runs under TCG (VM_ACCEL=kvm to try KVM). VM_TIMEOUT (seconds) bounds
# a non-interactive run; the serial console goes to $VM_BUILD/ARCH/MODE.log.
set -eu
arch=${1:?usage: vm/run.sh amd64|mips|amd64-6.12|rt-6.12|mips49|amd64-7.1|mips-7.1|mips-7.1-smp2 [suite|demo|shell|smoke|bench|users|stress|MODE]}
mode=${2:-suite}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
. "$here/cache.sh"
load_cache_env
out=${VM_BUILD:-$repo/build/vm}/$arch

# guests that differ in QEMU's machine only share the build of their kernel
kernel=$arch
case $arch in mips-7.1-smp2) kernel=mips-7.1 ;; esac
mods=$("$here/build.sh" "$kernel")
# shellcheck disable=SC2086
"$here/mkinitramfs.sh" "$kernel" "$out/initramfs.cpio.gz" $mods

# VM_APPEND: more kernel parameters
append="console=ttyS0 quiet panic=-1 vm.mode=$mode${VM_APPEND:+ $VM_APPEND}"
accel=${VM_ACCEL:-tcg}
case $arch in
amd64)
	# VM_KERNEL, VM_SMP, VM_MEM: another kernel image, CPUs, memory
	set -- qemu-system-x86_64 -accel "$accel" -smp "${VM_SMP:-2}" -m "${VM_MEM:-512M}" \
		-kernel "${VM_KERNEL:-$KERNEL_AMD64}" ;;
mips)
	set -- qemu-system-mipsel -M malta -cpu 24Kf -smp 1 -m 256M \
		-kernel "$KERNEL_MIPS" ;;
mips49)
	# Linux 4.9 Malta: one CPU (it hangs at boot under QEMU with more),
	# nohz=off against long timer stalls under TCG
	set -- qemu-system-mipsel -M malta -cpu 24Kf -smp 1 -m 256M \
		-kernel "$KERNEL_MIPS49"
	append="$append nohz=off" ;;
amd64-6.12 | rt-6.12 | amd64-7.1)
	x86_accel=$accel
	case $arch in
	amd64-6.12) k=$KERNEL_AMD64_612 ;;
	# PREEMPT_RT: all CPUs in one host thread (thread=single). With a
	# thread per CPU, QEMU 7.2 has let a CPU run into the breakpoint of a
	# static branch the kernel had already patched back ("Oops: int3" in
	# sched_clock_cpu at boot, in get_random_u64 when the crng became
	# ready): code modified on one CPU and stale on another.
	rt-6.12) k=$KERNEL_RT_612
		[ "$accel" != tcg ] || x86_accel=tcg,thread=single ;;
	*) k=$KERNEL_AMD64_71 ;;
	esac
	set -- qemu-system-x86_64 -accel "$x86_accel" -smp "${VM_SMP:-2}" -m "${VM_MEM:-512M}" \
		-kernel "${VM_KERNEL:-$k}" ;;
mips-7.1)
	# as 4.9: one CPU, nohz=off
	set -- qemu-system-mipsel -M malta -cpu 24Kf -smp 1 -m 256M \
		-kernel "$KERNEL_MIPS71"
	append="$append nohz=off" ;;
mips-7.1-smp2)
	# two CPUs: the 34K is the Malta CPU with MT SMP (the 74K prints
	# nothing on two); nohz=off as on one. Both CPUs in one host thread
	# (thread=single): with a thread per CPU QEMU 7.2 now and then leaves
	# both halted for good, each with an enabled timer interrupt pending,
	# one of them inside the kernel's dvpe/evpe pair (vm/README.md)
	set -- qemu-system-mipsel -M malta -cpu 34Kf -smp 2 -m 256M \
		-kernel "$KERNEL_MIPS71"
	[ "$accel" != tcg ] || set -- "$@" -accel tcg,thread=single
	append="$append nohz=off" ;;
*) echo "unknown arch $arch" >&2; exit 2 ;;
esac
set -- "$@" -initrd "$out/initramfs.cpio.gz" -no-reboot

if [ "$mode" = shell ]; then
	echo "vm: $arch guest shell (exit or Ctrl-D powers off; Ctrl-A X quits QEMU)"
	exec "$@" -nographic -append "$append"
fi

log=$out/$mode.log
t0=$(date +%s%N)
# A kernel that dies while booting, before user space (before any module of
# ours is loaded), is booted once more, saying so: under TCG with several
# CPUs a boot has been seen to trip over a breakpoint the kernel had
# already patched away (Debian 6.12 rt: "Oops: int3" in sched_clock_cpu),
# once in some ten boots. The first console is kept as MODE.boot-failed.log.
for try in 1 2; do
	rm -f "$log"
	rc=0
	timeout -k 5 "${VM_TIMEOUT:-300}" "$@" -display none -monitor none \
		-serial "file:$log" -append "$append" </dev/null || rc=$?
	[ "$try" = 1 ] && ! grep -q '^vm: user space up' "$log" 2>/dev/null &&
		grep -qE 'Kernel panic|Oops' "$log" 2>/dev/null || break
	cp "$log" "$out/$mode.boot-failed.log"
	echo "vm: $arch $mode: the kernel died before user space" \
		"($(grep -m1 -E 'Oops|Kernel panic' "$log" | tr -d '\r' | sed 's/^\[[ 0-9.]*\] //')), booting again" >&2
done
t1=$(date +%s%N)
secs=$(( (t1 - t0) / 1000000000 )).$(( (t1 - t0) / 100000000 % 10 ))
[ "$rc" = 124 ] && echo "vm: $arch $mode: timed out after ${VM_TIMEOUT:-300} s" >&2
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
	'') echo "vm: $arch stress: no result line; console tail ($log.txt):"; tail -n 40 "$log.txt"; rc=1 ;;
	*) rc=1 ;;
	esac ;;
demo)
	sed -n '/^=== demo ===$/,/^=== end of demo ===$/p' "$log.txt" | sed '1d;$d'
	grep -q '^=== end of demo ===$' "$log.txt" || { tail -n 40 "$log.txt"; rc=1; } ;;
*)
	grep -E '^(PASS|FAIL|SKIP) ' "$log.txt" || true
	result=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log.txt" | tail -n 1 || true)
	if [ -z "$result" ]; then
		echo "vm: $arch $mode: no result line; console tail ($log.txt):"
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
	echo "vm: $arch $mode: the kernel log has reports:"
	grep '^KLOG ' "$log.txt"
	rc=1
fi
echo "vm: $arch $mode: ${secs} s wall" >&2
exit "$rc"
