#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The module built and installed the ways a board's build system does it:
# the Makefile's own goals, kbuild's M= calls, and the command lines that
# Yocto's module class, Buildroot's kernel-module infrastructure and
# OpenWrt's KernelPackage issue, each into a staging directory of its own.
# Checked: the staged files, the module's vermagic against the kernel's and
# its architecture, depmod's output in the staged tree, mcuctl's
# architecture. Against the 4.9 Malta tree (MIPS32r2 little-endian), this
# machine's Debian amd64 headers and the cache's Debian 6.12 ones, each
# with the compiler that built it, on one scratch copy of the tree. Also: the board
# lines of board/README.md as written; a target without KDIR stopping every
# goal; make clean failing on a tree it cannot clean; mcuctl for arm64; and
# no board goal installing a package (apt-get is a fake that records calls).
#
# Usage: scripts/convention-test.sh [mips49|amd64|amd64-6.12 ...]   (default: all)
# MALTA_KDIR overrides the MIPS tree (default: the 4.9 kit in the VM cache,
# else Debian's 4kc-malta headers there), AMD64_KDIR the amd64 one (default:
# this machine's newest Debian headers).
set -eu
cd "$(dirname "$0")/.."
top=$PWD
. vm/cache.sh
. scripts/report.sh

scripts/install-deps.sh host module vm board >/dev/null
name=stm32f030f4_i2c
jobs=-j2
scratch_dir convention
src=$scratch/src
checkout_copy "$src"

# apt-get and apt for the command lines: a call is recorded, and fails.
fakebin=$scratch/fakebin
mkdir -p "$fakebin"
for f in apt-get apt; do
	# shellcheck disable=SC2016 # expanded by the fake
	printf '#!/bin/sh\necho "$0 $*" >>"%s/installs"\nexit 1\n' "$scratch" >"$fakebin/$f"
	chmod +x "$fakebin/$f"
done

# Runs one command line in the scratch tree; its output goes to a log that
# is shown only when it fails.
run() {
	log=$scratch/log/$case.log; mkdir -p "${log%/*}"
	echo "  \$ $*" >"$log"
	# with the compiler that built the tree (scripts/toolchain.sh; here
	# where tc_kdir is empty)
	if (cd "$src" && PATH=$fakebin:$PATH && "$top/scripts/toolchain.sh" "${tc_kdir-$kdir}" sh -c "$*") \
		>>"$log" 2>&1; then
		# A board's build meets no compiler or kbuild warning either; the
		# staged tree's missing modules.order etc. and the headers' absent
		# signing key are expected.
		warned=$(grep -iE 'warning|error' "$log" | grep -vE "depmod: WARNING: could not open modules\.|missing 'System\.map'|SSL error|sign-file|^  \$ " || true)
		[ -z "$warned" ] && return 0
		fail "$case" "warnings from: $*
$(echo "$warned" | head -n 10 | sed 's/^/    /')"
		return 1
	fi
	fail "$case" "command failed: $*
$(tail -n 30 "$log" | sed 's/^/    /')"
	return 1
}

# clean_tree: make clean in the scratch tree after the cases, not one itself
clean_tree() {
	(cd "$src" && PATH=$fakebin:$PATH && "$top/scripts/toolchain.sh" "$kdir" sh -c "make clean KDIR=$kdir $xargs_") \
		>/dev/null 2>&1 || true
}

# check_ko FILE: the module is there, built for this kernel and architecture.
check_ko() {
	if [ ! -f "$1" ]; then
		fail "$case" "no module at ${1#"$scratch"/}"
		return 1
	fi
	got=$(modinfo -F vermagic "$1")
	if [ "$got" != "$vermagic" ]; then
		fail "$case" "vermagic of ${1#"$scratch"/} is '$got', the kernel's is '$vermagic'"
		return 1
	fi
	if ! file -bz "$1" | grep -q "$ko_arch"; then
		fail "$case" "${1#"$scratch"/} is not '$ko_arch': $(file -bz "$1")"
		return 1
	fi
}

# check_staged DIR [depmod]: the module under DIR/lib/modules/<release>/$mdir,
# and with "depmod", the staged modules.dep lists it.
check_staged() {
	tree=$1/lib/modules/$release
	check_ko "$tree/$mdir/$iko" || return 1
	others=$(cd "$1" && find . -type f ! -path "./lib/modules/$release/*" | head -n 3)
	[ -z "$others" ] || { fail "$case" "files outside lib/modules/$release: $others"; return 1; }
	if [ "${2:-}" = depmod ]; then
		grep -q "^$mdir/$iko:" "$tree/modules.dep" 2>/dev/null ||
			{ fail "$case" "depmod did not run on the staged tree ($tree/modules.dep)"; return 1; }
	elif [ -e "$tree/modules.dep" ]; then
		fail "$case" "depmod ran although DEPMOD=echo"
		return 1
	fi
}

# No object and no module left in the tree.
check_clean() {
	left=$(cd "$src" && find . \( -path ./build -o -path ./rootfs \) -prune -o \( -name '*.o' -o -name '*.ko' -o -name '*.mod.c' \) -print | head -n 3)
	[ -z "$left" ] || { fail "$case" "clean left $left"; return 1; }
}

# config_vermagic KDIR: the tags after the release in the vermagic of a
# module built against KDIR, from its configuration
config_vermagic() {
	k=$1
	on() { grep -qE "^CONFIG_($1)=y" "$k/.config"; }
	tags=
	on SMP && tags="${tags}SMP "
	on 'PREEMPT_BUILD|PREEMPT' && tags="${tags}preempt "
	on MODULE_UNLOAD && tags="${tags}mod_unload "
	on MODVERSIONS && tags="${tags}modversions "
	[ "$karch" != mips ] || tags="${tags}MIPS32_R2 32BIT "
	echo "$tags"
}

kernel() {
	target=$1
	shipped_dir=
	case $target in
	mips49)
		kdir=${MALTA_KDIR:-$KDIR_MIPS49}
		[ -e "$kdir/Makefile" ] || vm/fetch.sh >&2 || true
		[ -z "${MALTA_KDIR:-}" ] || [ -e "$kdir/Makefile" ] ||
			{ echo "convention-test: no kernel tree at MALTA_KDIR=$kdir" >&2; exit 2; }
		if [ ! -e "$kdir/Makefile" ]; then
			load_cache_env
			kdir=$KDIR_MIPS shipped_dir=$MODULES_MIPS
			echo "convention-test: no 4.9 Malta tree, using $kdir"
		fi
		karch=mips cross=mipsel-linux-gnu- owrt_arch=mips
		ko_arch="ELF 32-bit LSB relocatable, MIPS"
		mcuctl_arch="ELF 32-bit LSB executable, MIPS, MIPS32 rel2.*statically linked"
		xargs_="ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-"
		;;
	amd64 | amd64-6.12)
		# this machine's newest Debian headers; the cache's Debian 6.12
		# ones (modules into updates/, compressed, vermagic from the
		# configuration: no such kernel installed)
		if [ "$target" = amd64 ]; then
			kdir=${AMD64_KDIR:-$(scripts/debian-kdir.sh --install)}
		else
			load_cache_env
			kdir=$KDIR_AMD64_612
		fi
		karch=x86_64 cross=x86_64-linux-gnu- owrt_arch=x86
		ko_arch="ELF 64-bit LSB relocatable, x86-64"
		mcuctl_arch="ELF 64-bit LSB pie executable, x86-64"
		xargs_=
		;;
	*) echo "convention-test: unknown kernel $target" >&2; exit 2 ;;
	esac
	release=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"/\1/p' "$kdir/include/generated/utsrelease.h")
	# The vermagic the kernel of this tree wants: that of a module it was
	# shipped with (installed with its image, or the cache's of that
	# release), or, where none is at hand (testing's headers come without
	# the image), its release and the tags its configuration gives.
	load_cache_env
	for d in "/lib/modules/$release/kernel" \
		"$([ "$release" != "$KREL_AMD64" ] || echo "$MODULES_AMD64")"; do
		[ -z "$shipped_dir" ] && [ -d "$d" ] && shipped_dir=$d
	done
	shipped=
	[ -n "$shipped_dir" ] && shipped=$(find "$shipped_dir" -name '*.ko*' | head -n 1)
	if [ -n "$shipped" ]; then
		vermagic=$(modinfo -F vermagic "$shipped")
	else
		vermagic="$release $(config_vermagic "$kdir")"
	fi
	# where and as what the module installs: the tree's directory for
	# external modules (extra/; updates/ since 6.4), compressed as the
	# kernel's own modules are (Debian's 6.12: .ko.xz)
	mdir=$(sed -n 's/^INSTALL_MOD_DIR ?= *//p' "$kdir/scripts/Makefile.modinst" 2>/dev/null)
	mdir=${mdir:-extra}
	iko=$name.ko
	for z in XZ:.xz ZSTD:.zst GZIP:.gz; do
		! grep -q "^CONFIG_MODULE_COMPRESS_${z%:*}=y" "$kdir/.config" || iko=$name.ko${z#*:}
	done
	echo "convention-test: $target: $kdir (release $release)"
	# 9 cases on every kernel, 3 more on the 4.9 Malta tree
	if [ "$target" = mips49 ]; then plan 12; else plan 9; fi
	stage=$scratch/stage-$target
	ko=$src/$name.ko

	case=$target/make-clean
	run "make clean KDIR=$kdir $xargs_" && check_clean && pass "$case" "make clean"

	case=$target/make
	rm -rf "$src/build"
	run "make $jobs KDIR=$kdir $xargs_" && check_ko "$ko" &&
		if [ -e "$src/build" ]; then fail "$case" "the default goal built more than the module (build/)"
		else pass "$case" "the default goal builds the module and nothing else"; fi

	case=$target/modules+modules_install
	run "make clean KDIR=$kdir $xargs_" &&
		run "make $jobs modules KERNEL_SRC=$kdir $xargs_" && check_ko "$ko" &&
		run "make modules_install KERNEL_SRC=$kdir $xargs_ INSTALL_MOD_PATH=$stage/mi" &&
		check_staged "$stage/mi" depmod && pass "$case" "KERNEL_SRC, INSTALL_MOD_PATH, depmod on the staged tree"

	case=$target/install
	run "make $jobs install DESTDIR=$stage/inst PREFIX=/usr KDIR=$kdir $xargs_" &&
		if [ ! -x "$stage/inst/usr/bin/mcuctl" ]; then fail "$case" "no usr/bin/mcuctl"
		elif ! file -b "$stage/inst/usr/bin/mcuctl" | grep -q "$mcuctl_arch"; then
			fail "$case" "mcuctl is $(file -b "$stage/inst/usr/bin/mcuctl")"
		else
			rm "$stage/inst/usr/bin/mcuctl" && rmdir "$stage/inst/usr/bin" "$stage/inst/usr" &&
				check_staged "$stage/inst" depmod && pass "$case" "DESTDIR, PREFIX, mcuctl for the target"
		fi

	case=$target/kbuild
	run "make clean KDIR=$kdir $xargs_" &&
		run "make $jobs -C $kdir M=\$PWD $xargs_ modules" && check_ko "$ko" &&
		run "make -C $kdir M=\$PWD $xargs_ INSTALL_MOD_PATH=$stage/kbuild modules_install" &&
		check_ko "$stage/kbuild/lib/modules/$release/$mdir/$iko" &&
		run "make -C $kdir M=\$PWD $xargs_ clean" && check_clean &&
		pass "$case" "make -C <kernel> M=\$PWD modules, modules_install, clean"

	# Yocto: module.bbclass's compile and install lines (wrynose's; scarthgap's
	# are the same), with the environment its classes export; through BitBake
	# itself in board-yocto-test.sh.
	case=$target/yocto
	ycc="${cross}gcc -fuse-ld=bfd -fdebug-prefix-map=$src=/usr/src/debug/$name"
	yenv="env -u CFLAGS -u CPPFLAGS -u CXXFLAGS -u LDFLAGS ARCH=$karch CROSS_COMPILE=$cross KBUILD_OUTPUT=$kdir"
	ytools="CC='$ycc' LD='${cross}ld.bfd' OBJCOPY='${cross}objcopy' STRIP='${cross}strip' O=$kdir KBUILD_EXTRA_SYMBOLS="
	run "$yenv make $jobs KERNEL_SRC=$kdir KERNEL_PATH=$kdir KERNEL_VERSION=$release $ytools AR='${cross}ar'" &&
		check_ko "$ko" &&
		run "$yenv make KERNEL_SRC=$kdir DEPMOD=echo MODLIB=$stage/yocto/lib/modules/$release INSTALL_FW_PATH=$stage/yocto/lib/firmware $ytools modules_install" &&
		check_staged "$stage/yocto" && pass "$case" "module.bbclass compile and install"

	# Buildroot: pkg-kernel-module.mk runs kbuild in the package directory.
	case=$target/buildroot
	bmake="make -C $kdir HOSTCC=gcc ARCH=$karch INSTALL_MOD_PATH=$stage/buildroot CROSS_COMPILE=$cross DEPMOD=/sbin/depmod PWD=\$PWD M=\$PWD"
	run "make clean KDIR=$kdir $xargs_" &&
		run "$bmake $jobs modules" && check_ko "$ko" &&
		run "$bmake modules_install" &&
		check_ko "$stage/buildroot/lib/modules/$release/$mdir/$iko" &&
		pass "$case" "kernel-module infrastructure's modules and modules_install"

	# OpenWrt: Build/Compile's $(KERNEL_MAKE) M=..., and the SUBDIRS= form
	# of older packages where the kernel still takes it (before 5.4).
	case=$target/openwrt
	omake="make -C $kdir ARCH=$owrt_arch CROSS_COMPILE=$cross CC='${cross}gcc' EXTRA_CFLAGS='-DSTM32F030F4_I2C_OPENWRT=1'"
	run "make clean KDIR=$kdir $xargs_" && run "$omake $jobs M=\$PWD modules" && check_ko "$ko" &&
		pass "$case" "KERNEL_MAKE M= modules"
	case=$target/openwrt-subdirs
	if [ "${release%%.*}" -lt 5 ]; then
		run "make clean KDIR=$kdir $xargs_" && run "$omake $jobs SUBDIRS=\$PWD modules" &&
			check_ko "$ko" && pass "$case" "KERNEL_MAKE SUBDIRS= modules"
	else
		skip "$case" "SUBDIRS= is for kernels before 5, this is $release"
	fi
	clean_tree
	[ "$target" = mips49 ] || return 0

	# kbuild cannot clean with a MIPS tree as the build host's arch: make
	# clean says so and fails.
	case=$target/clean-without-arch
	log=$scratch/log/clean-without-arch.log
	if (cd "$src" && PATH=$fakebin:$PATH make clean KDIR="$kdir") >"$log" 2>&1; then
		fail "$case" "make clean KDIR=$kdir without ARCH exits 0"
	elif grep -q 'arch/x86/Makefile: No such file or directory' "$log"; then
		pass "$case" "make clean without ARCH fails with kbuild's message"
	else
		fail "$case" "make clean without ARCH: $(tail -n 3 "$log")"
	fi

	# The board lines of board/README.md, as written there, the kernel tree
	# for /path/to/kernel.
	case=$target/readme
	lines=$(awk '/^## /{on = ($0 == "## Building and installing")} on && /^    make /' "$src/board/README.md" |
		sed 's/^    //; s/   *# .*$//')
	ok=1
	[ "$(echo "$lines" | grep -c .)" -ge 5 ] || { fail "$case" "fewer than 5 make lines in board/README.md: $lines"; ok=; }
	rm -rf "$src/rootfs"
	while IFS= read -r line; do
		if [ -z "$ok" ] || [ -z "$line" ]; then continue; fi
		line=$(echo "$line" | sed "s|/path/to/kernel|$kdir|g")
		run "$line" || { ok=; break; }
		case $line in
		*' clean'*) check_clean ;;
		*modules_install*) check_ko "$src/rootfs/lib/modules/$release/$mdir/$iko" &&
			{ grep -q "^$mdir/$iko:" "$src/rootfs/lib/modules/$release/modules.dep" ||
				{ fail "$case" "$line: no depmod"; false; }; } ;;
		*' install '*) file -b "$src/rootfs/usr/bin/mcuctl" | grep -q "$mcuctl_arch" ||
			{ fail "$case" "$line: mcuctl is $(file -b "$src/rootfs/usr/bin/mcuctl")"; false; } ;;
		*) check_ko "$ko" ;;
		esac || { ok=; break; }
	done <<EOF
$lines
EOF
	rm -rf "$src/rootfs"
	[ -z "$ok" ] || pass "$case" "$(echo "$lines" | grep -c .) lines as written"
	clean_tree

	# mcuctl for a second cross target: any <prefix>g++ does.
	case=arm64/mcuctl
	tc_kdir='' run "make mcuctl-target CROSS_COMPILE=aarch64-linux-gnu- KDIR=$kdir" &&
		if file -b "$src/build/aarch64-linux-gnu/mcuctl" | grep -q 'ELF 64-bit LSB executable, ARM aarch64.*statically linked'; then
			pass "$case" "static aarch64 build with aarch64-linux-gnu-g++"
		else
			fail "$case" "build/aarch64-linux-gnu/mcuctl is $(file -b "$src/build/aarch64-linux-gnu/mcuctl")"
		fi
}

# A target without KDIR (or KERNEL_SRC): every goal stops at once, naming
# KDIR, before anything is built or installed.
no_kdir() {
	case=no-kdir
	why=
	for t in "ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-" "CROSS_COMPILE=aarch64-linux-gnu-" "ARCH=mips"; do
		for goal in '' modules modules_install install clean dkms-source module test; do
			# shellcheck disable=SC2086 # the target's words
			if out=$(cd "$src" && env -u KDIR -u KERNEL_SRC PATH="$fakebin:$PATH" \
				make $goal $t DESTDIR="$scratch/no-kdir" 2>&1); then
				why="$why; make $goal $t exits 0"
			else
				case $out in
				*"without KDIR: set KDIR"*) ;;
				*) why="$why; make $goal $t: $(echo "$out" | tail -n 1)" ;;
				esac
			fi
		done
	done
	# A KDIR that is no kernel tree: the goals that need one say so (make
	# module in module-build.sh's words, which also name an unconfigured one).
	for goal in '' modules modules_install install clean module; do
		if out=$(cd "$src" && PATH="$fakebin:$PATH" make $goal KDIR=/nonexistent DESTDIR="$scratch/no-kdir" 2>&1); then
			why="$why; make $goal KDIR=/nonexistent exits 0"
		else
			case $out in
			*"no kernel build tree at KDIR='/nonexistent'"*) ;;
			*"KDIR='/nonexistent' holds no configured kernel build tree"*) ;;
			*) why="$why; make $goal KDIR=/nonexistent: $(echo "$out" | tail -n 1)" ;;
			esac
		fi
	done
	[ ! -e "$scratch/no-kdir" ] || why="$why; something was installed into DESTDIR"
	report "$case" "${why#; }" "every goal stops, naming KDIR"
}

plan 2
no_kdir
for k in ${@:-mips49 amd64 amd64-6.12}; do
	kernel "$k"
done
case=no-installs
if [ -s "$scratch/installs" ]; then fail "$case" "a board goal ran: $(cat "$scratch/installs")"
else pass "$case" "no board goal ran apt-get or apt"; fi
summary
