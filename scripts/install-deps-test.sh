#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# How scripts/install-deps.sh reads the archive, against a fake apt-cache
# that answers as apt does for a name with a dot, which it also reads as a
# pattern: the entries of the longer names it matches, never one of the
# name itself. A package counts as there only under its exact name.
set -u
cd "$(dirname "$0")/.." || exit 2
. scripts/report.sh
scratch_dir install-deps-test
fake=$scratch
plan 3

# apt-cache policy NAME: the entries of $POLICY (NAME=CANDIDATE words)
cat >"$fake/apt-cache" <<'EOT'
#!/bin/sh
[ "$1" = policy ] || exit 0
for e in $POLICY; do
	printf '%s:\n  Installed: (none)\n  Candidate: %s\n' "${e%%=*}" "${e#*=}"
done
EOT
# apt-get: nothing is fetched or installed here
printf '#!/bin/sh\nexit 1\n' >"$fake/apt-get"
chmod +x "$fake/apt-cache" "$fake/apt-get"

# case POLICY WANT: what --list vm gives for the mipsel cross compiler
while read -r dpkg policy want; do
	policy="$dpkg $policy"
	got=$(POLICY=$policy PATH=$fake:$PATH scripts/install-deps.sh --list vm 2>/dev/null |
		tr ' ' '\n' | grep -c '^gcc-mipsel-linux-gnu$')
	if [ "$got" = "$want" ]; then pass "apt-cache policy showing '$policy'" "gcc-mipsel-linux-gnu listed $got times"
	else fail "apt-cache policy showing '$policy'" "gcc-mipsel-linux-gnu listed $got times, want $want"; fi
done <<'EOT'
dpkg=1.22.21 gcc-mipsel-linux-gnu=4:14.2.0-1 1
dpkg=1.22.21 gcc-mipsel-linux-gnu-base=14.2.0-13cross1 0
dpkg=1.22.21 gcc-mipsel-linux-gnu=(none) 0
EOT
summary
