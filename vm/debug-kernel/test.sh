#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The guest suite and the guest stress on the debug kernel (vm/debug-kernel/
# build.sh): KASAN, lockdep, atomic-sleep checks, kmemleak, hung tasks.
#
#   vm/debug-kernel/test.sh     build what is missing, run both, exit 1 on a
#                               failed case or a report of a checker
# The driver's and the emulator's C++ objects are KASAN-instrumented like
# their C ones (kbuild/cxx.mk takes kbuild's per-object flags).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
. "$repo/vm/cache.sh"
"$here/build.sh" >/dev/null
. "$CACHE/debug-kernel/kernel.env"
export VM_KERNEL VM_KDIR VM_KREL VM_MODULES
export VM_BUILD=${VM_BUILD:-$repo/build/vm-debug} VM_MEM=${VM_MEM:-1G}
rc=0
echo "== guest suite on $VM_KREL"
VM_EXTRA="$here/debugsuite.sh" VM_TIMEOUT=${VM_TIMEOUT:-900} "$repo/vm/run.sh" amd64 debugsuite || rc=1
echo "== guest stress on $VM_KREL"
"$repo/vm/stress/run.sh" || rc=1
exit "$rc"
