#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The guest suite under the debug kernel, then what the kernel's checkers
# saw: KASAN, lockdep, atomic-sleep and hung-task reports in the whole kernel
# log (read from /dev/kmsg, which the suite's own dmesg -c does not empty) and
# kmemleak's unreferenced objects after both modules are unloaded.
. /guest/lib.sh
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

rmmod stm32f030f4_i2c 2>/dev/null
rmmod i2c_mcu_emu 2>/dev/null
sleep 1
kill "$kmsg"
hits=$(grep -E "$BAD" /tmp/kmsg | cut -d';' -f2- | head -n 8 | tr '\n' '|')
report "kernel checkers quiet during the suite" "$hits" "$(wc -l </tmp/kmsg) log lines"
boot=$(grep -E "$BAD" /tmp/kmsg.boot | cut -d';' -f2- | head -n 3 | tr '\n' '|')
[ -z "$boot" ] || echo "note: the boot log (before the suite) has: $boot"
report_kmemleak
report_totals
