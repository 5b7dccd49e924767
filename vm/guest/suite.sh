#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# The driver in a booted kernel, against the emulated MCU on two I2C buses.
# One line per case, "PASS name" or "FAIL name: why", then "N passed, M failed".
. /guest/lib.sh

# errno numbers differ between architectures
case $(uname -m) in
mips*) EOPNOTSUPP=122 ;;
*) EOPNOTSUPP=95 ;;
esac
why=

bad() { why="${why:+$why; }$*"; }

# expect WHAT GOT WANT
expect() { [ "$2" = "$3" ] || bad "$1: got '$2', want '$3'"; }

# back to a known state between cases: MCUs at power-on, default adapters,
# empty transcript and kernel log
fresh() {
	echo 1 >"$DBG/reset"
	for b in 0 1; do
		echo 0x180001 >"$DBG/bus$b/func"
		echo 0 >"$DBG/bus$b/delay_us"
		echo 0 >"$DBG/bus$b/bus_hz"
	done
	klog_clear
}

ran=0
run() {
	why=
	fresh
	"case_$1"
	report "$1" "$why"
	ran=$((ran + 1))
}

# the transcript's transfers on bus $1 (in direction $2: send, recv)
tx_of() { tx | grep "^bus=$1 $2" || true; }
# number of driver lines (the driver's messages) in the kernel log
klog_driver() { klog | grep -E '^Module( STM32F030F4)?:' || true; }

# file name, mode as ls -l shows it, register. Written out here on purpose,
# not read from attrs/mcu_registers.h: the independent statement of what the
# driver's table must say.
FILES='
boot_version -r--r--r-- 0
firmware_version -r--r--r-- 1
reset -rw-rw-r-- 2
boot -rw-rw-r-- 3
mode -rw-rw-r-- 4
error -r--r--r-- 6
temp_ir -r--r--r-- 7
temp_heater -r--r--r-- 9
iled_0 -r--r--r-- 8
iled_1 -r--r--r-- 10
led0 -rw-rw-r-- 11
led1 -rw-rw-r-- 12
heater0 -rw-rw-r-- 13
day_night -rw-rw-r-- 14
debug -rw-rw-r-- 15
iled_2 -r--r--r-- 16
led2 -rw-rw-r-- 17
temp_ir1 -r--r--r-- 18
temp_ir2 -r--r--r-- 19
temp_front -r--r--r-- 20
watchdog -rw-rw-r-- 21
'
files_with_mode() { echo "$FILES" | awk -v m="$1" '$2 == m { print $1 }'; }

# --- module load and binding -------------------------------------------------

case_load_and_bind() {
	load_i2c_dev
	load_emu || { bad "insmod i2c_mcu_emu failed"; return; }
	tx_clear
	load_driver || { bad "insmod stm32f030f4_i2c failed"; return; }
	[ -d "$DRV" ] || bad "no $DRV after loading"
	grep -q '^stm32f030f4_i2c ' /proc/modules || bad "not in /proc/modules"
	C0=$(client_dir "$BUS0" $ADDR)
	C1=$(client_dir "$BUS1" $ADDR)
	new_client "$BUS0" STM32F030F4 $ADDR
	new_client "$BUS1" STM32F030F4 $ADDR
	is_bound "$C0" || bad "client on bus 0 not bound"
	is_bound "$C1" || bad "client on bus 1 not bound"
	expect name "$(cat "$C0/name")" STM32F030F4
	expect "transfers during load and probe" "$(tx)" ""
	expect "log during load and probe" "$(klog_driver)" ""
}

case_file_names_and_modes() {
	want=$( (echo "$FILES" | awk 'NF { print $2, $1 }'
		echo "-rw-rw-r-- flash"
		echo "-r--r--r-- modalias"; echo "-r--r--r-- name"
		echo "-rw-r--r-- uevent") | sort)
	got=$(ls -l "$C0/" | awk '/^-/ { print $1, $NF }' | sort)
	if [ "$got" != "$want" ]; then
		echo "$want" >/tmp/.want
		echo "$got" >/tmp/.got
		bad "ls -l differs: $(diff /tmp/.want /tmp/.got | grep '^[-+][-r]' | tr '\n' ' ')"
	fi
	expect "size of flash" "$(ls -l "$C0/flash" | awk '{ print $5 }')" 0
	[ -e "$C1/flash" ] && [ -e "$C1/watchdog" ] || bad "second MCU lacks its files"
}

# --- text attributes -------------------------------------------------------

case_read_shows_decimal_without_newline() {
	for v in 300 65535 0; do
		emu_set 0 7 "$v"
		tx_clear
		read_file "$C0/temp_ir"
		expect "temp_ir at $v" "$OUT|$ERR" "$v|OK"
	done
	emu_set 0 7 300
	tx_clear
	cat "$C0/temp_ir" >/dev/null
	expect "bus traffic of a read" "$(tx | tr '\n' '|')" \
		"bus=0 send len=6 res=6 00 07 00 00 00 00|bus=0 recv len=4 res=4 00 07 2c 01|"
	expect "log of good reads" "$(klog_driver)" ""
}

case_each_file_reads_its_register() {
	for r in 0 1 2 3 4 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21; do
		emu_set 0 "$r" $((1000 + r))
		emu_set 1 "$r" $((2000 + r))
	done
	echo "$FILES" | while read -r f m r; do
		[ -n "$f" ] || continue
		expect "$f on MCU 0" "$(cat "$C0/$f")" $((1000 + r))
		expect "$f on MCU 1" "$(cat "$C1/$f")" $((2000 + r))
		[ -z "$why" ] || { echo "$why" >/tmp/.why; break; }
	done
	[ -e /tmp/.why ] && { bad "$(cat /tmp/.why)"; rm -f /tmp/.why; }
}

# text as printf %b takes it | value the MCU gets
ACCEPTED='
5\n|5
0x1F|31
0x1f|31
0xFFFF|65535
010|10
+7|7
0|0
0\n|0
65535|65535
'

case_store_accepts() {
	echo "$ACCEPTED" | while IFS='|' read -r text val; do
		[ -n "$text" ] || continue
		emu_set 0 11 4321
		tx_clear
		t=$(printf '%b_' "$text")
		res=$(write_text "$C0/led0" "${t%_}")
		lo=$(printf '%02x' $((val & 255)))
		hi=$(printf '%02x' $((val >> 8)))
		got="$res $(emu_get 0 11) $(tx_of 0 send | tr '\n' '|')"
		want="OK $val bus=0 send len=6 res=6 01 0b 02 00 $lo $hi|"
		[ "$got" = "$want" ] || { echo "'$text': got '$got', want '$want'" >/tmp/.why; break; }
	done
	[ -e /tmp/.why ] && { bad "$(cat /tmp/.why)"; rm -f /tmp/.why; }
	expect "log of good writes" "$(klog_driver)" ""
}

REJECTED='
abc\n
0X1F
0x
0x\n
65536
0x10000
-1
 5
5 
5\n\n
'

case_store_rejects_bad_text() {
	echo "$REJECTED" | while IFS= read -r text; do
		[ -n "$text" ] || continue
		emu_set 0 11 4321
		tx_clear
		klog_clear
		t=$(printf '%b_' "$text")
		res=$(write_text "$C0/led0" "${t%_}")
		first=$(printf '%b' "$text" | head -n 1)
		line=$(klog | grep -F "Module: error - failed to convert requested value: " || true)
		got="$res $(emu_get 0 11) [$(tx)] [$(echo "$line" | head -n 1)]"
		want="EPERM 4321 [] [Module: error - failed to convert requested value: $first]"
		[ "$got" = "$want" ] || { echo "'$text': got '$got', want '$want'" >/tmp/.why; break; }
	done
	[ -e /tmp/.why ] && { bad "$(cat /tmp/.why)"; rm -f /tmp/.why; }
	# the text's own newline ends the message, so dmesg shows an empty line
	# after it; the kernel's own lines (a debug kernel's stack-depth notes
	# when a process exits) may come before or after the message, never in it
	klog_clear
	write_text "$C0/led0" "$(printf 'abc\n')
" >/dev/null
	expect "dmesg of 'abc\\n'" \
		"$(klog | grep -A 1 -F 'Module: error - failed to convert requested value: ' | tr '\n' '|')" \
		"Module: error - failed to convert requested value: abc||"
}

case_readonly_files_refuse_open_even_for_root() {
	expect uid "$(id -u)" 0
	for f in $(files_with_mode -r--r--r--); do
		expect "open $f for writing" "$(write_text "$C0/$f" 1)" EACCES
	done
	expect "bus traffic" "$(tx)" ""
	expect "log" "$(klog_driver)" ""
}

case_writable_files_write_their_register() {
	echo "$FILES" | awk '$2 == "-rw-rw-r--" { print $1, $3 }' >/tmp/.w
	while read -r f r; do
		emu_set 0 "$r" 1
		expect "write $f" "$(write_text "$C0/$f" 0x2a)" OK
		expect "register $r after writing $f" "$(emu_get 0 "$r")" 42
	done </tmp/.w
}

# operation | fault (direction nth result) | log line
FAULTS='
read|send 1 -5|Module STM32F030F4: I2C send failed (errno: 5)
read|recv 1 -121|Module STM32F030F4: I2C recv failed (errno: 121)
read|send 1 3|Module STM32F030F4: I2C send failed (errno: -3)
read|recv 1 0|Module STM32F030F4: I2C recv failed (errno: 0)
write|send 1 -110|Module STM32F030F4: I2C send failed (errno: 110)
write|recv 1 2|Module STM32F030F4: I2C recv failed (errno: -2)
'

case_transfer_failures_give_eperm() {
	echo "$FAULTS" | while IFS='|' read -r op fault msg; do
		[ -n "$op" ] || continue
		klog_clear
		tx_clear
		echo "$fault" >"$DBG/bus0/fail"
		if [ "$op" = read ]; then
			read_file "$C0/temp_ir"
			res="$ERR [$OUT]"
			want="EPERM []"
		else
			res=$(write_text "$C0/led0" 9)
			want=EPERM
		fi
		echo clear >"$DBG/bus0/fail"
		got="$res [$(klog_driver)]"
		want="$want [$msg]"
		[ "$got" = "$want" ] || { echo "$op with '$fault': got '$got', want '$want'" >/tmp/.why; break; }
		# a failed send is never followed by a receive
		case $fault in send*)
			[ -z "$(tx_of 0 recv)" ] || { echo "$op with '$fault': received after a failed send" >/tmp/.why; break; } ;;
		esac
	done
	[ -e /tmp/.why ] && { bad "$(cat /tmp/.why)"; rm -f /tmp/.why; }
	# the failed receive of a write came after the whole request went out
	expect "register after write with failed receive" "$(emu_get 0 11)" 9
	# and the next exchange works again
	read_file "$C0/temp_ir"
	expect "read after the faults" "$OUT|$ERR" "300|OK"
}

# --- binding -------------------------------------------------------------

case_probe_refuses_missing_byte_data() {
	c=$(client_dir "$BUS1" 0x41)
	for m in 0x80000 0x100000 0x1 0x600000; do
		echo "$m" >"$DBG/bus1/func"
		klog_clear
		new_client "$BUS1" STM32F030F4 0x41
		if is_bound "$c" || [ -e "$c/temp_ir" ]; then bad "bound with functionality $m"; fi
		expect "log with functionality $m" "$(klog_driver)" "Module STM32F030F4: Failed to probe"
		del_client "$BUS1" 0x41
	done
	# both byte-data bits but no plain transfers: binds, then every exchange fails
	echo 0x180000 >"$DBG/bus1/func"
	klog_clear
	new_client "$BUS1" STM32F030F4 0x41
	is_bound "$c" || bad "not bound with functionality 0x180000"
	read_file "$c/temp_ir"
	expect "read without plain transfers" "$ERR" EPERM
	expect "log without plain transfers" "$(klog_driver)" \
		"Module STM32F030F4: I2C send failed (errno: $EOPNOTSUPP)"
	del_client "$BUS1" 0x41
}

case_other_names_not_bound() {
	c=$(client_dir "$BUS0" 0x41)
	for n in stm32f030f4 STM32F030f4 Stm32F030F4 STM32F030F STM32F030F4X; do
		new_client "$BUS0" "$n" 0x41
		[ -d "$c" ] || bad "$n: no client created"
		if is_bound "$c" || [ -e "$c/temp_ir" ]; then bad "$n was bound"; fi
		expect "name of $n" "$(cat "$c/name")" "$n"
		del_client "$BUS0" 0x41
	done
	expect log "$(klog_driver)" ""
}

case_unbind_and_bind_again() {
	echo "$BUS0-0040" >"$DRV/unbind"
	if is_bound "$C0" || [ -e "$C0/temp_ir" ] || [ -e "$C0/flash" ]; then
		bad "files left after unbind"
	fi
	[ -e "$C1/temp_ir" ] || bad "unbinding MCU 0 removed MCU 1's files"
	echo "$BUS0-0040" >"$DRV/bind"
	is_bound "$C0" || bad "not bound again"
	n=$(ls -l "$C0/" | awk '/^-/ { print $NF }' | grep -cvxE 'modalias|name|uevent')
	expect "attribute files after bind" "$n" 22
	read_file "$C0/temp_ir"
	expect "temp_ir after bind" "$OUT|$ERR" "300|OK"
}

case_rmmod_with_bound_clients() {
	rmmod stm32f030f4_i2c || { bad "rmmod failed"; return; }
	for c in "$C0" "$C1"; do
		[ -d "$c" ] || bad "client $c gone with the driver"
		if [ -e "$c/temp_ir" ] || [ -e "$c/flash" ] || is_bound "$c"; then
			bad "$c keeps the driver's files"
		fi
	done
	[ -d "$DRV" ] && bad "$DRV still there"
	load_driver || { bad "insmod again failed"; return; }
	is_bound "$C0" && is_bound "$C1" || bad "clients not bound again on load"
	expect "temp_ir on MCU 1 after reload" "$(cat "$C1/temp_ir")" 300
}

case_non_root_cannot_write() {
	as_user() { su user -c "$1" 2>&1; }
	expect "user reads temp_ir" "$(as_user "cat $C0/temp_ir")" 300
	for f in led0 watchdog flash; do
		expect "user writes $f" "$(errname "$(as_user "printf 1 > $C0/$f")")" EACCES
	done
	expect "led0 register" "$(emu_get 0 11)" 0
	expect "bus traffic" "$(tx | grep -c send)" 1
}

# --- flash -----------------------------------------------------------------

# block request headers of the transcript's sends on bus 0, e.g. "80 80 2c"
block_lengths() { tx_of 0 send | awk '$3 == "len=132" { printf "%s%s", s, $7; s = " " }'; }

case_flash_write_one_call_one_transfer() {
	dd if=/dev/urandom of=/tmp/f300 bs=300 count=1 2>/dev/null
	tx_clear
	dd_run if=/tmp/f300 of="$C0/flash" bs=300 count=1
	expect "dd bs=300" "$ERR" OK
	expect "block lengths of one 300-byte write" "$(block_lengths)" "80 80 2c"
	expect "order of transfers" "$(tx | awk '{ print $2, $3 }' | tr '\n' ' ')" \
		"send len=132 recv len=4 send len=132 recv len=4 send len=132 recv len=4 "
	expect "block request header" "$(tx_of 0 send | head -n 1 | cut -d' ' -f5-8)" "01 05 80 00"
	expect log "$(klog_driver)" "Module STM32F030F4: Writing 300 bytes of data to register 5"
	cmp -s /tmp/f300 "$DBG/bus0/flash" || bad "MCU's stream differs from the file"
	expect "frames the MCU did not recognise" "$(cat "$DBG/bus0/unknown")" 0
	# the same bytes in three calls: three requests of 100
	echo 1 >"$DBG/reset"
	klog_clear
	dd_run if=/tmp/f300 of="$C0/flash" bs=100 count=3
	expect "block lengths of three 100-byte writes" "$(block_lengths)" "64 64 64"
	expect "log lines of three writes" "$(klog_driver | grep -c 'Writing 100 bytes of data to register 5$')" 3
	cmp -s /tmp/f300 "$DBG/bus0/flash" || bad "stream differs after three writes"
}

# one write(2) of the MCU's whole 16 KiB: one handler call per page (four
# on 4 KiB pages, one on 16 KiB pages), each cut into its 128-byte blocks
case_flash_write_page_per_call() {
	page=$(page_size)
	case $page in 4096 | 16384) ;; *) bad "page size '$page'"; return ;; esac
	dd if=/dev/urandom of=/tmp/f16k bs=16384 count=1 2>/dev/null
	dd_run if=/tmp/f16k of="$C0/flash" bs=16384 count=1
	expect "dd bs=16384" "$ERR" OK
	sizes=$(klog_driver | sed -n 's/^Module STM32F030F4: Writing \([0-9]*\) bytes of data to register 5$/\1/p' | tr '\n' ' ')
	want= i=0
	while [ "$i" -lt $((16384 / page)) ]; do want="$want$page " i=$((i + 1)); done
	expect "bytes per handler call ($page-byte pages)" "$sizes" "$want"
	expect "block requests" "$(tx_of 0 send | grep -c 'len=132')" 128
	cmp -s /tmp/f16k "$DBG/bus0/flash" || bad "MCU's stream differs from the file"
}

case_flash_position_is_not_sent() {
	dd if=/dev/urandom of=/tmp/f300 bs=300 count=1 2>/dev/null
	dd_run if=/tmp/f300 of="$C0/flash" bs=300 count=1 seek=1000 conv=notrunc
	expect "dd with seek" "$ERR" OK
	expect "block lengths after a seek" "$(block_lengths)" "80 80 2c"
	cmp -s /tmp/f300 "$DBG/bus0/flash" || bad "stream differs after a seek"
	dd_run if="$C0/flash" of=/tmp/back bs=4096 skip=100 count=1
	cmp -s /tmp/f300 /tmp/back || bad "read after a skip is not the stream's start"
}

case_flash_read_streams_until_empty_chunk() {
	dd if=/dev/urandom of=/tmp/f300 bs=300 count=1 2>/dev/null
	cat /tmp/f300 >"$DBG/bus0/flash"
	tx_clear
	dd_run if="$C0/flash" of=/tmp/back bs=4096 count=1
	expect "dd read" "$ERR" OK
	cmp -s /tmp/f300 /tmp/back || bad "read back differs"
	expect "read requests" "$(tx_of 0 send | grep -c ' 00 05 00 00 00 00$')" 4
	expect "chunk replies" "$(tx_of 0 recv | grep -c 'len=130 res=130')" 4
	expect log "$(klog_driver)" "Module STM32F030F4: Read 300 bytes of data from register: 5"
	# nothing to send: end of file at once
	echo 1 >"$DBG/reset"
	klog_clear
	tx_clear
	expect "bytes read from an empty stream" "$(dd if="$C0/flash" bs=4096 count=1 2>/dev/null | wc -c)" 0
	expect "transfers of an empty read" "$(tx | wc -l)" 2
	expect "log of an empty read" "$(klog_driver)" "Module STM32F030F4: Read 0 bytes of data from register: 5"
}

case_flash_read_stops_at_4096() {
	echo "chunk 128 repeat" >"$DBG/bus0/script"
	tx_clear
	expect "bytes of one 4096 read" "$(dd if="$C0/flash" bs=4096 count=1 2>/dev/null | wc -c)" 4096
	expect "read requests" "$(tx_of 0 send | wc -l)" 32
	# a 16 KiB read(2) reaches the handler whole on 16 KiB pages, as one
	# page on 4 KiB pages: 4096 bytes after 32 requests either way
	klog_clear
	tx_clear
	expect "bytes of one 16384 read" "$(dd if="$C0/flash" bs=16384 count=1 2>/dev/null | wc -c)" 4096
	expect "read requests of bs=16384" "$(tx_of 0 send | wc -l)" 32
	expect "log of bs=16384" "$(klog_driver)" "Module STM32F030F4: Read 4096 bytes of data from register: 5"
	# 128 bytes hold one whole chunk: one request, one reply
	klog_clear
	tx_clear
	expect "bytes of one 128 read" "$(dd if="$C0/flash" bs=128 count=1 2>/dev/null | wc -c)" 128
	expect "transfers of bs=128" "$(tx | awk '{ print $2, $3 }' | tr '\n' ' ')" "send len=6 recv len=130 "
	expect "log of bs=128" "$(klog_driver)" "Module STM32F030F4: Read 128 bytes of data from register: 5"
	echo clear >"$DBG/bus0/script"
}

case_flash_round_trip() {
	dd if=/dev/urandom of=/tmp/f10k bs=1000 count=10 2>/dev/null
	dd_run if=/tmp/f10k of="$C0/flash" bs=4096
	expect "write 10000 bytes" "$ERR" OK
	dd_run if="$C0/flash" of=/tmp/back bs=4096 count=3
	expect "read 10000 bytes" "$ERR" OK
	cmp -s /tmp/f10k /tmp/back || bad "read back differs"
}

case_flash_failures_give_eperm() {
	dd if=/dev/urandom of=/tmp/f300 bs=300 count=1 2>/dev/null
	tx_clear
	echo "send 3 -5" >"$DBG/bus0/fail"
	dd_run if=/tmp/f300 of="$C0/flash" bs=300 count=1
	expect "write with third send failing" "$ERR" EPERM
	expect "transfers" "$(tx | awk '{ print $2, $4 }' | tr '\n' ' ')" \
		"send res=132 recv res=4 send res=132 recv res=4 send res=-5 "
	expect "log of the failed write" "$(klog_driver | tr '\n' '|')" \
		"Module STM32F030F4: Writing 300 bytes of data to register 5|Module STM32F030F4: I2C send failed (errno: 5)|"
	echo clear >"$DBG/bus0/fail"
	cat /tmp/f300 /tmp/f300 /tmp/f300 >"$DBG/bus0/flash"
	klog_clear
	echo "recv 4 -121" >"$DBG/bus0/fail"
	expect "bytes of a read with the fourth receive failing" \
		"$(dd if="$C0/flash" bs=4096 count=1 2>/tmp/.err | wc -c)" 0
	expect "error of that read" "$(errname "$(grep -v records /tmp/.err)")" EPERM
	expect "log of the failed read" "$(klog_driver | tr '\n' '|')" \
		"Module STM32F030F4: I2C recv failed (errno: 121)|Module STM32F030F4: Read -1 bytes of data from register: 5|"
	echo clear >"$DBG/bus0/fail"
}

case_log_lines_at_default_level() {
	dd if=/dev/zero of="$C0/flash" bs=10 count=1 2>/dev/null
	write_text "$C0/led0" x >/dev/null
	echo "send 1 -5" >"$DBG/bus0/fail"
	read_file "$C0/temp_ir"
	echo clear >"$DBG/bus0/fail"
	lvl=$(awk '{ print $2 }' /proc/sys/kernel/printk)
	lines=$(klog_raw | grep -E '^<[0-9]+>Module( STM32F030F4)?:')
	expect "driver lines" "$(echo "$lines" | wc -l)" 3
	expect "lines not at the default level" "$(echo "$lines" | grep -vc "^<$lvl>")" 0
}

# --- one lock across MCUs --------------------------------------------------

case_lock_spans_both_mcus() {
	dd if=/dev/urandom of=/tmp/f4k bs=4096 count=1 2>/dev/null
	# bus 0 at 100 kHz: a 4096-byte write call spends a good third of a
	# second on the wire, while MCU 1 is being read
	echo 100000 >"$DBG/bus0/bus_hz"
	tx_clear
	dd if=/tmp/f4k of="$C0/flash" bs=4096 count=1 2>/dev/null &
	sleep 0.1
	for i in 1 2 3; do cat "$C1/temp_ir" >/dev/null; done
	wait
	echo 0 >"$DBG/bus0/bus_hz"
	# every transfer of the write call stands in one unbroken run
	runs=$(tx | awk '{ print $1 }' | uniq | tr '\n' ' ')
	case $runs in
	"bus=0 bus=1 " | "bus=1 bus=0 " | "bus=1 bus=0 bus=1 ") ;;
	*) bad "bus sequence $runs" ;;
	esac
	expect "transfers on bus 0" "$(tx_of 0 '' | wc -l)" 64
	expect "transfers on bus 1" "$(tx_of 1 '' | wc -l)" 6
}


# every case_ function of this file, in the order written (load_and_bind
# first: the others need its clients); one written otherwise fails
odd=$(grep '^case_' /guest/suite.sh | grep -v '^case_[a-z0-9_]*() {$' || true)
[ -z "$odd" ] || report "case functions found" "not written as 'case_NAME() {': $odd"
for c in $(sed -n 's/^case_\([a-z0-9_]*\)() {$/\1/p' /guest/suite.sh); do
	if [ "$c" = load_and_bind ]; then
		why=
		case_load_and_bind
		report "$c" "$why"
		ran=$((ran + 1))
		[ -z "$why" ] || break
		continue
	fi
	run "$c"
done
report_cases /guest/suite.sh "$ran"
report_totals
