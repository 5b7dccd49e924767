#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# apt-get or apt-cache against another Debian release's archive, without
# touching this machine's apt: a private sources list, lists, package cache
# and an empty dpkg status under $VM_CACHE/apt/RELEASE, for looking up and
# downloading packages only (nothing is installed from it). The lists are
# fetched on first use and again when older than DISTRO_APT_MAX_AGE
# minutes (default 360). DISTRO_APT_DIR: another place for them.
#
#   scripts/distro-apt.sh RELEASE apt-cache ARGS...
#   scripts/distro-apt.sh RELEASE apt-get download ARGS...
#   scripts/distro-apt.sh RELEASE update       fetch the lists now
#   scripts/distro-apt.sh RELEASE lists        print the lists' directory
#
# RELEASE: bookworm (with -updates and -security, amd64 and mipsel),
# trixie (the same, amd64), or forky/testing (amd64; its Release file is
# sometimes past its Valid-Until date, which is not checked for it).
# DEBIAN_MIRROR: the archive (default http://deb.debian.org/debian).
set -eu
rel=${1:?usage: scripts/distro-apt.sh RELEASE apt-get|apt-cache|update|lists ARGS...}
shift
# shellcheck source=/dev/null # CACHE
. "$(dirname "$0")/../vm/cache.sh"
cache=$CACHE
d=${DISTRO_APT_DIR:-$cache/apt}/$rel
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

archs=amd64 suites="$rel $rel-updates" sec=$rel-security valid=true
case $rel in
bookworm) archs=amd64,mipsel ;;
trixie) ;;
forky | testing) suites=$rel sec='' valid=false ;;
*) echo "distro-apt: unknown release $rel" >&2; exit 2 ;;
esac

mkdir -p "$d/lists/partial" "$d/cache/archives/partial" "$d/none"
[ -e "$d/status" ] || : >"$d/status"
{
	echo "deb [signed-by=$keyring] $mirror $suites main"
	[ -z "$sec" ] || echo "deb [signed-by=$keyring] $security $sec main"
} >"$d/sources.list.new"
cmp -s "$d/sources.list.new" "$d/sources.list" 2>/dev/null || {
	mv "$d/sources.list.new" "$d/sources.list"
	rm -f "$d/updated"
}
rm -f "$d/sources.list.new"

cmd=${1:?usage: scripts/distro-apt.sh RELEASE apt-get|apt-cache|update|lists ARGS...}
shift
case $cmd in
lists) echo "$d/lists"; exit 0 ;;
update) set -- update ;;
apt-get | apt-cache) ;;
*) echo "distro-apt: unknown command $cmd" >&2; exit 2 ;;
esac
run() {
	c=$1
	shift
	"$c" -o Dir::Etc::sourcelist="$d/sources.list" -o Dir::Etc::sourceparts="$d/none" \
		-o Dir::State::Lists="$d/lists" -o Dir::Cache="$d/cache" \
		-o Dir::State::status="$d/status" -o Dir::Etc::preferencesparts="$d/none" \
		-o Dir::Etc::preferences=/dev/null \
		-o APT::Architecture=amd64 -o APT::Architectures="$archs" \
		-o Acquire::Languages=none -o Acquire::Check-Valid-Until="$valid" \
		-o Acquire::Retries=3 -o APT::Sandbox::User=root -o Debug::NoLocking=1 \
		"$@"
}

# the lists, when missing, older than the limit, or asked for
if [ "$cmd" = update ] || [ -z "$(find "$d/updated" -mmin -"${DISTRO_APT_MAX_AGE:-360}" 2>/dev/null)" ]; then
	echo "distro-apt: apt-get update for $rel" >&2
	run apt-get -qq update >&2
	touch "$d/updated"
fi
[ "$cmd" = update ] || run "$cmd" "$@"
