#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The tables of guests (vm/guests) and of their kernels and arches
# (vm/kernels), for the scripts and make goals that fetch, boot or build for
# them. A guest's facts include its kernel's arch's (userland, karch, cross,
# qemu where it has none of its own).
#
#   vm/guests.sh list [RUN]      the guests, in the table's order (those that
#                                run RUN: suite, mcuctl, stress, boot, bench,
#                                module)
#   vm/guests.sh get GUEST KEY   one fact as the table has it
#   vm/guests.sh env GUEST       every fact as shell assignments g_KEY='...'
#                                (dashes as underscores), with the kernel's
#                                paths from the cache (failing with how to
#                                fetch it when it has none): g_kdir, g_image,
#                                g_modules, g_krel, g_busybox, g_make (ARCH=
#                                CROSS_COMPILE= for kbuild) and g_build (the
#                                module build's directory name) and g_guest
#                                (GUEST), all exported
#                                VM_KDIR, VM_KERNEL, VM_MODULES, VM_KREL:
#                                another kernel's (scripts/distro-test.sh)
#   vm/guests.sh cache           the cache's cache.env; fails naming what
#                                it lacks (no cache.env, or none of a fetched
#                                kernel or arch's busybox of the tables)
#                                Nothing here fetches: vm/fetch.sh does
#                                (make vm-fetch, make vm-cache).
#   vm/guests.sh kernels [FACT]  the kernels of vm/kernels, in its order
#                                (those with FACT: dkms)
#   vm/guests.sh entries         every arch and kernel of vm/kernels, in its
#                                order, a line of shell assignments each:
#                                e_kind, e_name and e_KEY for every key
#   vm/guests.sh readme          README.md's table of tested kernels
#   vm/guests.sh check [README]  the tables' keys and values, and README's
#                                table the same as `readme` prints
#   vm/guests.sh update README   README's table replaced by `readme`'s
# shellcheck disable=SC2016,SC2154 # backquotes are Markdown's; g_*: assigns
set -eu
here=$(cd "$(dirname "$0")" && pwd)
table=$here/guests
die() { echo "vm/guests.sh: $*" >&2; exit 2; }

ktable=$here/kernels
# "KIND\tNAME\tKEY\tVALUE" for every fact of every arch and kernel, in
# vm/kernels' order; a kernel's arch as its fact "arch"
kfacts_of_table() {
	awk '/^[ \t]*(#|$)/ { next }
	     $1 == "arch" || $1 == "kernel" { kind = $1; e = $2
		if (NF != (kind == "arch" ? 2 : 3)) {
			printf "vm/kernels: \"%s\" is not \"%s\"\n", $0, kind == "arch" ? "arch NAME" : "kernel KEY ARCH" > "/dev/stderr"
			exit 1
		}
		printf "%s\t%s\t\t\n", kind, e
		if (kind == "kernel") printf "kernel\t%s\tarch\t%s\n", e, $3
		next }
	     e == "" { printf "vm/kernels: %s before any arch or kernel\n", $1 > "/dev/stderr"; exit 1 }
	     { key = $1; sub(/^[^ \t]+[ \t]+/, ""); printf "%s\t%s\t%s\t%s\n", kind, e, key, $0 }' "$ktable"
}
KFACTS=$(kfacts_of_table)
kfacts() { printf '%s\n' "$KFACTS"; }
derived="userland karch cross qemu"
# "guest\tKEY\tVALUE" for every fact of every guest, in the table's order,
# then the facts of its kernel's arch it has none of (read once: facts
# prints them)
facts_of_table() {
	kfacts | awk -F '\t' -v derived="$derived" 'FNR == NR { if ($1 == "kernel" && $3 == "arch") ka[$2] = $4
			if ($1 == "arch" && $3 != "") af[$2, $3] = $4; if ($1 == "arch") an[$2] = 1; next }
	     function flush(  n, d, i, a) {
		if (g == "") return
		a = ka[k]; n = split(derived, d, " ")
		for (i = 1; i <= n; i++) {
			if (d[i] in set) continue
			if (d[i] == "userland" && a in an) printf "%s\tuserland\t%s\n", g, a
			else if ((a, d[i]) in af) printf "%s\t%s\t%s\n", g, d[i], af[a, d[i]]
		}
		split("", set); k = ""
	     }
	     /^[ \t]*(#|$)/ { next }
	     { key = $1; sub(/^[^ \t]+[ \t]+/, ""); val = $0 }
	     key == "guest" { flush(); g = val; next }
	     g == "" { printf "vm/guests: %s before any guest\n", key > "/dev/stderr"; exit 1 }
	     { printf "%s\t%s\t%s\n", g, key, val; set[key] = 1; if (key == "kernel") k = val }
	     END { flush() }' - FS=' ' "$table"
}
FACTS=$(facts_of_table)
facts() { printf '%s\n' "$FACTS"; }
names() { awk '$1 == "guest" { print $2 }' "$table"; }
# value GUEST KEY: the fact, empty when the guest has none
value() { facts | awk -F '\t' -v g="$1" -v k="$2" '$1 == g && $2 == k { print $3; exit }'; }
known() { names | grep -qxF "$1" || die "no guest '$1' in $table (guests: $(names | tr '\n' ' '))"; }

rest="mem cpus threads append timeout runs stress stress-cpus stress-timeout stress-limit notes"
keys="kernel tree about $derived $rest"
guest_keys="kernel tree about qemu $rest"
arch_keys="karch cross qemu"
kernel_keys="arch from image flavour root headers common scripts system dkms"
kit_keys="arch from image"
# assigns GUEST: g_KEY='...' for every key (dashes as underscores), empty
# where the guest has none
assigns() {
	facts | awk -F '\t' -v g="$1" -v q="'" -v keys="$keys" '$1 == g { v[$2] = $3 }
		END { n = split(keys, k, " "); for (i = 1; i <= n; i++) {
			name = k[i]; gsub(/-/, "_", name); s = v[k[i]]; gsub(q, q "\\" q q, s)
			printf "g_%s=%s%s%s\n", name, q, s, q } }'
}
# has RUN: the loaded guest runs RUN
has() { case " $g_runs " in *" $1 "*) return 0 ;; esac; return 1; }
required="kernel about userland qemu mem cpus runs"
run_names="module suite mcuctl boot stress bench debug"

# the QEMU column of README's table, for the loaded guest
qemu_column() {
	q=${g_qemu#* }
	[ "$q" != "$g_qemu" ] || q=
	printf '`%s-smp %s -m %s`' "${q:+$q }" "$g_cpus" "$g_mem"
	[ -z "$g_stress_cpus" ] || printf ' (stress: `-smp %s`)' "$g_stress_cpus"
	[ -z "$g_append" ] || printf ', `%s`' "$g_append"
	[ "$g_threads" != single ] || printf ', `-accel tcg,thread=single`'
}
# what runs there, in the order of make test
runs_column() {
	out=
	add() { out="${out:+$out, }$1"; }
	if has module; then add '`make module`'; fi
	if has suite; then add 'guest suite'; fi
	if has mcuctl; then add 'mcuctl'; fi
	if has boot; then add 'binding at boot'; fi
	if has stress; then
		cpus=${g_stress_cpus:-$g_cpus}
		# shellcheck disable=SC2086 # rounds ops flash cycles
		set -- $g_stress
		case $cpus in 1) s="stress on one CPU with preemption" ;; *) s="stress on $cpus CPUs" ;; esac
		[ "${4:-}" != 0 ] || s="$s without unbind/bind and rmmod/insmod cycles"
		add "$s"
	fi
	if has bench; then add '`make bench`'; fi
	if has debug; then
		add "guest suite${g_stress:+ and stress on ${g_stress_cpus:-$g_cpus} CPUs} under the kernel's checkers (\`make debug-kernel-test\`)"
	fi
	printf '%s%s' "$out" "${g_notes:+; $g_notes}"
}
readme() {
	echo '| guest (`vm/run.sh GUEST`) | kernel | QEMU | what runs there |'
	echo '|---|---|---|---|'
	for g in $(names); do
		eval "$(assigns "$g")"
		printf '| `%s` | %s | %s | %s |\n' "$g" "$g_about" "$(qemu_column)" "$(runs_column)"
	done
}

check() {
	bad=0
	err() { echo "vm/guests: $*" >&2; bad=1; }
	[ -n "$(names)" ] || err "no guest"
	dup=$(names | sort | uniq -d)
	[ -z "$dup" ] || err "guests named twice: $dup"
	for g in $(names); do
		gkeys=$(awk -v g="$g" '/^[ \t]*(#|$)/ { next } $1 == "guest" { on = $2 == g; next } on { print $1 }' "$table")
		for k in $gkeys; do
			case " $guest_keys " in *" $k "*) ;; *) err "$g: unknown key '$k'" ;; esac
		done
		k=$(value "$g" kernel)
		[ -z "$k" ] || kernels | grep -qxF "$k" || err "$g: kernel '$k' is not in vm/kernels"
		dupk=$(printf '%s\n' "$gkeys" | sort | uniq -d)
		[ -z "$dupk" ] || err "$g: keys given twice: $dupk"
		eval "$(assigns "$g")"
		for k in $required; do
			eval "v=\$g_$k"
			[ -n "$v" ] || err "$g: no $k"
		done
		for r in $g_runs; do
			case " $run_names " in *" $r "*) ;; *) err "$g: runs '$r', not one of: $run_names" ;; esac
		done
		if has stress || { has debug && [ -n "$g_stress" ]; }; then
			# shellcheck disable=SC2086 # the sizes, one word each
			case $g_stress in
			*[!0-9\ ]* | '') n=0 ;;
			*) n=$(set -- $g_stress; echo $#) ;;
			esac
			[ "$n" = 4 ] || err "$g: stress wants ROUNDS OPS FLASH CYCLES, has '$g_stress'"
		elif [ -n "$g_stress" ]; then
			err "$g: stress sizes, but stress is not in its runs, nor debug"
		fi
		if has module && [ -z "$g_tree" ]; then
			err "$g: runs module without a tree name"
		fi
		for k in cpus mem timeout stress_cpus stress_timeout stress_limit; do
			eval "v=\$g_$k"
			case $k:$v in
			*:) ;;
			mem:[1-9]*[MG]) ;;
			mem:*) err "$g: mem '$v' is not NNNM or NG" ;;
			*:*[!0-9]*) err "$g: $k '$v' is not a number" ;;
			esac
		done
		case $g_threads in '' | single) ;; *) err "$g: threads is 'single' or absent" ;; esac
	done
	check_kernels
	if [ $# -gt 0 ]; then
		# README's table: the lines from its header row to the first line
		# that is not a row
		hdr=$(readme | head -n 1)
		got=$(awk -v h="$hdr" '$0 == h { on = 1 } on && !/^\|/ { exit } on' "$1")
		if [ "$got" != "$(readme)" ]; then
			err "the table in $1 is not vm/guests' (vm/guests.sh update $1 writes it):"
			printf '%s\n' "$got" >"${TMPDIR:-/tmp}/guests.$$"
			readme | diff "${TMPDIR:-/tmp}/guests.$$" - | grep '^[<>]' >&2 || true
			rm -f "${TMPDIR:-/tmp}/guests.$$"
		fi
	fi
	[ "$bad" = 0 ] || exit 1
	echo "vm/guests: $(names | wc -l) guests, table${1:+ and $1} consistent"
}

# kernels [FACT]: vm/kernels' kernels, in its order (those with FACT)
kernels() {
	kfacts | awk -F '\t' -v f="${1:-}" '$1 == "kernel" && (f == "" ? $3 == "" : $3 == f && $4 != "") { print $2 }'
}
# entries: a line of e_kind='' e_name='' e_KEY='' ... per entry of vm/kernels
entries() {
	kfacts | awk -F '\t' -v q="'" -v keys="$kernel_keys $arch_keys" '
		function flush(  n, k, i, name, s) {
			if (e == "") return
			printf "e_kind=%s e_name=%s", t, e
			n = split(keys, k, " ")
			for (i = 1; i <= n; i++) {
				name = k[i]; gsub(/-/, "_", name); s = v[k[i]]; gsub(q, q "\\" q q, s)
				printf " e_%s=%s%s%s", name, q, s, q
			}
			printf "\n"; split("", v)
		}
		$3 == "" { flush(); t = $1; e = $2; next }
		{ v[$3] = $4 }
		END { flush() }'
}
# check_kernels: vm/kernels' entries, their keys and values (for check, with
# its err)
check_kernels() {
	dup=$(kfacts | awk -F '\t' '$3 == "" { print $1 " " $2 }' | sort | uniq -d)
	[ -z "$dup" ] || err "vm/kernels: named twice: $dup"
	arches=$(kfacts | awk -F '\t' '$1 == "arch" && $3 == "" { print $2 }')
	[ -n "$arches" ] || err "vm/kernels: no arch"
	[ -n "$(kernels)" ] || err "vm/kernels: no kernel"
	while read -r line; do
		eval "$line"
		ekeys=$(kfacts | awk -F '\t' -v t="$e_kind" -v e="$e_name" '$1 == t && $2 == e && $3 != "" { print $3 }')
		dupk=$(printf '%s\n' "$ekeys" | sort | uniq -d)
		[ -z "$dupk" ] || err "$e_kind $e_name: keys given twice: $dupk"
		# the names become parts of shell variables' (cache.env)
		case $e_kind:$e_name in
		arch:*[!a-z0-9-]*) err "arch $e_name: a name of a-z, 0-9 and -" ;;
		kernel:*[!A-Z0-9_]*) err "kernel $e_name: a key of A-Z, 0-9 and _" ;;
		esac
		case $e_kind:$e_from in
		arch:*) allowed=$arch_keys want= ;;
		kernel:kit\ * | kernel:debug\ *) allowed=$kit_keys want="image" ;;
		kernel:debian\ *\ *) allowed=$kernel_keys want="flavour root image headers" ;;
		*) allowed=$kernel_keys want=; err "kernel $e_name: from '$e_from', not 'kit NAME', 'debian META PATTERN' or 'debug SOURCE'" ;;
		esac
		for k in $ekeys; do
			case " $allowed " in *" $k "*) ;; *) err "$e_kind $e_name: unknown key '$k'" ;; esac
		done
		for k in $want; do
			eval "v=\$e_$k"
			[ -n "$v" ] || err "kernel $e_name: no $k"
		done
		[ "$e_kind" = arch ] || printf '%s\n' "$arches" | grep -qxF "$e_arch" ||
			err "kernel $e_name: arch '$e_arch' is not in vm/kernels"
		[ "$e_kind" != arch ] || [ -n "$e_qemu" ] || err "arch $e_name: no qemu"
		[ -z "$e_karch" ] || [ -n "$e_cross" ] || err "arch $e_name: karch without cross"
		for k in system dkms; do
			eval "v=\$e_$k"
			case $v in '' | yes) ;; *) err "kernel $e_name: $k is 'yes' or absent" ;; esac
		done
	done <<EOF
$(entries)
EOF
}

# update README: the rows from the header row to the first line that is not
# a row replaced by readme's
update() {
	hdr=$(readme | head -n 1)
	grep -qxF "$hdr" "$1" || die "no table headed '$hdr' in $1"
	readme >"$1.rows"
	awk -v h="$hdr" -v rows="$1.rows" '$0 == h { on = 1; while ((getline l < rows) > 0) print l; next }
		on && /^\|/ { next } { on = 0; print }' "$1" >"$1.tmp"
	rm -f "$1.rows"
	mv "$1.tmp" "$1"
}

# debugs: the kernels built by vm/debug-kernel/build.sh, not fetched
debugs() { kfacts | awk -F '\t' '$1 == "kernel" && $3 == "from" && $4 ~ /^debug / { print $2 }'; }
# cache_env: CACHE and cache.env's paths, as far as there are any; then a
# debug kernel's, where it is built. $lacks: the paths of vm/kernels that
# cache.env has not (none yet, or a kernel or arch added since it was
# written), debug kernels aside.
cache_env() {
	# shellcheck source=vm/cache.sh
	. "$here/cache.sh"
	want=$(kfacts | awk -F '\t' -v skip=" $(debugs | tr '\n' ' ') " '$3 != "" { next }
		$1 == "kernel" && index(skip, " " $2 " ") == 0 { print "KDIR_" $2 }
		$1 == "arch" { u = toupper($2); gsub(/-/, "_", u); print "BUSYBOX_" u }')
	lacks=
	for v in $want; do
		grep -q "^$v=" "$CACHE/cache.env" 2>/dev/null || lacks="$lacks $v"
	done
	# shellcheck source=/dev/null
	[ ! -e "$CACHE/cache.env" ] || . "$CACHE/cache.env"
	# shellcheck source=/dev/null
	[ -z "$(debugs)" ] || [ ! -e "$CACHE/debug-kernel/cache.env" ] || . "$CACHE/debug-kernel/cache.env"
}

# env GUEST: the guest's facts and its kernel's paths in the cache
env_of() {
	g=$1
	a=$(assigns "$g")
	printf '%s\n' "$a"
	eval "$a"
	cache_env
	kdir='' image='' modules='' krel='' busybox=''
	key=$g_kernel ua=$g_userland
	eval "kdir=\${VM_KDIR:-\${KDIR_$key:-}} image=\${VM_KERNEL:-\${KERNEL_$key:-}}"
	eval "modules=\${VM_MODULES:-\${MODULES_$key:-}} krel=\${VM_KREL:-\${KREL_$key:-}}"
	eval "busybox=\${BUSYBOX_$(echo "$ua" | tr 'a-z-' 'A-Z_'):-}"
	if [ ! -e "$kdir/Makefile" ] || [ ! -e "$image" ]; then
		how="make vm-cache fetches it (vm/fetch.sh; a kit it unpacks from VM_KIT_DIR, default ../shared/kernels next to the repository)"
		! debugs | grep -qxF "$key" || how="vm/debug-kernel/build.sh (make debug-kernel) builds it"
		echo "vm/guests.sh: guest $g: no kernel $key in $CACHE (build tree '$kdir', image '$image'): $how" >&2
		exit 1
	fi
	[ -n "$krel" ] || krel=$(cat "$kdir/include/config/kernel.release")
	[ -n "$busybox" ] || die "no busybox-static for $ua in $CACHE/cache.env"
	mk="${g_karch:+ARCH=$g_karch}${g_cross:+ CROSS_COMPILE=$g_cross}"
	build=$(facts | awk -F '\t' -v k="$key" '$2 == "kernel" && $3 == k { print $1; exit }')
	printf "g_%s='%s'\n" kdir "$kdir" image "$image" modules "$modules" krel "$krel" \
		busybox "$busybox" build "$build" make "${mk# }" guest "$g"
	# exported: vm/run.sh's children (vm/build.sh, vm/mkinitramfs.sh) take
	# them as they are when g_guest is theirs
	echo "export $(printf '%s\n' "$a" | sed 's/=.*//' | tr '\n' ' ')g_kdir g_image g_modules g_krel g_busybox g_build g_make g_guest"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case $cmd in
list)
	if [ $# = 0 ]; then names; else
		case " $run_names " in *" $1 "*) ;; *) die "list: '$1' is not one of: $run_names" ;; esac
		awk -v r="$1" '$1 == "guest" { g = $2 }
			$1 == "runs" { for (i = 2; i <= NF; i++) if ($i == r) print g }' "$table"
	fi ;;
get) [ $# = 2 ] || die "usage: vm/guests.sh get GUEST KEY"; known "$1"; value "$1" "$2" ;;
env) [ $# = 1 ] || die "usage: vm/guests.sh env GUEST"; known "$1"; env_of "$1" ;;
cache)
	cache_env
	[ -z "$lacks" ] || { echo "vm/guests.sh: $CACHE/cache.env lacks$lacks: make vm-cache fetches them" >&2; exit 1; }
	echo "$CACHE/cache.env" ;;
kernels) [ $# -le 1 ] || die "usage: vm/guests.sh kernels [FACT]"; kernels "$@" ;;
entries) entries ;;
readme) readme ;;
check) check "$@" ;;
update) [ $# = 1 ] || die "usage: vm/guests.sh update README.md"; update "$1" ;;
*) die "usage: vm/guests.sh list [RUN] | get GUEST KEY | env GUEST | cache | kernels [FACT] | entries | readme | check [README.md] | update README.md" ;;
esac
