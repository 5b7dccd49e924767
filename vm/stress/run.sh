#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Build the stress program and run the guest stress in a guest of vm/guests
# that runs it, sized by its "stress" line (rounds, text calls and flash
# calls per process, cycles), on its stress-cpus (else its CPUs: on one
# preemptible CPU preemption is the concurrency), within its
# stress-timeout and stress-limit.
#
#   vm/stress/run.sh [GUEST]    CI-sized fixed count (default: amd64)
#   STRESS_ROUNDS=, STRESS_OPS=, STRESS_FLASH=, STRESS_CYCLES=, STRESS_SIGNAL_US=,
#   STRESS_LIMIT=               larger (or smaller) runs; VM_TIMEOUT, VM_SMP
#                               (see vm/run.sh)
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
guest=${1:-amd64}
# the guest's facts, read once for this script and vm/run.sh (exported)
env=$("$repo/vm/guests.sh" env "$guest")
eval "$env"
[ -n "$g_stress" ] || { echo "vm/stress/run.sh: $guest runs no stress (vm/guests)" >&2; exit 2; }
# shellcheck disable=SC2086 # rounds ops flash cycles
set -- $g_stress
cross=$g_cross cpus=${g_stress_cpus:-$g_cpus} timeout=$g_stress_timeout limit=$g_stress_limit
out=${VM_BUILD:-$repo/build/vm}/stress/$guest
mkdir -p "$out"
# -I attrs: the driver's register table; the cross compiler Debian 12's
# where this release has none (testing: scripts/toolchain.sh)
"$repo/scripts/toolchain.sh" --tool "${cross}gcc" "${cross}gcc" -static -O2 -Wall -Wextra -Werror -I"$repo/attrs" -o "$out/mcustress" "$here/mcustress.c"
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
params="$params stress.signal_us=${STRESS_SIGNAL_US:-2000} stress.limit=${STRESS_LIMIT:-${limit:-240}}"
VM_EXTRA="$out/mcustress $out/stress.sh" VM_SMP=${VM_SMP:-$cpus} \
VM_APPEND="${VM_APPEND:+$VM_APPEND }$params" VM_TIMEOUT=${VM_TIMEOUT:-${timeout:-900}} \
	exec "$repo/vm/run.sh" "$guest" stress
