#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The Yocto layer and recipe through oe-core and BitBake themselves, on
# scarthgap (BitBake 2.8) and wrynose (2.18), from the trees that
# scripts/board-trees.sh unpacks: the layer added as board/README.md says;
# every recipe parsed without a warning; the recipe's variables (bitbake -e)
# with systemd and with sysvinit; fetch, unpack and patch from a git
# repository of this checkout's files; then the recipe's do_compile and
# do_install, the scripts BitBake writes for them (bitbake-task.py), run
# against the 4.9 and 7.1.5 Malta trees with the compiler that built them
# standing in for the release's own toolchain (Debian 12's mipsel cross
# gcc; scripts/toolchain.sh runs the scripts in its chroot where this is
# not Debian 12), and what they stage.
# BitBake refuses root: as root it runs in a user namespace as another uid.
# The build directories are kept in the VM cache (warm parses take seconds),
# one set for each checkout: their bblayers.conf names it, and two checkouts
# tested at once must not take each other's layer or work directory away.
# With --check-layer (make yocto-check-layer) it runs only oe-core's
# yocto-check-layer on the layer instead (on two cores from an empty cache,
# some twenty minutes a release: outside make test).
# Usage: scripts/board-yocto-test.sh [--check-layer] [scarthgap|wrynose ...]
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
only_layer=
[ "${1:-}" != --check-layer ] || { only_layer=1; shift; }
# shellcheck source=/dev/null # vm/cache.sh
. vm/cache.sh
. scripts/report.sh
scratch_dir board-yocto
top=$CACHE/board-trees
# The Malta trees do_compile builds against are the VM cache's: without
# them nothing here is run.
kits=
for k in MIPS49 MIPS71; do
	eval "kit=\${KDIR_$k:-}"
	[ -f "$kit/Makefile" ] || {
		fail yocto "no kernel tree KDIR_$k in $CACHE/cache.env: make vm-cache fetches the VM cache's kernels"
		exit 1
	}
	kits="$kits $kit"
done
name=stm32f030f4-i2c
bb=$root/board/yocto/${name}_$(cat VERSION).bb

# BitBake wants en_US.UTF-8: built into the cache when the system has none.
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf-\{0,1\}8'; then
	[ -e "$top/locale/en_US.UTF-8/LC_CTYPE" ] || {
		mkdir -p "$top/locale"
		localedef -i en_US -f UTF-8 -c "$top/locale/en_US.UTF-8" || true
	}
	export LOCPATH="$top/locale" BB_ENV_PASSTHROUGH_ADDITIONS=LOCPATH
fi
# One BitBake server for the commands of a release: it stays a minute idle.
export BB_SERVER_TIMEOUT=60
user=
[ "$(id -u)" -ne 0 ] || user="unshare -U --map-user=nobody --map-group=nogroup"
# shellcheck disable=SC2086 # a command's words, or none
as_user() { $user "$@"; }
# The cross tools by their path, which is that of Debian's packages here
# and in the chroot: BitBake need not find them on this machine (testing
# has none), and the tasks' PATH needs no link to them.
cross=/usr/bin/mipsel-linux-gnu-
# The package task's binutils (its module split reads .modinfo with objcopy,
# its QA runs objdump): Debian's mipsel ones where this machine has them,
# else Debian 12's (scripts/toolchain.sh --tool), each call by itself.
bin=$scratch/cross
mkdir "$bin"
for t in objcopy objdump; do
	printf '#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin VM_CACHE=%s exec %s --tool %s "$@"\n' \
		"$CACHE" "$root/scripts/toolchain.sh" "$cross$t $cross$t" >"$bin/mipsel-linux-gnu-$t"
	chmod +x "$bin/mipsel-linux-gnu-$t"
done
# task KDIR SCRIPT: a task's script as BitBake runs it, with the compiler
# that built KDIR (scripts/toolchain.sh): here as another user, or in
# Debian 12's chroot as the caller (no user namespace can be made in a
# chroot, and there it is the compiler's machine, not BitBake's).
task() {
	u=$user
	[ "$(scripts/toolchain.sh --where "$1")" != chroot ] || u=
	# shellcheck disable=SC2086 # the user namespace's words, or none
	scripts/toolchain.sh "$1" $u sh "$2"
}

# The recipe's source: a git repository of the checkout's files (tracked, and
# new ones not ignored), one commit on branch board-test, at a fixed path so
# the build's configuration does not change (SRCREV is AUTOREV).
work=$top/yocto-$(printf %s "$root" | cksum | cut -d' ' -f1)
# A checkout's build directories go with it (a clone for each CI run would
# leave a gigabyte each): those of checkouts no longer there are removed.
for w in "$top"/yocto-[0-9]*; do
	if [ -f "$w/checkout" ] && [ ! -d "$(cat "$w/checkout")" ]; then rm -rf "$w"; fi
done
mkdir -p "$work"
echo "$root" >"$work/checkout"
src=$work/src
rm -rf "$src"
checkout_copy "$src"
git -C "$src" init -q -b board-test
git -C "$src" add -A
git -C "$src" -c user.name=board-test -c user.email=board-test@example.invalid commit -q -m snapshot
head=$(git -C "$src" rev-parse HEAD)
# The recipe's SRC_URI with the repository's URL in place of the placeholder.
uri=$(sed -n 's|^SRC_URI = "git://[^;]*;protocol=https;\(.*\)"$|git://'"$src"';protocol=file;\1|p' "$bb" |
	sed 's/branch=main/branch=board-test/')

# bb RELEASE BITBAKE ARGS...: ARGS in RELEASE's build directory.
bb() {
	r=$1 v=$2
	shift 2
	# shellcheck disable=SC2016 # for bash -c
	as_user bash -c 'cd "$1" && BITBAKEDIR=$2 && export BITBAKEDIR && b=$3 && shift 3 &&
		. ./oe-init-build-env "$b" >/dev/null && "$@"' \
		sh "$(scripts/board-trees.sh "oe-core-$r")" "$(scripts/board-trees.sh "bitbake-$v")" \
		"$work/build-$r" "$@"
}
# Lines BitBake warns or errs with (its summary counts them).
warned() { grep -E '^(WARNING|ERROR):|^Summary: There w' "$1" || true; }

# release RELEASE BITBAKE: 11 cases, the layer added, the parse, the
# variables by init system, unpack and patch; for each of the 2 kernels its
# compile and install and the package split by init system (--check-layer:
# 2, the layer added and the layer check)
release() {
	r=$1 v=$2
	plan 1
	build=$work/build-$r
	echo "board-yocto-test: oe-core $r, BitBake $v: $build"
	# The layer, as board/README.md adds it; bblayers.conf anew each time,
	# so that it names this checkout.
	case=yocto/$r/add-layer
	rm -f "$build/conf/bblayers.conf"
	mkdir -p "$build/conf"
	# shellcheck disable=SC2046 # the README's words
	if out=$(bb "$r" "$v" $(sed -n 's|^ *\(bitbake-layers add-layer\) <repo>$|\1 '"$root"'|p' board/README.md) 2>&1) &&
		bb "$r" "$v" bitbake-layers show-layers 2>&1 | grep -q "^stm32f030f4-i2c  *$root "; then
		pass "$case" "board/README.md's bitbake-layers add-layer <repo>"
	else
		fail "$case" "$out"
		return 0
	fi
	# What an offline build of the recipe needs: the host's quilt and
	# patch, no uninative download; pahole (for 7.1.5's BTF check) and the
	# source repository. The init manager: systemd,
	# sysvinit in the -r file of the sysvinit case.
	cat >"$scratch/$r-auto.conf" <<EOC
BB_NUMBER_PARSE_THREADS = "$threads"
BB_NUMBER_THREADS = "$threads"
MACHINE = "qemumips"
DEFAULTTUNE = "mips32r2el"
BB_NO_NETWORK = "1"
ASSUME_PROVIDED += "quilt-native patch-replacement-native"
INHERIT_DISTRO:remove = "uninative"
INIT_MANAGER ?= "systemd"
SRC_URI:pn-$name = "$uri"
SRCREV:pn-$name = "\${AUTOREV}"
DEBUG_PREFIX_MAP:remove:pn-$name = "-fcanon-prefix-map"
HOSTTOOLS += "pahole"
EOC
	cmp -s "$scratch/$r-auto.conf" "$build/conf/auto.conf" || cp "$scratch/$r-auto.conf" "$build/conf/auto.conf"
	echo 'INIT_MANAGER = "sysvinit"' >"$build/conf/sysvinit.conf"
	if [ -n "$only_layer" ]; then
		plan 1
		check_layer "$r" "$v"
		return 0
	fi
	plan 10

	case=yocto/$r/parse
	log=$scratch/$r-parse.log
	if bb "$r" "$v" bitbake -p >"$log" 2>&1 && [ -z "$(warned "$log")" ]; then
		pass "$case" "$(grep -o 'Parsing of [0-9]* .bb files complete.*errors' "$log" | tail -n 1)"
	else
		fail "$case" "bitbake -p: $(warned "$log" | head -n 5)$(tail -n 3 "$log")"
	fi

	for init in systemd sysvinit; do
		case=yocto/$r/vars-$init
		log=$scratch/$r-$init.env
		if [ $init = systemd ]; then
			bb "$r" "$v" bitbake -e "$name" >"$log" 2>&1 || { fail "$case" "bitbake -e: $(tail -n 5 "$log")"; continue; }
		else
			bb "$r" "$v" bitbake -r "$build/conf/sysvinit.conf" -e -b "$bb" >"$log" 2>&1 ||
				{ fail "$case" "bitbake -e: $(tail -n 5 "$log")"; continue; }
		fi
		check_vars "$init" "$log"
	done

	case=yocto/$r/unpack+patch
	log=$scratch/$r-patch.log
	if ! bb "$r" "$v" bitbake -c patch "$name" >"$log" 2>&1 || [ -n "$(warned "$log")" ]; then
		fail "$case" "bitbake -c patch: $(warned "$log" | head -n 5)$(tail -n 3 "$log")"
		return 0
	fi
	s=$(sed -n 's/^S="\(.*\)"$/\1/p' "$scratch/$r-systemd.env")
	if [ "$(git -C "$s" rev-parse HEAD 2>/dev/null)" = "$head" ] && [ -f "$s/module/mcu_main.c" ]; then
		pass "$case" "fetch, unpack and patch: the commit checked out in S (${s#"$build"/})"
	else
		fail "$case" "S=$s holds no checkout of $head"
		return 0
	fi
	rm -rf "$s.patched"
	cp -a "$s" "$s.patched"
	for kit in $kits; do
		compile_install "$r" "$v" "$s" "$kit"
	done
	rm -rf "$s.patched"
}

# check_layer RELEASE BITBAKE: oe-core's yocto-check-layer on the layer (the
# snapshot of the checkout: the checkout's build/ holds copies of the layer
# that it would find too), offline; the layer added above is taken out of
# bblayers.conf first (the next run writes it anew). Several minutes a
# release, so a pass is kept for the layer's files as they are, beside the
# trees (any checkout of the same files shares it): it runs again when one
# of them changes.
check_layer() {
	r=$1 v=$2
	case=yocto/$r/yocto-check-layer
	key="1 $(cat conf/layer.conf board/yocto/* README.md SECURITY.md LICENSE | cksum)"
	stamp=$top/yocto-check-layer-$r.passed
	if [ "$(cat "$stamp" 2>/dev/null)" = "$key" ]; then
		pass "$case" "passed before for these files of the layer (conf/, board/yocto/, README.md, SECURITY.md, LICENSE)"
		return 0
	fi
	rm -f "$stamp"
	log=$scratch/$r-check-layer.log
	# shellcheck disable=SC2016 # for bash -c
	if bb "$r" "$v" bitbake-layers remove-layer "$root" >"$log" 2>&1 &&
		bb "$r" "$v" sh -c '"$1"/scripts/yocto-check-layer "$2"' sh "$(scripts/board-trees.sh "oe-core-$r")" "$src" >>"$log" 2>&1 &&
		grep -q '^INFO: src \.\.\. PASS$' "$log"; then
		echo "$key" >"$stamp"
		pass "$case" "$(grep -o 'Ran [0-9]* tests' "$log"), $(grep -c '\.\.\. skipped' "$log") skipped: $(sed -n 's/^INFO:  \.\.\. skipped "\(.*\)"$/\1/p' "$log" | tr '\n' ' ')"
	else
		fail "$case" "$(grep -E '^(ERROR|WARNING|INFO: .*(FAIL|ERROR))' "$log" | head -n 8)$(tail -n 3 "$log")"
	fi
}

# check_vars INIT ENVFILE: the variables board/README.md names, as BitBake
# ends up with them.
check_vars() {
	why=
	v() { sed -n "s/^$1=\"\(.*\)\"\$/\1/p" "$2"; }
	has() { case " $(v "$1" "$log") " in *" $2 "*) ;; *) why="$why; $1 has no '$2': '$(v "$1" "$log")'" ;; esac; }
	has DISTRO_FEATURES "$1"
	has KERNEL_MODULE_AUTOLOAD stm32f030f4_i2c
	has "USERADD_PACKAGES" "$name"
	has "GROUPADD_PARAM:$name" "mcu"
	has "CONFFILES:$name" /etc/stm32f030f4_i2c.conf
	has "RPROVIDES:$name" "kernel-module-$name"
	has SYSTEMD_SERVICE:$name stm32f030f4_i2c.service
	has INITSCRIPT_NAME stm32f030f4_i2c
	has INITSCRIPT_PARAMS 60
	case $(v SRC_URI "$log") in *";destsuffix=$(v BP "$log")"*) ;; *) why="$why; SRC_URI without destsuffix=\${BP}" ;; esac
	grep -q "^S=\"$(v UNPACKDIR "$log" | sed 's/[.]/\\./g')\{0,1\}.*/$(v BP "$log")\"\$" "$log" ||
		why="$why; S is $(v S "$log")"
	# The boot script by init system: the unit's (systemd class) or an
	# init script (update-rc.d class), each class with its package.
	inst=$(sed -n '/^do_install() {/,/^}/p' "$log")
	if [ "$1" = systemd ]; then
		echo "$inst" | grep -A1 '^	if true; then' | grep -q '/usr/sbin/stm32f030f4_i2c-init$' || why="$why; do_install does not install the unit's script"
		echo "$inst" | grep -q 'stm32f030f4_i2c.service' || why="$why; no unit"
		has SYSTEMD_PACKAGES "$name"
		has SYSTEMD_AUTO_ENABLE enable
	else
		echo "$inst" | grep -A1 '^	if true; then' | grep -q '/etc/init.d/stm32f030f4_i2c$' || why="$why; do_install does not install the init script"
		has UPDATERCPN "$name"
	fi
	if [ -z "$why" ]; then pass "$case" "$1: autoload, group mcu, conffile, the boot script by init system, S where unpacked"
	else fail "$case" "${why#; }"; fi
}

# compile_install RELEASE BITBAKE S KERNEL: the recipe's do_compile and
# do_install as BitBake writes them, against KERNEL, in a fresh copy of the
# patched source: the kernel's paths and release and the cross prefix set
# as the kernel's recipe and the release's toolchain would have them.
compile_install() {
	r=$1 v=$2 s=$3 kdir=$4
	krel=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"/\1/p' "$kdir/include/generated/utsrelease.h")
	case=yocto/$r/compile+install-$krel
	rm -rf "$s"
	cp -a "$s.patched" "$s"
	out=$scratch/$r-$krel
	mkdir -p "$out"
	if ! bb "$r" "$v" python3 "$root/scripts/bitbake-task.py" "$name" "$out" \
		STAGING_KERNEL_DIR="$kdir" STAGING_KERNEL_BUILDDIR="$kdir" KERNEL_VERSION="$krel" \
		TARGET_PREFIX=$cross \
		do_compile do_install >"$out/tasks.log" 2>&1; then
		fail "$case" "bitbake-task.py: $(tail -n 5 "$out/tasks.log")"
		return 0
	fi
	d=$(sed -n 's/^D=//p' "$out/tasks.log")
	for t in compile install; do
		if ! task "$kdir" "$out/run.do_$t" >"$out/$t.log" 2>&1; then
			fail "$case" "do_$t: $(tail -n 15 "$out/$t.log")"
			return 0
		fi
		w=$(grep -iE 'warning|error' "$out/$t.log" | grep -v 'depmod' || true)
		[ -z "$w" ] || { fail "$case" "do_$t warns: $(echo "$w" | head -n 5)"; return 0; }
	done
	lib=$(sed -n 's/^.*MODLIB="\([^"]*\)".*$/\1/p' "$out/run.do_install")
	why=
	[ "$lib" = "$d$(sed -n 's/^export nonarch_base_libdir="\(.*\)"$/\1/p' "$out/run.do_install")/modules/$krel" ] ||
		why="$why; MODLIB is $lib"
	# kbuild's directory for external modules: extra on 4.9, updates on 7.1.5
	ko=$(find "$lib" -name stm32f030f4_i2c.ko)
	if [ ! -f "$ko" ]; then why="$why; no stm32f030f4_i2c.ko under ${lib#"$d"}: $(cd "$d" && find . -type f | head -n 5)"
	else
		case $(modinfo -F vermagic "$ko") in "$krel "*) ;; *) why="$why; vermagic $(modinfo -F vermagic "$ko")" ;; esac
		file -b "$ko" | grep -q 'ELF 32-bit LSB relocatable, MIPS' || why="$why; $(file -b "$ko")"
	fi
	for f in "usr/include/$name/Module.symvers" "etc/stm32f030f4_i2c.conf" \
		"usr/sbin/stm32f030f4_i2c-init" "usr/lib/systemd/system/stm32f030f4_i2c.service"; do
		[ -f "$d/$f" ] || why="$why; no /$f"
	done
	[ -f "$d/lib/udev/rules.d/60-stm32f030f4_i2c.rules" ] || [ -f "$d/usr/lib/udev/rules.d/60-stm32f030f4_i2c.rules" ] ||
		why="$why; no udev rule"
	if [ -z "$why" ]; then pass "$case" "module.bbclass's make lines, ${ko#"$d"} and Module.symvers staged"
	else fail "$case" "${why#; }"; return 0; fi
	for init in systemd sysvinit; do
		package "$r" "$v" "$krel" "$out" "$init"
	done
}

# package RELEASE BITBAKE KERNEL OUT INIT: for the init system INIT, the
# recipe's do_install again (on the module compile_install built), then
# oe-core's package split and QA of what it installed (bitbake-task.py
# package): no QA error (installed-vs-shipped among them), every installed
# file in a package, the boot path in ${PN} with a config that declares
# nothing, the module in its kernel-module package, which ${PN} depends on.
package() {
	r=$1 v=$2 krel=$3 out=$4 init=$5
	case=yocto/$r/package-$krel-$init
	pre=
	[ "$init" = systemd ] || pre="-r $work/build-$r/conf/sysvinit.conf"
	# shellcheck disable=SC2086 # -r and its file, or nothing
	if ! bb "$r" "$v" python3 "$root/scripts/bitbake-task.py" $pre "$name" "$out" \
		STAGING_KERNEL_DIR="$kdir" STAGING_KERNEL_BUILDDIR="$kdir" KERNEL_VERSION="$krel" \
		TARGET_PREFIX=$cross do_install >"$out/$init-install-task.log" 2>&1 ||
		! task "$kdir" "$out/run.do_install" >"$out/$init-install.log" 2>&1; then
		fail "$case" "do_install: $(tail -n 5 "$out/$init-install-task.log" "$out/$init-install.log" 2>/dev/null)"
		return 0
	fi
	# shellcheck disable=SC2086
	if ! bb "$r" "$v" python3 "$root/scripts/bitbake-task.py" $pre "$name" "$out" \
		KERNEL_VERSION="$krel" TARGET_PREFIX="$bin/mipsel-linux-gnu-" package >"$out/$init-package.log" 2>&1; then
		fail "$case" "package: $(grep -A 4 -E '^(ERROR|WARNING)|QA Issue' "$out/$init-package.log" | head -n 8)"
		return 0
	fi
	log=$out/$init-package.log
	dest=$(sed -n 's/^PKGDEST=//p' "$log")
	files() { sed -n "s/^package $1: //p" "$log"; }
	why=
	w=$(grep -E '^(WARNING|ERROR):|QA Issue' "$log" || true)
	[ -z "$w" ] || why="$why; $w"
	grep -q '^package: [1-9][0-9]* QA checks, no QA error$' "$log" || why="$why; no QA check ran"
	kpkg=kernel-module-$name-$(echo "$krel" | tr '[:upper:]_' '[:lower:]-')
	case " $(files "$kpkg") " in *"/modules/$krel/"*"/stm32f030f4_i2c.ko "*) ;; *) why="$why; $kpkg: $(files "$kpkg")" ;; esac
	case " $(sed -n "s/^RDEPENDS:$name = //p" "$log") " in *" $kpkg "*) ;; *) why="$why; $name does not depend on $kpkg" ;; esac
	# lib/ or usr/lib/, as the distro merges /usr or not
	boot="etc/stm32f030f4_i2c.conf lib/udev/rules.d/60-stm32f030f4_i2c.rules"
	if [ "$init" = systemd ]; then
		boot="$boot usr/sbin/stm32f030f4_i2c-init lib/systemd/system/stm32f030f4_i2c.service lib/sysusers.d/stm32f030f4_i2c.conf"
	else
		boot="$boot etc/init.d/stm32f030f4_i2c"
	fi
	for f in $boot; do
		case " $(files "$name") " in *" $f "* | *" usr/$f "*) ;; *) why="$why; $name has no /$f" ;; esac
	done
	out_conf=$(scripts/conf-declares.sh "$dest/$name/etc/stm32f030f4_i2c.conf" 2>&1) || why="$why; the packaged config declares: $out_conf"
	if [ -z "$why" ]; then pass "$case" "$(sed -n "s/^package: //p" "$log"); $name: $(files "$name" | wc -w) files, the config declares nothing; $kpkg: the module"
	else fail "$case" "${why#; }"; fi
}

[ $# -gt 0 ] || set -- scarthgap wrynose
for r; do
	case $r in
	scarthgap | wrynose) ;;
	*) echo "board-yocto-test: unknown release $r" >&2; exit 2 ;;
	esac
done
# The releases side by side: BitBake runs one task at a time here, mostly
# in one process. Each parses with its share of the CPUs this runs on
# (BitBake's own default is every CPU of the machine, whatever the affinity:
# fifteen parsers each on a machine of two allowed CPUs). Their lines come
# after, release by release, with the cases each planned.
threads=$((($(nproc) + $# - 1) / $#))
pids=
on_exit() {
	# shellcheck disable=SC2086 # the list's words
	[ -z "$pids" ] || kill $pids 2>/dev/null || :
}
for r; do
	v=2.18
	[ "$r" != scarthgap ] || v=2.8
	(
		release "$r" "$v"
		echo "$report_planned" >"$scratch/$r.planned"
	) >"$scratch/$r.out" 2>&1 &
	eval "pid_$r=\$!"
	pids="$pids $!"
done
for r; do
	rc=0
	eval "wait \"\$pid_$r\"" || rc=$?
	plan "$(cat "$scratch/$r.planned" 2>/dev/null || echo 0)"
	replay "$scratch/$r.out"
	[ "$rc" = 0 ] || { plan 1; fail "yocto/$r" "stopped (exit $rc): its last lines above"; }
done
pids=
summary
