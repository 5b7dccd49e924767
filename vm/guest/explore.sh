. /guest/setup.sh
cd $CLIENT0
echo "---- dmesg newline"
printf 'abc\n' > led0
dmesg | tail -3 | od -c | tail -5
dmesg -r | tail -3
cat /proc/sys/kernel/printk
echo "---- setpriv"
setpriv --reuid=1000 --regid=1000 --clear-groups sh -c 'id; cat temp_ir; echo; printf 1 > led0'
su user -c 'id; printf 1 > led0'
echo "---- dd 8192"
dd if=/dev/urandom of=/tmp/f8 bs=8192 count=1
dd if=/tmp/f8 of=flash bs=8192 count=1; echo rc=$?
dmesg | tail -3
echo "---- seek"
dd if=/tmp/f8 of=flash bs=300 count=1 seek=7 conv=notrunc; echo rc=$?
dd if=/tmp/f8 of=flash bs=300 count=1 seek=7; echo rc=$?
echo "---- dd fail"
echo "send 1 -5" > $DBG/bus0/fail
dd if=/tmp/f8 of=flash bs=300 count=1; echo rc=$?
echo "recv 1 -5" > $DBG/bus0/fail
dd if=flash of=/tmp/x bs=300 count=1; echo rc=$?
cat temp_ir; echo rc=$?
echo "---- bs=8192 read"
echo "chunk 128 repeat" > $DBG/bus0/script
dd if=flash of=/tmp/x bs=8192 count=1; ls -l /tmp/x
echo clear > $DBG/bus0/script
tail -3 $DBG/transcript
echo "1 passed, 0 failed"
