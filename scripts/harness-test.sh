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
# One line per case, "PASS name" or "FAIL name: why", then "N passed, M failed".
# Usage: scripts/harness-test.sh
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d "${TMPDIR:-/tmp}/harness-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
npass=0 nfail=0 nrun=0
pass() { echo "PASS $1"; npass=$((npass + 1)); }
fail() { echo "FAIL $1: $2"; nfail=$((nfail + 1)); }

# refused NAME WANT CMD...: CMD fails, and its output contains WANT
refused() {
	name=$1 want=$2
	shift 2
	nrun=$((nrun + 1))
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
	nrun=$((nrun + 1))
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
			nrun=$((nrun + 1))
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
mkdir "$copy"
git ls-files --cached --others --exclude-standard | tar -cf - -T - | tar -xf - -C "$copy"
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
	nrun=$((nrun + 1))
	case $before in
	-) ;;
	"cache emptied") rm -rf "$scratch/cache" && mkdir "$scratch/cache" ;;
	*) touch "$copy/$before" ;;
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
# shellcheck source=/dev/null # the kits' KDIR_*
. vm/cache.sh
kit=${KDIR_AMD64_71:-$scratch/none}
farm=$scratch/no-checker-valid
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
nrun=$((nrun + 1))
name="sparse with __typeof_unqual__, the tree without checker-valid.sh"
if ! out=$(PATH="$scratch/new-sparse:$PATH" sh scripts/sparse.sh "$farm" 2>&1); then
	fail "$name" "$(echo "$out" | tail -n 5)"
elif ! echo "$out" | grep -q '^sparse.sh: [1-9][0-9]* files checked, no warnings$' ||
	echo "$out" | grep -v '^sparse.sh: ' | grep -q -e checker-valid.sh -e 'not available or not up to date'; then
	fail "$name" "$(echo "$out" | grep -e checker-valid -e 'sparse.sh:' -e 'not up to date')"
else
	pass "$name"
fi

# every case of the table ran, with the two checks of the files as they are,
# update's, the fetches', the empty cache's and sparse's three
want=$(($(table | wc -l) + 5 + 9))
[ "$nrun" = "$want" ] || fail "cases run" "$nrun of $want"
echo "$npass passed, $nfail failed"
[ "$nfail" = 0 ]
