#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Stress of the driver in a booted kernel (busybox sh, run as /guest/stress.sh).
#
# Rounds of: eight processes on the two emulated MCUs (per MCU: text files
# opened per call, text files through kept descriptors, flash writes, flash
# reads; half of them with SA_RESTART), SIGUSR1 to all of them every few
# milliseconds, transfer faults injected on both buses every few
# milliseconds (each failed call must fail with EPERM, log its one line, end
# its exchange there and leave the lock to the others), and unbind/bind and
# rmmod/insmod cycles of the driver while they run. After each round the bus
# transcript and the kernel log are checked against what the processes did
# (mcustress check). At the end: the kernel log scanned for oopses, warnings,
# lockdep, KASAN and hung-task reports, and kmemleak asked when the kernel
# has it.
#
# Kernel parameters (VM_APPEND): stress.rounds= stress.ops= (text calls per
# process and round) stress.flash= (flash calls per process and round)
# stress.cycles= (in all) stress.signal_us= stress.fault_us= (0: no faults)
# stress.limit= (seconds per round)
. /guest/lib.sh

ROUNDS=4 OPS=240 FLASH=12 CYCLES=200 SIGNAL_US=2000 FAULT_US=5000 LIMIT=240
for a in $(cat /proc/cmdline); do
	case $a in
	stress.rounds=*) ROUNDS=${a#*=} ;;
	stress.ops=*) OPS=${a#*=} ;;
	stress.flash=*) FLASH=${a#*=} ;;
	stress.cycles=*) CYCLES=${a#*=} ;;
	stress.signal_us=*) SIGNAL_US=${a#*=} ;;
	stress.fault_us=*) FAULT_US=${a#*=} ;;
	stress.limit=*) LIMIT=${a#*=} ;;
	esac
done
S=/guest/mcustress
# figure KEY LINE: the value of KEY=... in LINE
figure() { v=$(echo " $2" | sed -n "s/.* $1=\([0-9]*\).*/\1/p"); echo "${v:-0}"; }

echo "=== stress ==="
echo "kernel $(uname -r), $(grep -c ^processor /proc/cpuinfo) CPUs; rounds=$ROUNDS ops=$OPS flash=$FLASH cycles=$CYCLES signal_us=$SIGNAL_US fault_us=$FAULT_US"
[ -w /proc/sys/kernel/hung_task_timeout_secs ] && echo 10 >/proc/sys/kernel/hung_task_timeout_secs
dmesg >/tmp/boot.dmesg
[ -e "$KMEMLEAK" ] && echo clear >"$KMEMLEAK"
dmesg -c >/dev/null

# SIGUSR1 ignored until each worker has its handler (inherited through exec)
trap '' USR1
load_i2c_dev
load_emu && load_driver || { echo "stress: cannot load the modules"; echo "0 passed, 1 failed"; echo "=== end of stress ==="; exit 1; }
new_client "$BUS0" STM32F030F4 $ADDR
new_client "$BUS1" STM32F030F4 $ADDR
C0=$(client_dir "$BUS0" $ADDR)
C1=$(client_dir "$BUS1" $ADDR)

# cycler ROUND N: N cycles, alternately unbind/bind of one MCU and
# rmmod/insmod of the driver; removes /tmp/cycling when done
cycler() {
	i=0 bad=
	while [ "$i" -lt "$2" ]; do
		if [ $((i % 2)) = 0 ]; then
			b=$BUS0
			[ $((i / 2 % 2)) = 1 ] && b=$BUS1
			echo "$b-0040" >"$DRV/unbind" || bad="$bad unbind#$i"
			echo "$b-0040" >"$DRV/bind" || bad="$bad bind#$i"
			is_bound "$(client_dir "$b" $ADDR)" || bad="$bad unbound#$i"
		else
			rmmod stm32f030f4_i2c || bad="$bad rmmod#$i"
			load_driver || bad="$bad insmod#$i"
			is_bound "$C0" && is_bound "$C1" || bad="$bad unbound#$i"
		fi
		i=$((i + 1))
	done
	echo "$2$bad" >"/tmp/cycles.$1"
	rm -f /tmp/cycling
}

# kind restart-flag per worker of one MCU; the second MCU flips the flags
KINDS="text:1 hold:0 fwrite:1 fread:0"
t_calls=0 t_records=0 t_viol=0 t_eintr=0 t_lost=0 t_signals=0 t_cycles=0 t_unavail=0
t_fw=0 t_fr=0 t_faults=0 t_eperm=0 unfinished=0 cycle_bad= dmesg_bad=
r=1 rounds=0
while [ "$r" -le "$ROUNDS" ]; do
	n=$((CYCLES / ROUNDS))
	[ "$r" = 1 ] && n=$((n + CYCLES % ROUNDS))
	echo 1 >"$DBG/reset"
	dmesg -c >/dev/null
	rm -f /tmp/stop /tmp/timeout /tmp/w.* /tmp/faulting
	[ "$FAULT_US" = 0 ] || : >/tmp/faulting
	cycling=0
	[ "$n" -gt 0 ] && { : >/tmp/cycling; cycling=1; }
	pids= id=0
	for bus in 0 1; do
		dir=$C0
		[ "$bus" = 1 ] && dir=$C1
		for kr in $KINDS; do
			kind=${kr%:*} restart=${kr#*:}
			[ $(((bus + r) % 2)) = 1 ] && restart=$((1 - restart))
			count=$OPS
			case $kind in f*) count=$FLASH ;; esac
			"$S" work "$id" "$kind" "$bus" "$dir" "$count" "$restart" "$cycling" \
				"/tmp/w.$id" >"/tmp/wlog.$id" 2>&1 &
			pids="$pids $!"
			id=$((id + 1))
		done
	done
	"$S" drain "$DBG/transcript" /tmp/tx /tmp/stop 500 >/tmp/drain &
	drainpid=$!
	# shellcheck disable=SC2086
	"$S" signal "$SIGNAL_US" /tmp/stop $pids >/tmp/signals &
	sigpid=$!
	faultpid=
	if [ "$FAULT_US" -gt 0 ]; then
		"$S" fault "$FAULT_US" /tmp/stop "$DBG" >/tmp/faults &
		faultpid=$!
	fi
	cycpid=
	if [ "$n" -gt 0 ]; then
		cycler "$r" "$n" &
		cycpid=$!
	fi
	# shellcheck disable=SC2086
	( sleep "$LIMIT"; : >/tmp/timeout; kill -9 $pids 2>/dev/null ) &
	wdpid=$!
	for p in $pids; do wait "$p"; done
	[ -n "$cycpid" ] && wait "$cycpid"
	: >/tmp/stop
	wait "$sigpid"
	[ -n "$faultpid" ] && wait "$faultpid"
	wait "$drainpid"
	kill "$wdpid" 2>/dev/null
	wait "$wdpid" 2>/dev/null

	dmesg -c >"/tmp/dmesg.$r"
	# shellcheck disable=SC2086
	check=$("$S" check /tmp/tx "/tmp/dmesg.$r" /tmp/w.0 /tmp/w.1 /tmp/w.2 /tmp/w.3 \
		/tmp/w.4 /tmp/w.5 /tmp/w.6 /tmp/w.7 2>&1)
	summary=$(echo "$check" | grep '^records=' | tail -n 1)
	why=
	[ -e /tmp/timeout ] && { why="${why:+$why; }processes still running after $LIMIT s"; unfinished=1; }
	viol=$( (cat /tmp/wlog.*; echo "$check") | grep -c '^VIOLATION' || true)
	[ "$viol" = 0 ] || why="${why:+$why; }$viol violations: $( (cat /tmp/wlog.*; echo "$check") | grep '^VIOLATION' | head -n 5 | tr '\n' '|')"
	[ -n "$summary" ] || why="${why:+$why; }checker printed no figures: $(echo "$check" | tail -n 3 | tr '\n' '|')"
	cyc=$(cat "/tmp/cycles.$r" 2>/dev/null || echo 0)
	case $cyc in *" "*) why="${why:+$why; }cycle failures:${cyc#* }"; cycle_bad=1 ;; esac
	hits=$(grep -E "$BAD" "/tmp/dmesg.$r" || true)
	[ -z "$hits" ] || { why="${why:+$why; }kernel log: $(echo "$hits" | head -n 3 | tr '\n' '|')"; dmesg_bad=1; }
	sigs=$(cat /tmp/signals)
	report "round $r" "$why" "cycles=${cyc%% *} signals_sent=$sigs drained=$(cat /tmp/drain | tr -d '\n') $summary"
	t_calls=$((t_calls + $(figure calls "$summary")))
	t_records=$((t_records + $(figure records "$summary")))
	t_viol=$((t_viol + viol))
	t_eintr=$((t_eintr + $(figure eintr "$summary")))
	t_lost=$((t_lost + $(figure interrupted_waits "$summary")))
	t_unavail=$((t_unavail + $(figure enoent "$summary") + $(figure enodev "$summary")))
	t_signals=$((t_signals + sigs))
	t_fw=$((t_fw + $(figure flash_writes "$summary")))
	t_fr=$((t_fr + $(figure flash_reads "$summary")))
	t_faults=$((t_faults + $(figure failed_transfers "$summary")))
	t_eperm=$((t_eperm + $(figure eperm "$summary")))
	t_cycles=$((t_cycles + ${cyc%% *}))
	r=$((r + 1)) rounds=$((rounds + 1))
done
report "rounds run" "$([ "$rounds" = "$ROUNDS" ] || echo "stress.rounds=$ROUNDS asked for")" "$rounds of $ROUNDS"

why=
[ "$t_cycles" -ge "$CYCLES" ] || why="$t_cycles of $CYCLES cycles"
[ -z "$cycle_bad" ] || why="${why:+$why; }a cycle failed (above)"
report "unbind/bind and rmmod/insmod cycles under load" "$why" "$t_cycles cycles, $t_unavail calls refused while unbound"
why=
[ "$t_lost" -gt 0 ] || why="no signal reached a process waiting for the lock"
report "signals to processes waiting for the lock" "$why" \
	"$t_signals signals, $t_lost interrupted waits, $t_eintr EINTR results, no other error"
why=
[ "$FAULT_US" = 0 ] || [ "$t_faults" -gt 0 ] || why="no injected fault reached the bus"
report "transfer faults under load" "$why" \
	"$t_faults failed transfers, $t_eperm EPERM results, each call ended at its fault and released the lock"
why=
[ "$unfinished" = 0 ] || why="processes killed by the round's time limit"
report "every process finished" "$why" "$((ROUNDS * 8)) processes"

# afterwards: the lock free, every file right, the driver unloads and loads
why=
expect_file() { v=$(cat "$1" 2>&1); [ "$v" = "$2" ] || why="${why:+$why; }$1: '$v', want '$2'"; }
expect_file "$C0/temp_ir" 300
expect_file "$C1/firmware_version" 519
echo 0x1234 >"$C1/led2" || why="${why:+$why; }write led2 failed"
expect_file "$C1/led2" 4660
rmmod stm32f030f4_i2c || why="${why:+$why; }final rmmod failed"
load_driver || why="${why:+$why; }final insmod failed"
expect_file "$C0/boot_version" 259
rmmod stm32f030f4_i2c || why="${why:+$why; }rmmod failed"
rmmod i2c_mcu_emu || why="${why:+$why; }rmmod i2c_mcu_emu failed"
report "driver usable and unloadable afterwards" "$why"

dmesg -c >/tmp/dmesg.end
hits=$(cat /tmp/dmesg.* | grep -E "$BAD" | head -n 5 | tr '\n' '|' || true)
report "kernel log free of oops, warnings, lockdep, KASAN and hung tasks" \
	"$hits" "$(cat /tmp/dmesg.* | wc -l) lines"
hits=$(grep -E "$BAD" /tmp/boot.dmesg || true)
[ -z "$hits" ] || echo "note: the boot log (before the modules) has: $(echo "$hits" | head -n 3 | tr '\n' '|')"

report_kmemleak

echo "figures: $t_calls calls, $t_records bus transfers checked, $t_fw flash writes, $t_fr flash reads, $t_cycles cycles, $t_signals signals, $t_lost interrupted waits, $t_eintr EINTR, $t_unavail ENOENT/ENODEV, $t_faults failed transfers, $t_eperm EPERM, $t_viol violations"
report_totals
echo "=== end of stress ==="
