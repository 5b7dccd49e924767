#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# What a board's or a package's build runs of this tree: the product's
# goals (plain make, modules, modules_install, install, clean, dkms-source),
# in a scratch copy of the tree whose harness files (mk/*.mk) record that
# they were read and whose helper scripts (scripts/, vm/) record that they
# ran, against a fake kernel build tree that records kbuild's calls. Each
# goal must call kbuild as it should and read and run nothing of the
# harness (dkms-source, which needs no kernel tree, is given none). Also: with the harness read after tools/mcuctl/mcuctl.mk, make
# mcuctl-vm-test fails with a message instead of passing having run no
# guest.
set -u
cd "$(dirname "$0")/.." || exit 2
. scripts/report.sh
scratch_dir product-goals-test
t=$scratch
log=$t/log
# the goals of the table below, mcuctl installed, the harness read last
plan $((8 + 1 + 1))

src=$t/src
checkout_copy "$src"
for f in "$src"/mk/*.mk; do
	{ echo "\$(shell echo 'read mk/${f##*/}' >>$log)"; cat "$f"; } >"$f.new" && mv "$f.new" "$f"
done
for f in "$src"/scripts/*.sh "$src"/vm/*.sh; do
	printf '#!/bin/sh\necho "ran %s" >>%s\nexit 1\n' "${f#"$src"/}" "$log" >"$f"
done

# the kernel build tree: every goal of kbuild recorded
k=$t/kernel
mkdir -p "$k/include/generated" "$k/include/config"
printf '%%:\n\t@echo "kbuild $@" >>%s\n' "$log" >"$k/Makefile"
echo '#define UTS_RELEASE "9.9.9-fake"' >"$k/include/generated/utsrelease.h"
: >"$k/include/config/auto.conf"
# a C++ compiler for mcuctl's build: writes the output file
# shellcheck disable=SC2016 # expanded by the fake
printf '#!/bin/sh\nwhile [ $# -gt 1 ]; do [ "$1" != -o ] || : >"$2"; shift; done\n' >"$t/cxx"
chmod +x "$t/cxx"

# GOAL|make arguments|what kbuild must be asked, in order
while IFS='|' read -r goal args want; do
	: >"$log"
	# shellcheck disable=SC2086 # one word per argument
	(cd "$src" && make -s $goal $args) >"$t/out" 2>&1
	rc=$?
	got=$(sed -n 's/^kbuild //p' "$log" | tr '\n' ' ')
	harness=$(grep -v '^kbuild ' "$log" | tr '\n' ' ')
	name=$(echo "make${goal:+ $goal} $args" | sed "s|$t/|\$T/|g")
	if [ "$rc" = 0 ] && [ "$got" = "$want" ] && [ -z "$harness" ]; then
		pass "$name" "kbuild asked '$got'"
	else
		fail "$name" "exit $rc, kbuild asked '$got' (want '$want'), harness: '$harness'
$(sed 's/^/  | /' "$t/out")"
	fi
done <<EOF
|KDIR=$k|modules 
modules|KDIR=$k|modules 
modules|KERNEL_SRC=$k|modules 
modules_install|KDIR=$k INSTALL_MOD_PATH=$t/root DEPMOD=true|modules_install 
install|KDIR=$k DESTDIR=$t/root DEPMOD=true CXX=$t/cxx|modules modules_install 
install|KDIR=$k DESTDIR=$t/root DEPMOD=true MCUCTL=no|modules modules_install 
clean|KDIR=$k|clean 
dkms-source|DESTDIR=$t/root|
EOF
if [ -x "$t/root/usr/local/bin/mcuctl" ]; then pass "make install: mcuctl"
else fail "make install: mcuctl" "make install installed no mcuctl"; fi

# the harness read after mcuctl.mk: its guest test has no guests, and says so
printf 'include tools/mcuctl/mcuctl.mk\ninclude mk/vm.mk\n' >"$t/swapped.mk"
if ! make -f "$t/swapped.mk" mcuctl-vm-test >"$t/out" 2>&1 &&
	grep -q "mcuctl-vm-test: no guest to run mcuctl in: mk/vm.mk" "$t/out"; then
	pass "mcuctl-vm-test with mk/vm.mk read last" "fails, naming mk/vm.mk"
else
	fail "mcuctl-vm-test with mk/vm.mk read last" "$(cat "$t/out")"
fi

summary
