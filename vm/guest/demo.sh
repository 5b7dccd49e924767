#!/bin/sh
# A session with one bound MCU, as a user would have it.
. /guest/setup.sh >/dev/null
show() { printf '\n# %s\n' "$*"; sh -c "$*"; }
cd "$CLIENT0" || exit 1
echo "=== demo ==="
uname -r -m
show "ls -l $CLIENT0/"
show "cat temp_ir; echo"
show "tail -n 2 $DBG/transcript"
show "cat led0; echo"
show "echo 1 > led0"
show "cat led0; echo"
show "echo abc > led0"
show "echo 7 > temp_ir"
show "dd if=/dev/urandom of=/tmp/image bs=1000 count=3 2>/dev/null"
show "dd if=/tmp/image of=flash bs=4096"
show "dd if=flash of=/tmp/back bs=4096 count=1"
show "cmp /tmp/image /tmp/back && echo flash read back identical"
show "dmesg | grep -E 'STM32F030F4|^\[[ 0-9.]*\] Module' | tail -n 12"
echo "=== end of demo ==="
