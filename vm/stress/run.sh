#!/bin/sh
# Build the stress program and run the guest stress on amd64 with 4 CPUs, or
# on Linux 4.9 Malta (one CPU, preemptible: preemption is the concurrency).
#
#   vm/stress/run.sh [amd64]    CI-sized fixed count
#   vm/stress/run.sh mips49     the same, sized for one slower CPU
#   vm/stress/run.sh rt-6.12|amd64-7.1|mips-7.1|mips-7.1-smp2
#                               the newer kernels' guests, with fewer rounds
#                               (mips-7.1-smp2: two CPUs, no cycles)
#   STRESS_ROUNDS=, STRESS_OPS=, STRESS_FLASH=, STRESS_CYCLES=, STRESS_SIGNAL_US=
#                               larger (or smaller) runs; VM_KERNEL & co. (see
#                               vm/run.sh) for another kernel, as
#                               vm/debug-kernel/test.sh does
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
arch=${1:-amd64}
# per arch: compiler, and the CI-sized rounds, ops, flash calls, cycles
case $arch in
amd64) cc=gcc size="4 240 12 200" ;;
mips49) cc=mipsel-linux-gnu-gcc size="4 120 6 120" ;;
# the newer kernels' guests, leaner: the same work on other kernels
rt-6.12 | amd64-7.1) cc=gcc size="2 240 12 100" ;;
mips-7.1) cc=mipsel-linux-gnu-gcc size="2 120 6 60" ;;
# two CPUs on Malta: no unbind/bind or rmmod/insmod cycles (with them the
# guest has stalled under QEMU, see vm/README.md), a shorter time limit
mips-7.1-smp2) cc=mipsel-linux-gnu-gcc size="2 120 6 0" ;;
*) echo "vm/stress/run.sh: no stress for $arch" >&2; exit 2 ;;
esac
set -- $size
out=${VM_BUILD:-$repo/build/vm}/stress/$arch
mkdir -p "$out"
# -I attrs: the driver's register table
$cc -static -O2 -Wall -Wextra -Werror -I"$repo/attrs" -o "$out/mcustress" "$here/mcustress.c"
cp "$here/stress.sh" "$out/stress.sh"

# The checker itself first, on a small transcript: clean, and with each kind
# of fault it must see (an exchange inside a flash write, a send answered on
# the other bus, a lost record, an altered chunk, a foreign log line, a reader
# handed other bytes than the bus carried); then failed calls: clean, and a
# call that went on after its failed transfer.
gcc -O2 -Wall -Wextra -Werror -I"$repo/attrs" -o "$out/mcustress-host" "$here/mcustress.c"
t=$here/selftest
while read -r name want tx log readers workers; do
	[ -n "$name" ] || continue
	rc=0
	( cd "$t" && "$out/mcustress-host" check "$tx" "$log" ${workers:-w.0 w.2} "$readers" ) >"$out/selftest.$name" 2>&1 || rc=$?
	case $want:$rc in
	clean:0 | fault:1) ;;
	*) cat "$out/selftest.$name"; echo "stress checker: case $name: exit $rc, want $want" >&2; exit 1 ;;
	esac
done <<EOT
clean clean good.tx good.dmesg w.3
exchange_inside_flash_write fault inside.tx good.dmesg w.3
reply_on_other_bus fault swap.tx good.dmesg w.3
record_lost fault gap.tx good.dmesg w.3
chunk_altered fault altered.tx good.dmesg w.3
foreign_log_line fault good.tx foreign.dmesg w.3
reader_got_other_bytes fault good.tx good.dmesg w.3.wrong
failed_calls clean failed.tx failed.dmesg w.3 wf.0 wf.2
call_went_on_after_failure fault went_on.tx failed.dmesg w.3 wf.0 wf.2
EOT
echo "stress checker: 9 fixture cases as expected" >&2

params="log_buf_len=8M stress.rounds=${STRESS_ROUNDS:-$1} stress.ops=${STRESS_OPS:-$2}"
params="$params stress.flash=${STRESS_FLASH:-$3} stress.cycles=${STRESS_CYCLES:-$4}"
params="$params stress.signal_us=${STRESS_SIGNAL_US:-2000} stress.limit=${STRESS_LIMIT:-240}"
VM_EXTRA="$out/mcustress $out/stress.sh" VM_SMP=${VM_SMP:-4} \
VM_APPEND="${VM_APPEND:+$VM_APPEND }$params" VM_TIMEOUT=${VM_TIMEOUT:-900} \
	exec "$repo/vm/run.sh" "$arch" stress
