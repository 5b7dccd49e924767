#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing: the
# one place that installs anything. Arguments are groups below or package
# names. Messages go to stderr.
# Usage: scripts/install-deps.sh [group|package...]   (default: host module)
set -e

group() {
	case $1 in
	host) echo "build-essential cmake g++ libgtest-dev libgmock-dev googletest" \
		"libcli11-dev nlohmann-json3-dev clang llvm libclang-rt-14-dev valgrind file" ;;
	# pahole (dwarves): kernels with module BTF (Debian's 6.12) run it over
	# every module they build
	module) echo "linux-headers-amd64 make gcc-12 g++-12 kmod dwarves" ;;
	check) echo "dkms sparse linux-source-6.1 perl" ;;
	# the QEMU guests: cross compilers, emulators, initramfs packing
	vm) echo "gcc-mipsel-linux-gnu g++-mipsel-linux-gnu qemu-system-mips" \
		"qemu-system-x86 cpio" ;;
	debugkernel) echo "linux-source-6.1 build-essential bc bison flex" \
		"libelf-dev libssl-dev cpio" ;;
	*) return 1 ;;
	esac
}
# Groups whose packages' recommendations are not wanted (QEMU's pull in a GUI).
lean="vm debugkernel"

missing= missing_lean=
for arg in ${@:-host module}; do
	pkgs=$(group "$arg") || pkgs=$arg
	for p in $pkgs; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" &&
			continue
		case " $lean " in
		*" $arg "*) missing_lean="$missing_lean $p" ;;
		*) missing="$missing $p" ;;
		esac
	done
done
[ -z "$missing$missing_lean" ] && exit 0

echo "installing:$missing$missing_lean" >&2
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
APT="$SUDO apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3"
export DEBIAN_FRONTEND=noninteractive
$APT update -qq >&2
[ -z "$missing" ] || $APT install -y -qq $missing >&2
[ -z "$missing_lean" ] || $APT install -y -qq --no-install-recommends $missing_lean >&2
