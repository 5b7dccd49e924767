#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The harness's own checks, each fed wrong inputs that it must refuse: the
# table of guests (vm/guests.sh check: the table's keys and values, README's
# table; vm/guests-test.sh has the kernels' and arches' faults) and the
# version (scripts/version-check.sh). Each case is a copy of
# the file changed by one sed script; the check must fail and name what is
# wrong. The files as they are must pass. And the board's Yocto test on an
# empty VM cache, which must name the fix; the guests' goals fetching once;
# sparse through the module build, also against a tree that lacks the
# script kbuild asks about sparse.
# And the tests' way to report (scripts/report.sh), board-test's udev case
# with a udevadm that refuses the rule among its users.
# Usage: scripts/harness-test.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/report.sh
scratch_dir harness-test

# refused NAME WANT CMD...: CMD fails, and its output contains WANT
refused() {
	name=$1 want=$2
	shift 2
	if out=$("$@" 2>&1); then
		fail "$name" "passed: $out"
	elif ! printf '%s\n' "$out" | grep -qF -- "$want"; then
		fail "$name" "failed without '$want': $out"
	else
		pass "$name"
	fi
}
# accepted NAME CMD...: CMD passes
accepted() {
	name=$1
	shift
	if out=$("$@" 2>&1); then pass "$name"; else fail "$name" "$out"; fi
}

# the cases, "FILE<tab>NAME<tab>SED<tab>WANT" (@V@: the version)
table() { sed "s/@V@/$(cat VERSION)/g" <<'EOF'
vm/guests	unknown key	/^guest amd64$/a colour red	amd64: unknown key 'colour'
vm/guests	key twice	/^guest amd64$/a mem 256M	amd64: keys given twice: mem
vm/guests	guest twice	s/^guest mips$/guest amd64/	guests named twice: amd64
vm/guests	key before any guest	1i mem 1G	mem before any guest
vm/guests	no guest	/^[^#]/d	no guest
vm/guests	no kernel	/^guest amd64$/,/^$/{/^kernel /d}	amd64: no kernel
vm/guests	no about	/^guest amd64$/,/^$/{/^about /d}	amd64: no about
vm/guests	no mem	/^guest amd64$/,/^$/{/^mem /d}	amd64: no mem
vm/guests	no cpus	/^guest amd64$/,/^$/{/^cpus /d}	amd64: no cpus
vm/guests	no runs	/^guest mips$/,/^$/{/^runs /d}	mips: no runs
vm/guests	unknown run	/^guest amd64$/,/^$/{s/^runs .*/& dance/}	amd64: runs 'dance'
vm/guests	stress of three sizes	/^guest amd64$/,/^$/{s/^stress [0-9 ]*/stress 4 240 12/}	amd64: stress wants ROUNDS OPS FLASH CYCLES
vm/guests	stress sizes not run	/^guest amd64$/,/^$/{s/^runs .*/runs module suite/}	amd64: stress sizes, but stress is not in its runs
vm/guests	module without tree	/^guest amd64$/,/^$/{/^tree /d}	amd64: runs module without a tree name
vm/guests	mem without unit	/^guest amd64$/,/^$/{s/^mem .*/mem 512/}	amd64: mem '512' is not NNNM or NG
vm/guests	cpus not a number	/^guest amd64$/,/^$/{s/^cpus .*/cpus two/}	amd64: cpus 'two' is not a number
vm/guests	threads not single	/^guest rt-6.12$/,/^$/{s/^threads .*/threads many/}	rt-6.12: threads is 'single' or absent
README.md	a row changed	s/^| `amd64` | Debian 6\.1/| `amd64` | Debian 6.0/	is not vm/guests'
README.md	a row gone	/^| `mips` |/d	is not vm/guests'
README.md	a row more	/^| `mips` |/p	is not vm/guests'
README.md	no table	/^| guest (`vm\/run.sh GUEST`) |/d	is not vm/guests'
VERSION	VERSION empty	s/.*//	VERSION holds ''
VERSION	VERSION not a version	s/.*/next/	VERSION holds 'next'
dkms.conf	dkms.conf empty	s/^PACKAGE_VERSION=.*/PACKAGE_VERSION=""/	dkms.conf says ''
dkms.conf	dkms.conf other	s/^PACKAGE_VERSION=.*/PACKAGE_VERSION="9.9.9"/	dkms.conf says '9.9.9'
board/yocto/stm32f030f4-i2c_@V@.bb	Yocto's PV	s/^PV = "[^+"]*/PV = "9.9.9/	Yocto's PV says '9.9.9'
board/openwrt/stm32f030f4-i2c/Makefile	OpenWrt's PKG_VERSION empty	s/^PKG_VERSION:=.*/PKG_VERSION:=/	OpenWrt's PKG_VERSION says ''
board/openwrt/mcuctl/Makefile	OpenWrt's mcuctl PKG_VERSION	s/^PKG_VERSION:=.*/PKG_VERSION:=9.9.9/	OpenWrt's mcuctl PKG_VERSION says '9.9.9'
board/buildroot/package/stm32f030f4-i2c/stm32f030f4-i2c.mk	Buildroot's _VERSION	s/^\(STM32F030F4_I2C_VERSION = \).*/\19.9.9/	Buildroot's _VERSION says '9.9.9'
tools/mcuctl/src/mcuctl.hpp	mcuctl's version	s/kVersion = "[^"]*"/kVersion = "9.9.9"/	mcuctl's kVersion says '9.9.9'
tools/mcuctl/src/mcuctl.hpp	mcuctl's version empty	s/kVersion = "[^"]*"/kVersion = ""/	mcuctl's kVersion says ''
debian/changelog	debian/changelog	1s/([^)]*)/(9.9.9-1)/	debian/changelog says '9.9.9'
CHANGELOG.md	CHANGELOG.md's heading	s/^## @V@$/## 9.9.9/	CHANGELOG.md has no '## @V@'
board/README.md	board/README.md names it	$a Version @V@.	board/README.md names @V@
EOF
}
# cases FILE: FILE's cases, "NAME<tab>SED<tab>WANT"
cases() { table | awk -F '\t' -v f="$1" '$1 == f' | cut -f 2-; }
# every case of the table, the two checks of the files as they are,
# update's, the fetches', the empty cache's and sparse's (three: the two of a tree
# without checker-valid.sh among them); the report's 11
# of a script, 3 of the scratch directory, the checkout copy's; board-test's
plan $(($(table | wc -l) + 5 + 7 + 11 + 3 + 1 + 1 + 2))

# each FILE's cases: the copy's FILE changed, CHECK run on the copy, FILE
# put back
run_cases() {
	f=$1
	shift
	cases "$f" >"$scratch/cases"
	[ -s "$scratch/cases" ] || { fail "$f" "no cases for it"; return; }
	while IFS='	' read -r name script want; do
		sed "$script" "$f" >"$copy/$f"
		if cmp -s "$f" "$copy/$f"; then
			fail "$name" "sed '$script' does not change $f"
		else
			refused "$name" "$want" "$@"
		fi
		cp "$f" "$copy/$f"
	done <"$scratch/cases"
}

# The table of guests: vm/guests.sh beside a changed table, or the table
# beside a changed README.md.
copy=$scratch/guests
mkdir -p "$copy/vm"
cp vm/guests.sh vm/guests vm/kernels "$copy/vm/"
cp README.md "$copy/"
accepted "guests as they are" sh "$copy/vm/guests.sh" check "$copy/README.md"
for f in vm/guests README.md; do
	run_cases "$f" sh "$copy/vm/guests.sh" check "$copy/README.md"
done
# update writes back the table that check then accepts
# shellcheck disable=SC2016 # the row's backquotes are Markdown's
sed '/^| `mips` |/d' README.md >"$copy/README.md"
sh "$copy/vm/guests.sh" update "$copy/README.md"
accepted "guests update mends README" sh "$copy/vm/guests.sh" check "$copy/README.md"

# The version: a copy of the checkout (make dkms-source runs there).
copy=$scratch/checkout
checkout_copy "$copy"
accepted "version as it is" sh "$copy/scripts/version-check.sh"
for f in $(table | cut -f 1 | sort -u); do
	case $f in vm/guests | README.md) continue ;; esac
	run_cases "$f" sh "$copy/scripts/version-check.sh"
done

# The guests' goals fetch once, as make test's steps run them (a make
# each), and again when vm/kernels, vm/fetch.sh or a kit changed or the
# cache went: in the checkout's copy, with a vm/fetch.sh that counts its
# runs and a vm/run.sh that boots nothing. "WHAT BEFORE|GOALS|RUNS SO FAR"
# shellcheck disable=SC2016 # the stub's own $VM_CACHE
printf '#!/bin/sh\necho run >>"$VM_CACHE.runs"\n' >"$copy/vm/fetch.sh"
printf '#!/bin/sh\necho "booted $*"\n' >"$copy/vm/run.sh"
mkdir -p "$scratch/kits" "$scratch/cache"
: >"$scratch/kits/linux-9.9.tar.xz"
while IFS='|' read -r before goals want; do
	case $before in
	-) ;;
	"cache emptied") rm -rf "$scratch/cache" && mkdir "$scratch/cache" ;;
	# a second later than the last fetch's stamp: within the clock's tick
	# (a few milliseconds) make sees the two as the same time
	*) sleep 1 && touch "$copy/$before" ;;
	esac
	# shellcheck disable=SC2086 # the goals
	if ! out=$(cd "$copy" && VM_CACHE=$scratch/cache VM_KIT_DIR=$scratch/kits make $goals 2>&1); then
		fail "fetch: $before, make $goals" "failed: $out"
	elif [ "$(wc -l <"$scratch/cache.runs")" != "$want" ]; then
		fail "fetch: $before, make $goals" "vm/fetch.sh ran $(wc -l <"$scratch/cache.runs") times in all, not $want"
	else
		pass "fetch: $before, make $goals"
	fi
done <<'EOF2'
-|vm-test-amd64|1
-|vm-boot-test-amd64|1
-|vm-test-amd64 vm-boot-test-amd64 vm-test-mips|1
vm/kernels|vm-test-amd64|2
vm/fetch.sh|vm-test-mips|3
../kits/linux-9.9.tar.xz|vm-boot-test-amd64|4
cache emptied|vm-test-amd64 vm-boot-test-amd64|5
EOF2

# The board's Yocto test on an empty VM cache: it stops at once, naming the
# goal that fills the cache.
refused "yocto on an empty VM cache" "make vm-cache" \
	env VM_CACHE="$scratch/empty-cache" sh scripts/board-yocto-test.sh

# sparse goes through the module build: a KDIR that holds no kernel tree
# gets its message
refused "sparse without a kernel tree" "module-build: KDIR='$scratch/none' holds no configured kernel build tree" \
	sh scripts/sparse.sh "$scratch/none"

# A kernel tree whose Makefile asks scripts/checker-valid.sh about sparse
# and lacks it (as Debian's 7.2 kbuild does): the 7.1.5 kit with that
# script left out. A sparse that does not take __typeof_unqual__ is refused
# by name; one that does checks the driver, with no word of the missing
# script. The two sparses: their version, and the old one's error.
# Without the kit in the VM cache (make check alone on a fresh machine;
# make test fetches it first) the two are skipped.
# shellcheck source=/dev/null # the kits' KDIR_*
. vm/cache.sh
kit=${KDIR_AMD64_71:-$scratch/none}
farm=$scratch/no-checker-valid
if [ ! -e "$kit/Makefile" ]; then
	for v in without with; do
		skip "sparse $v __typeof_unqual__, the tree without checker-valid.sh" \
			"no 7.1.5 kit tree in the VM cache (make vm-cache fetches it)"
	done
else # (to its fi below, not indented: a here-document is in it)
mkdir -p "$farm/scripts"
for e in "$kit"/* "$kit"/.config; do
	[ "${e##*/}" = scripts ] || ln -s "$e" "$farm/"
done
for e in "$kit"/scripts/*; do
	[ "${e##*/}" = checker-valid.sh ] || ln -s "$e" "$farm/scripts/"
done
for v in old new; do
	mkdir "$scratch/$v-sparse"
	cat >"$scratch/$v-sparse/sparse" <<EOF
#!/bin/sh
[ "\$1" != --version ] || { echo 0.0-$v; exit 0; }
[ $v = new ] || echo "\$1:3:31: error: Expected ; at end of statement" >&2
EOF
	chmod +x "$scratch/$v-sparse/sparse"
done
refused "sparse without __typeof_unqual__, the tree without checker-valid.sh" \
	"0.0-old cannot check against $farm: it does not take __typeof_unqual__" \
	env PATH="$scratch/old-sparse:$PATH" sh scripts/sparse.sh "$farm"
name="sparse with __typeof_unqual__, the tree without checker-valid.sh"
if ! out=$(PATH="$scratch/new-sparse:$PATH" sh scripts/sparse.sh "$farm" 2>&1); then
	fail "$name" "$(echo "$out" | tail -n 5)"
elif ! echo "$out" | grep -q '^sparse.sh: [1-9][0-9]* files checked, no warnings$' ||
	echo "$out" | grep -v '^sparse.sh: ' | grep -q -e checker-valid.sh -e 'not available or not up to date'; then
	fail "$name" "$(echo "$out" | grep -e checker-valid -e 'sparse.sh:' -e 'not up to date')"
else
	pass "$name"
fi
fi

# The report of a script (scripts/report.sh) as its last lines say, and its
# exit status. "NAME|STATUS|THE SCRIPT AFTER SOURCING IT|ITS LAST LINE|A LINE BEFORE"
while IFS='|' read -r name want_rc body last line; do
	rc=0
	out=$(sh -c ". scripts/report.sh; $body" 2>&1) || rc=$?
	if [ "$rc" != "$want_rc" ] || [ "$(printf '%s\n' "$out" | tail -n 1)" != "$last" ] ||
		{ [ -n "$line" ] && ! printf '%s\n' "$out" | grep -qxF -- "$line"; }; then
		fail "report: $name" "exit $rc, want $want_rc; want '$line' and last '$last' in: $out"
	else
		pass "report: $name"
	fi
done <<'EOF3'
all passed|0|plan 2; pass a; pass b 'its note'; summary|2 passed, 0 failed|PASS b: its note
a case failed|1|plan 2; pass a; fail b 'it broke'; summary|1 passed, 1 failed|FAIL b: it broke
fewer cases than planned|1|plan 3; pass a; pass b; summary|2 passed, 1 failed|FAIL cases run: 2 of the 3 planned
more cases than planned|1|plan 1; pass a; pass b; summary|2 passed, 1 failed|FAIL cases run: 2 of the 1 planned
plans added up|0|plan 1; pass a; plan 1; pass b; summary|2 passed, 0 failed|PASS a
no case|1|summary|0 passed, 1 failed|FAIL cases run: 0 of the 0 planned
a skip with its reason|0|plan 2; pass a; skip b 'needs root'; summary|1 passed, 0 failed, 1 skipped|SKIP b: needs root
a pass after a fail|1|plan 1; fail a 'it broke'; pass a; summary|0 passed, 2 failed|FAIL a: a second result for it (PASS)
report by its reason|1|plan 2; report a '' 'its note'; report b 'it broke'; summary|1 passed, 1 failed|PASS a: its note
a part replayed|1|plan 3; f=$(mktemp); (pass a; fail b 'it broke: badly'; skip c 'needs root') >"$f"; replay "$f"; rm "$f"; summary|1 passed, 1 failed, 1 skipped|FAIL b: it broke: badly
a part replayed twice|1|plan 1; f=$(mktemp); (echo building; pass a) >"$f"; replay "$f"; replay "$f"; rm "$f"; summary|1 passed, 1 failed|building
EOF3

# Its scratch directory: gone when the script exits or is stopped, after
# the script's own on_exit. The signals at their default action in the
# script, whatever this run inherited (started in the background without
# job control, as a CI job may be, a shell ignores SIGINT, and sh cannot
# trap a signal ignored on entry).
for how in exit:3 TERM:143 INT:130; do
	want_rc=${how#*:} how=${how%:*} rc=0
	# shellcheck disable=SC2016 # for sh -c
	out=$(env --default-signal=INT,TERM sh -c '. scripts/report.sh; scratch_dir report-test; on_exit() { echo "undone $1"; }
		echo "$scratch"; [ "$1" = exit ] || kill -s "$1" $$; exit 3' sh "$how" 2>&1) || rc=$?
	dir=$(echo "$out" | head -n 1)
	if [ "$rc" = "$want_rc" ] && [ -n "$dir" ] && [ ! -e "$dir" ] && [ "$(echo "$out" | tail -n 1)" = "undone " ]; then
		pass "report: scratch directory on $how"
	else
		fail "report: scratch directory on $how" "exit $rc (want $want_rc), ${dir:-no directory} left: $([ ! -e "$dir" ] || echo yes), output: $out"
	fi
done

# Its checkout copy: the tracked files and new ones, not the ignored, with
# their times (make in the copy sees what is newer, as in the checkout).
repo=$scratch/repo
mkdir -p "$repo/sub"
git -C "$repo" init -q
printf 'build/\n' >"$repo/.gitignore"
echo tracked >"$repo/sub/tracked"
touch -d 2020-01-01 "$repo/sub/tracked"
git -C "$repo" add .gitignore sub/tracked
echo new >"$repo/new"
mkdir "$repo/build" && echo built >"$repo/build/out"
# shellcheck disable=SC2016 # for sh -c
(cd "$repo" && sh -c '. "$1/scripts/report.sh"; checkout_copy "$2"' sh "$OLDPWD" "$scratch/repo-copy") >"$scratch/copy.log" 2>&1 || true
got=$(cd "$scratch/repo-copy" 2>/dev/null && find . -type f | sort | tr '\n' ' ')
time=$(stat -c %Y "$scratch/repo-copy/sub/tracked" 2>/dev/null || :)
if [ "$got" = "./.gitignore ./new ./sub/tracked " ] && [ "$time" = "$(stat -c %Y "$repo/sub/tracked")" ]; then
	pass "report: checkout copy"
else
	fail "report: checkout copy" "copied '$got' (want the tracked and the new files), sub/tracked of time $time: $(cat "$scratch/copy.log")"
fi

# board-test's udev case where udevadm verify refuses the rule: its FAIL,
# and no second result after it (in the checkout's copy, whose
# install-deps.sh installs nothing).
mkdir -p "$scratch/udevadm"
# shellcheck disable=SC2016 # expanded by the fake
printf '#!/bin/sh\n[ "$1 $2" != "verify --help" ] || exit 0\necho "bad rule $*" >&2\nexit 1\n' >"$scratch/udevadm/udevadm"
printf '#!/bin/sh\nexit 0\n' >"$copy/scripts/install-deps.sh"
chmod +x "$scratch/udevadm/udevadm"
rc=0
out=$(PATH=$scratch/udevadm:$PATH sh "$copy/scripts/board-test.sh" udev-rule 2>&1) || rc=$?
if [ "$rc" != 0 ] && [ "$(echo "$out" | grep -c '^[A-Z]* udev-rule:')" = 1 ] &&
	echo "$out" | grep -q '^FAIL udev-rule: udevadm verify: bad rule verify' && [ "$(echo "$out" | tail -n 1)" = "0 passed, 1 failed" ]; then
	pass "board-test: udev rule refused"
else
	fail "board-test: udev rule refused" "exit $rc, output: $out"
fi

summary
