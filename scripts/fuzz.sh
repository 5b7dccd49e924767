#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a fixed
# time from its committed seed corpus, printing what it tried and what it
# found. New inputs go to a scratch corpus under the build directory; the
# committed one is not touched.
#
#   scripts/fuzz.sh [seconds per fuzzer, default 20]
#
# BUILD (default build) picks the build tree's parent. Fails when any fuzzer
# reports a mismatch or violation, or dies (sanitizer report, crash, hang).
set -eu
cd "$(dirname "$0")/.."
secs=${1:-20}
build=${BUILD:-build}/fuzz

if ! command -v clang++ >/dev/null ||
   [ -z "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null | grep /)" ] ||
   [ ! -e "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
	scripts/install-deps.sh fuzz
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DSANITIZE=address,undefined -DFUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target store_fuzzer reply_fuzzer >/dev/null

status=0
for f in store:4097 reply:256; do
	name=${f%%:*}
	max_len=${f#*:}
	work=$build/run/$name
	rm -rf "$work"
	mkdir -p "$work/corpus"
	cp tests/fuzz/corpus/$name/* "$work/corpus/"
	set +e
	(cd "$work" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		"$OLDPWD/$build/tests/fuzz/${name}_fuzzer" -max_len="$max_len" \
		-max_total_time="$secs" -timeout=10 -print_final_stats=0 corpus \
		>log 2>&1)
	rc=$?
	set -e
	figures=$(grep -E '^inputs tried: ' "$work/log" | tail -n 1)
	if [ -z "$figures" ]; then
		figures="died (see $work/log)"
		rc=1
	fi
	bad=$(echo "$figures" | sed -n 's/.*\(mismatches\|violations\): \([0-9]*\).*/\2/p')
	[ "${bad:-0}" = 0 ] || rc=1
	echo "${name}_fuzzer: $figures"
	if [ $rc != 0 ]; then
		grep -E 'mismatches [0-9]|violations [0-9]|ERROR|runtime error|SUMMARY' "$work/log" | head -n 20 || true
		status=1
	fi
done
exit $status
