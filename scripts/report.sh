# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=sh
# The host-side tests' one way to report, sourced (from the top directory):
#   plan N             N more cases are to run: a script declares its cases
#                      before it runs them (once, or per group of them)
#   pass NAME [NOTE]   prints "PASS NAME[: NOTE]"
#   fail NAME WHY      prints "FAIL NAME: WHY"
#   skip NAME WHY      prints "SKIP NAME: WHY"
#   report NAME WHY [NOTE]  pass NAME NOTE when WHY is empty, else fail NAME WHY
#   summary            prints "N passed, M failed" (", K skipped" after it
#                      when K > 0), the last line; returns non-zero when a
#                      case failed, or when the cases that ran are not the
#                      number planned (none, fewer or more: then a line
#                      "FAIL cases run" first). A case reported twice (a
#                      PASS after its FAIL) is a failure too.
#   scratch_dir NAME   $scratch: a new directory, removed when the script
#                      exits or is stopped (HUP, INT, TERM), after on_exit,
#                      which a script that has more to undo defines
#   checkout_copy DIR  the checkout's files copied into DIR with their
#                      times: the tracked ones and new ones not ignored,
#                      what a clone holds
#   replay FILE        the output of a part run apart (in the background,
#                      its lines in FILE) printed, its results counted here
#                      as if reported here (the caller plans its cases)
report_planned=0 report_passed=0 report_failed=0 report_skipped=0 report_again=0
report_seen='
'

plan() { report_planned=$((report_planned + $1)); }

# report_first NAME LINE: true the first time NAME is reported; after that
# LINE, the second result, is a failure of its own
report_first() {
	case $report_seen in
	*"
$1
"*)
		echo "FAIL $1: a second result for it ($2)"
		report_failed=$((report_failed + 1)) report_again=$((report_again + 1))
		return 1
		;;
	esac
	report_seen="$report_seen$1
"
}

pass() {
	report_first "$1" "PASS${2:+: $2}" || return 0
	echo "PASS $1${2:+: $2}"
	report_passed=$((report_passed + 1))
}
fail() {
	report_first "$1" "FAIL: ${2-}" || return 0
	echo "FAIL $1: ${2-}"
	report_failed=$((report_failed + 1))
}
skip() {
	report_first "$1" "SKIP: ${2-}" || return 0
	echo "SKIP $1: ${2-}"
	report_skipped=$((report_skipped + 1))
}
report() {
	if [ -z "$2" ]; then pass "$1" "${3-}"; else fail "$1" "$2"; fi
}

replay() {
	while IFS= read -r report_line; do
		case $report_line in
		"PASS "* | "FAIL "* | "SKIP "*) ;;
		*) printf '%s\n' "$report_line"; continue ;;
		esac
		report_name=${report_line#* } report_note=
		case $report_name in *": "*) report_note=${report_name#*: } report_name=${report_name%%: *} ;; esac
		case $report_line in
		PASS*) pass "$report_name" "$report_note" ;;
		FAIL*) fail "$report_name" "$report_note" ;;
		*) skip "$report_name" "$report_note" ;;
		esac
	done <"$1"
}

summary() {
	ran=$((report_passed + report_failed + report_skipped - report_again))
	if [ "$ran" != "$report_planned" ] || [ "$ran" = 0 ]; then
		echo "FAIL cases run: $ran of the $report_planned planned"
		report_failed=$((report_failed + 1))
	fi
	echo "$report_passed passed, $report_failed failed$([ "$report_skipped" = 0 ] || echo ", $report_skipped skipped")"
	[ "$report_failed" = 0 ]
}

on_exit() { :; }
scratch_dir() {
	scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
	trap 'on_exit || :; rm -rf "$scratch"' EXIT
	trap 'exit 129' HUP
	trap 'exit 130' INT
	trap 'exit 143' TERM
}

checkout_copy() {
	mkdir -p "$1"
	git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents --preserve=timestamps -t "$1"
}
