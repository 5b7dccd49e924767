#!/bin/sh
# The guest suite under the debug kernel, then what the kernel's checkers
# saw: KASAN, lockdep, atomic-sleep and hung-task reports in the whole kernel
# log (read from /dev/kmsg, which the suite's own dmesg -c does not empty) and
# kmemleak's unreferenced objects after both modules are unloaded.
. /guest/lib.sh
BAD='Oops|BUG|WARNING|INFO: task|blocked for more than|possible (circular|recursive) locking|inconsistent lock state|lock held when returning|locking correctness validator|KASAN|suspected memory leak|Call Trace|cut here|sleeping function called|general protection|soft lockup|RCU stall|Kernel panic'
KMEMLEAK=/sys/kernel/debug/kmemleak
[ -w /proc/sys/kernel/hung_task_timeout_secs ] && echo 10 >/proc/sys/kernel/hung_task_timeout_secs
[ -e "$KMEMLEAK" ] && echo clear >"$KMEMLEAK"
cat /dev/kmsg >/tmp/kmsg.boot & sleep 1; kill $!
cat /dev/kmsg >/tmp/kmsg &
kmsg=$!

sh ./suite.sh >/tmp/suite.out 2>&1
grep -vE '^[0-9]+ passed, [0-9]+ failed$' /tmp/suite.out
npass=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1/p' /tmp/suite.out | tail -n 1)
nfail=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\2/p' /tmp/suite.out | tail -n 1)
[ -n "$npass" ] || { npass=0 nfail=1; echo "FAIL suite: no result line"; }

report() {
	if [ -z "$2" ]; then echo "PASS $1${3:+: $3}"; npass=$((npass + 1));
	else echo "FAIL $1: $2"; nfail=$((nfail + 1)); fi
}
rmmod stm32f030f4_i2c 2>/dev/null
rmmod i2c_mcu_emu 2>/dev/null
sleep 1
kill "$kmsg"
hits=$(grep -E "$BAD" /tmp/kmsg | cut -d';' -f2- | head -n 8 | tr '\n' '|')
report "kernel checkers quiet during the suite" "$hits" "$(wc -l </tmp/kmsg) log lines"
boot=$(grep -E "$BAD" /tmp/kmsg.boot | cut -d';' -f2- | head -n 3 | tr '\n' '|')
[ -z "$boot" ] || echo "note: the boot log (before the suite) has: $boot"
if [ -e "$KMEMLEAK" ]; then
	# objects younger than 5 s are not reported
	sleep 6
	if echo scan >"$KMEMLEAK" && echo scan >"$KMEMLEAK"; then
		n=$(grep -c '^unreferenced object' "$KMEMLEAK" || true)
		report kmemleak "$([ "$n" = 0 ] || echo "$n unreferenced objects: $(head -n 12 "$KMEMLEAK" | tr '\n' '|')")" \
			"scanned after unloading"
	else
		report kmemleak "kmemleak refuses to scan (disabled itself?): $(dmesg | grep kmemleak | tail -n 2 | tr '\n' '|')"
	fi
fi
echo "$npass passed, $nfail failed"
