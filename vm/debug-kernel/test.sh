#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The guest suite and the guest stress on the debug kernel (vm/debug-kernel/
# build.sh): KASAN, lockdep, atomic-sleep checks, kmemleak, hung tasks.
#
#   vm/debug-kernel/test.sh     build what is missing, then in each guest of
#                               vm/guests that runs debug: the suite, and the
#                               stress where it has stress sizes; exit 1 on a
#                               failed case or a report of a checker
# The driver's and the emulator's C++ objects are KASAN-instrumented like
# their C ones (kbuild/cxx.mk takes kbuild's per-object flags).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
"$here/build.sh" >/dev/null
rc=0
for g in $("$repo/vm/guests.sh" list debug); do
	krel=$("$repo/vm/guests.sh" env "$g" | sed -n "s/^g_krel='\(.*\)'$/\1/p")
	echo "== guest suite in $g ($krel)"
	VM_EXTRA="$here/debugsuite.sh" "$repo/vm/run.sh" "$g" debugsuite || rc=1
	[ -n "$("$repo/vm/guests.sh" get "$g" stress)" ] || continue
	echo "== guest stress in $g ($krel)"
	"$repo/vm/stress/run.sh" "$g" || rc=1
done
exit "$rc"
