#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# mcuctl's one build (tools/mcuctl/Makefile) as its callers meet it, with a
# fake compiler that records its command line and writes the output file:
# the caller's CXX, CPPFLAGS, CXXFLAGS and LDFLAGS after the build's own
# flags; DESTDIR and PREFIX for install; STATIC=1 (and -mno-shared for a
# MIPS compiler only); HEADERS=DIR handing only CLI and nlohmann of DIR to
# the compiler, and a clear message when DIR lacks them, or when the
# compiler is missing; no second compile
# when nothing changed, a new one when the flags did. Then the host build
# under CMake: its compile and link lines hold the same flags. And no other
# build file compiles mcuctl's sources itself.
set -u
cd "$(dirname "$0")/.." || exit 2
. scripts/report.sh
mk=tools/mcuctl/Makefile
scratch_dir mcuctl-build-test
t=$scratch

# the build's own flags, as the Makefile states them
flags() { sed -n "s/^mcuctl_$1 := //p" "$mk"; }
own="$(flags cppflags) $(flags optflags) $(flags cxxflags)"
ld=$(flags ldflags)
if [ -z "$(flags cppflags)" ] || [ -z "$(flags cxxflags)" ] || [ -z "$ld" ]; then
	echo "mcuctl-build-test: no flags in $mk" >&2
	exit 1
fi
# the Makefile's 10 cases, CMake's 3 compiles and a link case per flag, no
# other build
# shellcheck disable=SC2086 # one word per flag
plan $((10 + 3 + $(set -- $ld; echo $#) + 1))

# the fake compiler (FAKE_MACHINE: what -dumpmachine says)
cat >"$t/cxx" <<'EOF'
#!/bin/sh
[ "$1" != -dumpmachine ] || { echo "${FAKE_MACHINE:-x86_64-linux-gnu}"; exit 0; }
echo "$*" >>"${0%/*}/calls"
while [ $# -gt 1 ]; do [ "$1" != -o ] || : >"$2"; shift; done
EOF
chmod +x "$t/cxx"
calls() { if [ -f "$t/calls" ]; then wc -l <"$t/calls"; else echo 0; fi; }
# has WORDS...: the last command line holds each of WORDS as a word
has() {
	for w; do
		case " $(tail -n 1 "$t/calls") " in *" $w "*) ;; *) return 1 ;; esac
	done
}
# before A B: in the last command line, word A comes before word B
before() {
	tail -n 1 "$t/calls" | tr ' ' '\n' |
		awk -v a="$1" -v b="$2" '$0 == a && !i { i = NR } $0 == b && i { f = 1 } END { exit !f }'
}
build() { make -s -C tools/mcuctl OUT="$t/out" CXX="$t/cxx" "$@" >"$t/log" 2>&1; }

# the caller's flags, after the build's own
# shellcheck disable=SC2086 # one word per flag
if build CPPFLAGS=-DCALLER_CPP CXXFLAGS=-Os LDFLAGS=-Wl,-z,now &&
	has $own $ld -DCALLER_CPP -Os -Wl,-z,now -o "$t/out/mcuctl" &&
	before -O2 -Os && before -Wl,--gc-sections -Wl,-z,now; then pass "the caller's flags" "after the build's own"; else
	fail "the caller's flags" "$(tail -n 1 "$t/calls" 2>/dev/null; cat "$t/log")"
fi

# nothing changed: no compile; other flags: a compile
n=$(calls)
build CPPFLAGS=-DCALLER_CPP CXXFLAGS=-Os LDFLAGS=-Wl,-z,now
if [ "$(calls)" = "$n" ]; then pass "nothing changed" "no second compile"; else fail "nothing changed" "a second build compiled again"; fi
build CPPFLAGS=-DCALLER_CPP CXXFLAGS=-O1 LDFLAGS=-Wl,-z,now
if [ "$(calls)" = $((n + 1)) ] && has -O1; then pass "new CXXFLAGS" "built again"; else fail "new CXXFLAGS" "did not build again"; fi

if make -s -C tools/mcuctl OUT="$t/out" CXX="$t/cxx" install DESTDIR="$t/dest" PREFIX=/opt/x \
	>"$t/log" 2>&1 && [ -x "$t/dest/opt/x/bin/mcuctl" ]; then pass "install DESTDIR PREFIX"; else
	fail "install DESTDIR PREFIX" "$(cat "$t/log")"
fi

# STATIC=1: static and stripped, -mno-shared for MIPS alone
# MACHINE|the words that must be there|a word that must not
while IFS='|' read -r machine want not; do
	# shellcheck disable=SC2086 # one word per flag
	if FAKE_MACHINE=$machine build STATIC=1 && has $want && ! has "$not"; then pass "STATIC=1 for $machine" "$want"; else
		fail "STATIC=1 for $machine" "want $want, not $not: $(tail -n 1 "$t/calls")"
	fi
done <<EOF
mipsel-linux-gnu|-static -s -mno-shared|-fPIC
x86_64-linux-gnu|-static -s|-mno-shared
EOF
build
if ! has -static && ! has -mno-shared; then pass "no STATIC"; else fail "no STATIC" "$(tail -n 1 "$t/calls")"; fi

# HEADERS=DIR: only its CLI and nlohmann, through a directory of their own
mkdir -p "$t/inc/CLI" "$t/inc/nlohmann" "$t/inc/bits"
if build HEADERS="$t/inc" && has -isystem "$t/out/include" &&
	[ -d "$t/out/include/CLI" ] && [ -d "$t/out/include/nlohmann" ] &&
	[ ! -e "$t/out/include/bits" ] && ! has "$t/inc"; then pass "HEADERS=DIR" "its CLI and nlohmann alone"; else
	fail "HEADERS=DIR" "$(tail -n 1 "$t/calls"; ls "$t/out/include")"
fi
rm -rf "$t/out"
n=$(calls)
if ! build HEADERS="$t/none" && grep -q "mcuctl: no $t/none/CLI" "$t/log" &&
	[ "$(calls)" = "$n" ]; then pass "HEADERS without CLI" "its message, no compile"; else fail "HEADERS without CLI" "$(cat "$t/log")"; fi

# a cross compiler that is not there: its Debian package named, no build
if ! build CXX="$t/bin/mipsel-linux-gnu-g++" &&
	grep -q "mcuctl: no compiler $t/bin/mipsel-linux-gnu-g++ (Debian: apt-get install g++-mipsel-linux-gnu;" "$t/log"; then
	pass "a missing compiler" "its Debian package named"
else
	fail "a missing compiler" "$(cat "$t/log")"
fi

# CMake's build: the same flags on its compile and link lines, the
# optimisation aside (the build type's)
if cmake -S tools/mcuctl -B "$t/cmake" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$t/log" 2>&1; then
	for src in main.cpp mcuctl.cpp io.cpp; do
		line=$(grep "\"command\": .*/src/$src\"" "$t/cmake/compile_commands.json")
		for w in $(flags cppflags) $(flags cxxflags); do
			case " $line " in *" $w "*) ;; *) fail "CMake compiles $src" "without $w"; continue 2 ;; esac
		done
		pass "CMake compiles $src" "with the build's flags"
	done
	link=$(find "$t/cmake" -path '*mcuctl.dir/link.txt')
	for w in $ld; do
		if grep -q -- " $w " "$link"; then pass "CMake links with $w"; else fail "CMake links with $w" "not on its link line"; fi
	done
else
	fail "cmake -S tools/mcuctl" "$(tail -n 5 "$t/log")"
fi

# no other build file compiles mcuctl's sources (a compile line names io.cpp)
others=$(git grep -l --untracked -w 'io\.cpp' -- ':!tools/mcuctl/Makefile' \
	':!tools/mcuctl/CMakeLists.txt' ':!tools/mcuctl/src' ':!*.md' ':!scripts/mcuctl-build-test.sh')
if [ -z "$others" ]; then pass "one build" "no other build file compiles mcuctl"
else fail "one build" "mcuctl compiled outside its Makefile, in: $others"; fi

summary
