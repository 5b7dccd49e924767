#!/bin/sh
# The shell reads the register table with the sed line its header gives, and
# gets what the compiler gets: every entry, each field as the C code sees it.
# Usage: register_table_sed.sh TABLE DUMP   (DUMP: register_table_dump)
set -eu
table=$1 dump=$2
script=$(sed -n "s/^ \*   \(sed -n '.*'\)$/\1/p" "$table")
[ -n "$script" ] || { echo "no sed line in $table" >&2; exit 1; }
shell=$(eval "$script \"\$table\"")
compiler=$("$dump")
if [ "$shell" != "$compiler" ]; then
	echo "the shell reads $table otherwise than the compiler:" >&2
	printf '%s\n' "$shell" >/tmp/.shell.$$
	printf '%s\n' "$compiler" | diff /tmp/.shell.$$ - >&2 || true
	rm -f /tmp/.shell.$$
	exit 1
fi
echo "$(printf '%s\n' "$shell" | wc -l) entries read alike"
