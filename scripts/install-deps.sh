#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# Usage: scripts/install-deps.sh [group...]   (default: host module)
set -e

pkgs_host="build-essential cmake g++ libgtest-dev libgmock-dev googletest libcli11-dev nlohmann-json3-dev clang llvm libclang-rt-14-dev valgrind"
pkgs_module="linux-headers-amd64 make gcc-12 g++-12 kmod"
pkgs_check="dkms sparse linux-source-6.1"

want=""
for group in ${@:-host module}; do
	eval "want=\"\$want \$pkgs_$group\""
done

missing=""
for p in $want; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
		missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
if [ "$(id -u)" -ne 0 ]; then
	SUDO=sudo
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
