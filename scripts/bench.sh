#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Benchmarks of the driver: its own work against the I2C bus, and against
# the same exchanges made from user space through i2c-dev. Prints every
# figure with its goal beside it, and the goals with their verdicts at the
# end; the exit status tells whether every part ran, not whether every goal
# was met (no absolute time is a result).
#
#   scripts/bench.sh            host, amd64 guest, MIPS guests
#   scripts/bench.sh host       host part only (deterministic)
#   scripts/bench.sh guest      amd64 guest part only
#   scripts/bench.sh mips       MIPS part only
# The guests are those of vm/guests that run "bench": an amd64 one for the
# guest part, the mipsel ones for the MIPS part.
#
# BENCH_BUILD (default build/bench) holds everything it builds; the guest
# parts boot kernels under QEMU (vm/, fetched into its cache).
# The guest scripts read BENCH_READS / BENCH_ROUNDS (register reads per round
# and rounds, 20000 and 7; bench/guest/users.sh: BENCH_RUNS, BENCH_ROUNDS) from
# their environment: give them as kernel parameters, VM_APPEND="BENCH_ROUNDS=3".
# shellcheck disable=SC2154 # g_*: vm/guests.sh env
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
B=${BENCH_BUILD:-$repo/build/bench}
parts=${1:-host guest mips}
mkdir -p "$B"
rc=0
verdicts=$B/verdicts
: >"$verdicts"

say() { printf '%s\n' "$*"; }
section() { say ""; say "== $* =="; }

scripts/install-deps.sh host module bench

# bench_guests USERLAND: the guests of vm/guests that run bench, of that
# user space
bench_guests() {
	for g in $(vm/guests.sh list bench); do
		[ "$(vm/guests.sh get "$g" userland)" != "$1" ] || echo "$g"
	done
}
amd64_guest=$(bench_guests amd64 | head -n 1)
mips_guests=$(bench_guests mipsel)

# The guest modules first: their undefined symbols are one of the host
# figures (the first guest of each architecture).
mods=
if echo "$parts" | grep -qwE 'guest|mips'; then
	vm/fetch.sh >"$B/vm-fetch.log" 2>&1 || { cat "$B/vm-fetch.log" >&2; exit 1; }
	for a in $amd64_guest $(echo "$mips_guests" | head -n 1); do
		m=$(VM_BUILD=$B/vm vm/build.sh "$a") || { say "bench: $a module build failed"; exit 1; }
		mods="$mods ${m%% *}"
	done
fi

if echo "$parts" | grep -qw host; then
	cmake -S . -B "$B/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$B/cmake.log" 2>&1 ||
		{ cat "$B/cmake.log"; exit 1; }
	cmake --build "$B/host" --target host_bench -j"$(nproc)" >>"$B/cmake.log" 2>&1 ||
		{ cat "$B/cmake.log"; exit 1; }

	section "host: the driver on the substitute kernel, one emulated MCU (deterministic)"
	say "model: 500 MHz single-issue core (1 instruction = 2 ns); I2C at 1 MHz: word exchange"
	say "112 us, block write of 4096 bytes and block read of 32 chunks 32 x 1246 us = 39.872 ms"
	prof=$B/profiles
	rm -rf "$prof"
	mkdir -p "$prof"
	# LD_BIND_NOW: no lazy symbol binding inside the measured calls
	( cd "$prof" && LD_BIND_NOW=1 valgrind -q --tool=callgrind --collect-atstart=no \
		--compress-strings=no --compress-pos=no \
		--separate-callers40=malloc --separate-callers40=calloc \
		--separate-callers40=realloc \
		"$B/host/bench/host_bench" --quiet ) || { say "bench: host_bench under callgrind failed"; rc=1; }
	# shellcheck disable=SC2086
	python3 bench/host_report.py "$prof" "$B/host" "$repo" $mods >"$B/host_report.out" || rc=1
	cat "$B/host_report.out"
	# the x86-64 callgrind figures' verdict
	awk '/^  (show|store|flash_write_4096|flash_read_32_chunks) / { n++; if ($NF != "ok") bad = bad " " $1 }
	     END { printf "host x86-64 (callgrind): driver instructions < 1%% of the bus time at 1 MHz: %s\n",
	           (n == 4 && bad == "" ? "met" : "MISSED" bad) }' "$B/host_report.out" >>"$verdicts" 2>/dev/null || true

	section "host: bytes on the bus per operation (emulator transcript; goal: exactly what the protocol needs)"
	"$B/host/bench/host_bench" | sed 's/^/  /' || rc=1
fi

if echo "$parts" | grep -qw guest; then
	gcc -O2 -Wall -Wextra -Werror -static -o "$B/sysfs_vs_i2cdev" bench/guest/sysfs_vs_i2cdev.c
	out=$B/guest.out
	# a bench mode of the guest runner, with the program and its script
	# added to the guest's /guest
	VM_BUILD=$B/vm VM_EXTRA="$B/sysfs_vs_i2cdev $repo/bench/guest/bench.sh" \
		VM_TIMEOUT=${VM_TIMEOUT:-280} vm/run.sh "$amd64_guest" bench >"$out" 2>"$out.err" ||
		{ cat "$out" "$out.err"; say "bench: guest run failed"; exit 1; }
	val() { sed -n "s/^$1 //p" "$out" | tail -n 1; }
	for k in sysfs_us_per_read i2cdev_us_per_read ratio_sysfs_to_i2cdev driver_write_bytes_per_s; do
		[ -n "$(val $k)" ] || { cat "$out" "$out.err"; say "bench: no $k from the guest"; exit 1; }
	done

	section "amd64 guest (QEMU, $(val cpus) CPUs), zero-cost emulated bus: sysfs against i2c-dev, same run"
	awk -v n="$(val reads)" -v r="$(val rounds)" -v s="$(val sysfs_us_per_read)" \
	    -v d="$(val i2cdev_us_per_read)" -v nm="$(val sysfs_name_us_per_read)" \
	    -v z="$(val syscall_us)" -v t="$(val transfers_one_read_each_way)" -v q="$(val ratio_sysfs_to_i2cdev)" 'BEGIN {
		printf "  %d register reads per round, median of %d rounds, both ways alternating\n", n, r
		printf "  driver, pread of the open temp_ir:          %8.3f us per read\n", s
		printf "  user space, /dev/i2c-N write 6 + read 4:    %8.3f us per exchange\n", d
		printf "  ratio driver / i2c-dev: %.3f (goal <= 1) %s\n", q, (q <= 1 ? "ok" : "MISSED")
		printf "  bus transfers of one read each way: %d (2 + 2 expected)\n", t
		printf "  where the time goes (us):\n"
		printf "    one system call (pread of 1 byte of /dev/zero):             %7.3f\n", z
		printf "    sysfs read above it, no bus (the client'"'"'s \"name\" file):  %7.3f\n", nm - z
		printf "    the rest: the driver'"'"'s show (lock, format), the I2C core'"'"'s 2\n"
		printf "    transfers and the emulated MCU serving them (not on a board): %7.3f\n", s - nm
		printf "    i2c-dev: 2 system calls + i2c-dev, the I2C core and the emulated\n"
		printf "    MCU for its 2 transfers:                       %7.3f + %7.3f\n", 2 * z, d - 2 * z
		printf "  (what each part costs in instructions: the MIPS section'"'"'s trace)\n"
	}'

	section "amd64 guest, emulated MCU charging 400 kHz wire time per transfer: flash throughput"
	awk -v r="$(val rounds)" -v hz="$(val bus_hz)" \
	    -v w="$(val driver_write_bytes_per_s)" -v rd="$(val driver_read_bytes_per_s)" \
	    -v dw="$(val i2cdev_write_bytes_per_s)" -v dr="$(val i2cdev_read_bytes_per_s)" 'BEGIN {
		max = 4096 / (32 * 1246 / 400000.0)
		printf "  bus-limited maximum at %d Hz: %.0f payload bytes/s (32 x 1246 bit times per page)\n", hz, max
		printf "  median of %d pages each\n", r
		printf "  driver write of 4096: %6.0f B/s = %5.1f%% of the maximum (goal >= 99%%) %s\n", w, 100 * w / max, (w >= 0.99 * max ? "ok" : "MISSED")
		printf "  driver read of 4096:  %6.0f B/s = %5.1f%% of the maximum (goal >= 99%%) %s\n", rd, 100 * rd / max, (rd >= 0.99 * max ? "ok" : "MISSED")
		printf "  the same transfers through i2c-dev: write %.0f B/s = %.1f%%, read %.0f B/s = %.1f%%\n", dw, 100 * dw / max, dr, 100 * dr / max
		printf "  driver / i2c-dev: write %.3f, read %.3f\n", w / dw, rd / dr
		printf "  (the emulator holds each transfer for exactly its wire time at that clock)\n"
	}'
fi

# ---- MIPS32r2 guests: instruction counts by execution trace, and users' commands
# mips_part GUEST: the trace and the users' run in one guest kernel
mips_part() {
	a=$1 label="guest $1"
	VM_BUILD=$B/vm vm/build.sh "$a" >/dev/null 2>"$B/build-$a.err" || {
		section "$label: not run"
		say "  the modules do not build for it (vm/build.sh $a):"
		tail -n 5 "$B/build-$a.err" | sed 's/^/    /'
		echo "$label: every goal: not run" >>"$verdicts"
		return 1
	}
	eval "$(vm/guests.sh env "$a")"
	label="$label ($g_krel)"
	t=$B/trace/$a
	mkdir -p "$t"
	# the image's symbols where it has them (a kit's vmlinux), else the
	# guest's kallsyms (Debian's image is stripped, its System.map a stub)
	kernel=$g_image syms=$t/vmlinux.syms
	nm "$kernel" >"$syms" 2>/dev/null && [ -s "$syms" ] || syms=
	section "$label: instructions on MIPS32r2 (QEMU Malta, the whole machine traced around each call)"
	if VM_BUILD=$B/vm VM_EXTRA="$B/mipsel/trace_probe $repo/bench/guest/trace.sh" \
		VM_EXEC="python3 $repo/bench/mips_trace.py run $t $syms --" vm/run.sh "$a" trace >"$t/run.log" 2>&1; then
		python3 bench/mips_trace.py report "$t" "$label" "$B/profiles/x86.json" "$verdicts" || rc=1
	else
		sed 's/^/  /' "$t/run.log"
		say "  trace run failed; console: $t/console.log"
		rc=1
	fi
	out=$B/users-$a.out
	section "$label: what users run, and flash as a board streams it"
	if VM_BUILD=$B/vm VM_EXTRA="$B/mipsel/mcuctl $B/mipsel/mcu_i2c $B/mipsel/pairs $B/mipsel/sysfs_vs_i2cdev $repo/bench/guest/users.sh" \
		VM_TIMEOUT=${VM_TIMEOUT:-600} vm/run.sh "$a" users >"$out" 2>"$out.err"; then
		python3 bench/users_report.py "$out" "$label" "$verdicts" "$t/figures.json" || rc=1
	else
		tail -n 20 "$out" "$out.err"
		say "  users' run failed"
		rc=1
	fi
}

if echo "$parts" | grep -qw mips; then
	mkdir -p "$B/mipsel"
	# Debian 12's cross compilers where this release has none (testing)
	for p in trace_probe mcu_i2c pairs sysfs_vs_i2cdev; do
		scripts/toolchain.sh --tool mipsel-linux-gnu-gcc mipsel-linux-gnu-gcc -O2 -Wall -Wextra -Werror -static -Iattrs -o "$B/mipsel/$p" "bench/guest/$p.c"
	done
	scripts/toolchain.sh --tool mipsel-linux-gnu-g++ tools/mcuctl/build-static.sh mipsel "$B/mipsel" \
		>"$B/mcuctl-mipsel.log" 2>&1 ||
		{ cat "$B/mcuctl-mipsel.log"; say "bench: static mcuctl build failed"; exit 1; }
	for a in $mips_guests; do
		mips_part "$a" || rc=1
	done
fi

section "goals and verdicts"
sed 's/^/  /' "$verdicts"
exit $rc
