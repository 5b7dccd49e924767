#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-only
"""Instructions the driver and the kernel path around it execute on MIPS32r2,
counted in a Malta guest under QEMU.

  VM_EXEC="mips_trace.py run OUTDIR [SYMBOLS] --" vm/run.sh GUEST trace
  mips_trace.py report OUTDIR LABEL [X86_JSON [VERDICTS]]

run: boots the guest as vm/run.sh has it (its QEMU command, ending in
-append and the kernel parameters; vm.mode=trace runs bench/guest/trace.sh)
with its serial console and QEMU's monitor on sockets. When the guest's trace_probe prints
"@@trace on", the monitor switches QEMU to one instruction per translation
block, without block chaining, and on the execution log ("-d exec"): every
instruction the machine executes is one line of OUTDIR/exec.log, until
"@@trace off". SYMBOLS: the kernel's text symbols ("addr type name" lines,
from System.map or nm of vmlinux); without it the guest prints all of
/proc/kallsyms (slow on a serial console, so it is kept as OUTDIR/../NAME).

report: splits the log into the runs of kernel code between user-space
instructions, finds the probe's operations between its getppid() markers,
and attributes each instruction to the innermost caller that says what it
is (driver, I2C core, emulated MCU, sysfs/kernfs, the page sysfs clears,
system call and VFS). Operations hit by an interrupt are set aside; the
figure is the median of the clean repeats. X86_JSON: host_report.py's
callgrind figures, printed beside; the goal's verdict is appended to
VERDICTS as "LABEL: goal: verdict".
"""
import bisect
import json
import os
import re
import select
import socket
import subprocess
import sys
import time

NS_PER_INSTR = 2.0                      # 500 MHz, one instruction per cycle
BUS_BITS = {"show": 112, "store": 112,  # bit times of each operation on the bus
            "flash_write": 1246, "flash_read": 1246,
            "page_write": 32 * 1246, "page_read": 32 * 1246,
            "i2cdev": 112, "name": 0}
# in trace_probe's order
OPS = ["show", "store", "flash_write", "flash_read", "page_write", "page_read", "i2cdev", "name"]
DRIVER = "stm32f030f4_i2c"
EMU = "i2c_mcu_emu"

# ---- running the guest -------------------------------------------------------


def connect(path, deadline):
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def monitor(mon, cmd):
    mon.sendall((cmd + "\n").encode())
    buf = b""
    while not buf.rstrip().endswith(b"(qemu)"):
        buf += mon.recv(65536)
    return buf


def run(outdir, symbols, qemu_cmd):
    os.makedirs(outdir, exist_ok=True)
    con_path, mon_path = os.path.join(outdir, "con.sock"), os.path.join(outdir, "mon.sock")
    exec_log = os.path.join(outdir, "exec.log")
    for p in (con_path, mon_path, exec_log):
        if os.path.exists(p):
            os.unlink(p)
    if len(qemu_cmd) < 2 or qemu_cmd[-2] != "-append":
        print("mips_trace: the QEMU command does not end in -append PARAMETERS", file=sys.stderr)
        return 2
    append = qemu_cmd[-1] + ("" if symbols else " vm.kallsyms=all")
    # nohz=off for every guest traced, where its row has it not: the
    # figures count the kernel's path with a periodic tick, comparable
    # across guests (with dynticks Debian's 6.1 Malta kernel's system calls
    # run other tick accounting: 4087 instructions instead of 4039 for an
    # i2c-dev write and read); the driver's own figures are the same
    if "nohz=off" not in append.split():
        append += " nohz=off"
    cmd = qemu_cmd[:-2] + [
           "-chardev", "socket,id=con,path=%s,server=on,wait=on" % con_path,
           "-serial", "chardev:con",
           "-monitor", "unix:%s,server=on,wait=off" % mon_path,
           "-D", exec_log, "-append", append,
           # virtual time from the instruction count, 2 ns each (a 500 MHz
           # core): the tracing slows no timer down into the operations
           "-icount", "shift=1"]
    timeout = float(os.environ.get("VM_TIMEOUT", "600"))
    deadline = time.time() + timeout
    qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    con = connect(con_path, time.time() + 30)
    mon = connect(mon_path, time.time() + 30)
    mon.setblocking(True)
    buf = b""
    while not buf.rstrip().endswith(b"(qemu)"):
        buf += mon.recv(65536)
    console = open(os.path.join(outdir, "console.log"), "wb")
    pending = b""
    ok = False
    while time.time() < deadline:
        r, _, _ = select.select([con], [], [], 1.0)
        if not r:
            if qemu.poll() is not None:
                break
            continue
        data = con.recv(65536)
        if not data:
            break
        console.write(data)
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line = line.rstrip(b"\r")
            if line == b"@@trace on":
                monitor(mon, "singlestep on")
                monitor(mon, "log exec,nochain")
                con.sendall(b"go\r")
            elif line == b"@@trace off":
                monitor(mon, "log none")
                monitor(mon, "singlestep off")
                con.sendall(b"go\r")
            elif line == b"=== end of trace ===":
                ok = True
    console.close()
    try:
        qemu.wait(timeout=max(1, deadline - time.time()))
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()
    con.close()
    mon.close()
    if not ok:
        print("mips_trace: no end of trace within %d s (console: %s)" % (
            timeout, os.path.join(outdir, "console.log")), file=sys.stderr)
        return 1
    text = open(os.path.join(outdir, "console.log"), "rb").read().decode("latin-1").replace("\r", "")
    m = re.search(r"@@kallsyms begin\n(.*?)@@kallsyms end\n", text, re.S)
    syms = m.group(1) if m else ""
    with open(os.path.join(outdir, "modules.syms"), "w") as f:
        f.write("".join(l + "\n" for l in syms.splitlines() if "[" in l))
    if symbols:
        with open(symbols) as src, open(os.path.join(outdir, "kernel.syms"), "w") as f:
            f.write(src.read())
    else:
        with open(os.path.join(outdir, "kernel.syms"), "w") as f:
            f.write("".join(l + "\n" for l in syms.splitlines() if "[" not in l))
    return 0

# ---- symbols -----------------------------------------------------------------


class Symbols:
    def __init__(self, outdir):
        entries = []
        for name in ("kernel.syms", "modules.syms"):
            with open(os.path.join(outdir, name)) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) < 3 or parts[1] not in "tTwW":
                        continue
                    try:
                        addr = int(parts[0], 16)
                    except ValueError:
                        continue
                    mod = parts[3].strip("[]") if len(parts) > 3 else ""
                    entries.append((addr, parts[2], mod))
        entries.sort()
        self.addrs = [e[0] for e in entries]
        self.entries = entries
        self.cache = {}

    def lookup(self, pc):
        """-> (start, name, module) of the function holding pc"""
        hit = self.cache.get(pc)
        if hit is None:
            i = bisect.bisect_right(self.addrs, pc) - 1
            hit = self.entries[i] if i >= 0 else (0, "?", "")
            # exception vectors are copied to the start of kseg0 at boot
            if pc < 0x80001000 or (hit[2] == "" and pc >= 0xc0000000 and pc - hit[0] > 0x100000):
                hit = (pc & ~0x7f, "vector@%x" % (pc & ~0x7f), "")
            self.cache[pc] = hit
        return hit

# ---- attribution -------------------------------------------------------------


I2C_CORE = re.compile(r"^(__)?(i2c_|i2c$)|^__i2c|^i2c[a-z]*_")
SYSFS = re.compile(r"^(sysfs_|kernfs_|seq_|dev_attr_|__kernfs)")
CLEAR = re.compile(r"^(__)?(memset|bzero|__bzero|clear_page|memzero)")
MEM = re.compile(r"^(__)?(memset|bzero|memcpy|memmove|__copy_user_common|clear_page)")
IRQ = re.compile(r"^(handle_int|rollback_handle_int|except_vec_vi|plat_irq_dispatch|do_IRQ|__handle_irq|"
                 r"handle_irq|irq_enter|irq_exit|__do_softirq|do_softirq|handle_fasteoi|"
                 r"handle_level_irq|handle_percpu|malta_hw0_irqdispatch|ret_from_irq)")
PRINTK = re.compile(r"^(vprintk|_printk|printk|vprintk_emit|vprintk_default|vprintk_store|"
                    r"console_unlock|log_store|printk_sprint)")


def category(stack):
    """What the innermost frame that tells is: scanning from the top."""
    clearing = False
    for start, name, mod in reversed(stack):
        if IRQ.match(name):
            return "interrupt"
        if mod == EMU:
            return "emulated MCU"
        if mod == DRIVER:
            return "driver"
        if PRINTK.match(name):
            return "printk"
        if name.startswith("i2cdev_"):
            return "i2c-dev"
        if I2C_CORE.match(name):
            return "I2C core"
        if CLEAR.match(name):
            clearing = True
            continue
        if SYSFS.match(name):
            return "page clear" if clearing else "sysfs/kernfs/seq_file"
    return "syscall, VFS, copy"


def runs(path, syms):
    """Yield the kernel runs of the log: lists of pcs between user-space code."""
    pat = re.compile(rb"\[[0-9a-f]+/([0-9a-f]+)/")
    cur = []
    with open(path, "rb") as f:
        for line in f:
            m = pat.search(line)
            if not m:
                continue
            pc = int(m.group(1), 16)
            if pc < 0x80000000:
                if cur:
                    yield cur
                    cur = []
            else:
                cur.append(pc)
    if cur:
        yield cur


def attribute(pcs, syms):
    counts = {}
    own = mem_own = 0
    stack = []
    irq = False
    for pc in pcs:
        sym = syms.lookup(pc)
        if not stack or stack[-1] is not sym:
            if sym[0] == pc or not any(s is sym for s in stack):
                stack.append(sym)
            else:
                while stack[-1] is not sym:
                    stack.pop()
        cat = category(stack)
        irq |= cat == "interrupt"
        counts[cat] = counts.get(cat, 0) + 1
        if sym[2] == DRIVER:
            own += 1
        elif MEM.match(sym[1]):
            # memcpy/memset the driver calls itself
            for s in reversed(stack[:-1]):
                if MEM.match(s[1]):
                    continue
                if s[2] == DRIVER:
                    mem_own += 1
                break
    return counts, own, mem_own, irq


def is_getppid(pcs, syms):
    return any("getppid" in syms.lookup(pc)[1] for pc in pcs[:400])


def analyse(outdir):
    syms = Symbols(outdir)
    ops = []            # one dict per probe operation, in order
    cur = None
    started = False
    for pcs in runs(os.path.join(outdir, "exec.log"), syms):
        if is_getppid(pcs, syms):
            if cur is not None:
                ops.append(cur)
            cur = {"total": 0, "counts": {}, "own": 0, "mem": 0, "irq": False, "calls": 0}
            started = True
            continue
        if not started or cur is None:
            continue
        counts, own, mem, irq = attribute(pcs, syms)
        head = {syms.lookup(pc)[1] for pc in pcs[:200]}
        if "handle_sys" not in head:
            # not a system call: an interrupt in user space between the
            # marker and the call, or an exception of the user code (the
            # emulated rdhwr of the thread pointer, a page fault)
            cur["irq"] |= irq
            continue
        cur["calls"] += 1
        cur["total"] += len(pcs)
        cur["own"] += own
        cur["mem"] += mem
        cur["irq"] |= irq
        for k, v in counts.items():
            cur["counts"][k] = cur["counts"].get(k, 0) + v
    # the last marker closes the last operation; what follows is the exit
    n = len(ops) // len(OPS)
    if n == 0:
        raise SystemExit("mips_trace: no complete round of operations in the trace "
                         "(%d found)" % len(ops))
    per = {op: [] for op in OPS}
    for i, o in enumerate(ops[:n * len(OPS)]):
        per[OPS[i % len(OPS)]].append(o)
    return per, n


def pick(samples):
    clean = [s for s in samples if not s["irq"]]
    use = clean or samples
    best = sorted(use, key=lambda s: s["total"])[len(use) // 2]
    return best, len(clean)


def share(instr, bits, hz):
    return 100.0 * instr * NS_PER_INSTR / (bits * 1e9 / hz) if bits else 0.0


def row(label, vals, fmt="%13d"):
    print("  %-34s" % label + "".join(fmt % v if isinstance(v, (int, float)) else "%13s" % v
                                       for v in vals))


def report(outdir, label, x86_json, verdicts=None):
    per, n = analyse(outdir)
    x86 = {}
    if x86_json and os.path.exists(x86_json):
        x86 = json.load(open(x86_json))
    chosen = {op: pick(per[op]) for op in OPS}
    own = {op: chosen[op][0]["own"] + chosen[op][0]["mem"] for op in OPS}
    # a chunk of a 4096-byte call: the call's instructions over its 32 chunks
    own["chunk_write"] = own["page_write"] / 32.0
    own["chunk_read"] = own["page_read"] / 32.0
    print("MIPS32r2 %s: instructions executed (one instruction a step, execution trace;" % label)
    print("  median of the repeats no interrupt hit, of %d). The driver's own: its module's" % n)
    print("  code and the memcpy/memset it calls. Time at 500 MHz, one instruction a cycle,")
    print("  as a share of the operation's bus time.")
    print("  %-30s %8s %8s %10s %10s  %s" % ("operation", "x86-64", "MIPS", "@400 kHz", "@1 MHz",
                                           "goal <= 1% at 1 MHz"))
    ok_all = True
    worst = (0.0, "")
    # key, label, host_report.py's key, the operation whose bus time it shares
    lines = (("show", "show (pread of temp_ir)", "show", "show"),
             ("store", "store (pwrite to led0)", "store", "store"),
             ("chunk_write", "flash write, a chunk of 4096", "flash_write_chunk", "flash_write"),
             ("chunk_read", "flash read, a chunk of 4096", "flash_read_chunk", "flash_read"),
             ("flash_write", "flash write of one chunk alone", None, "flash_write"),
             ("flash_read", "flash read of one chunk alone", None, "flash_read"))
    for key, what, xkey, bus_op in lines:
        mips = own[key]
        bits = BUS_BITS[bus_op]
        x = x86.get(xkey) if xkey else None
        ok = share(mips, bits, 1e6) <= 1.0 and mips > 0
        ok_all &= ok
        worst = max(worst, (share(mips, bits, 1e6), what))
        print("  %-30s %8s %8.0f %9.3f%% %9.3f%%  %s" % (
            what, "%.0f" % x if x is not None else "-", mips, share(mips, bits, 4e5),
            share(mips, bits, 1e6), "ok" if ok else "MISSED"))
    print("  goal: the driver's own instructions <= 1%% of the bus time at 1 MHz: %s" % (
        "met" if ok_all else "MISSED"))
    print()
    print("  whole system calls, kernel path included (user-space instructions left out),")
    print("  each instruction counted for the innermost caller that says what it is:")
    cats = [("driver", "driver: own code, memcpy/memset"), ("helpers", "driver: kernel helpers it calls"),
            ("printk", "printk (the per-call log line)"),
            ("I2C core", "I2C core"), ("i2c-dev", "i2c-dev"),
            ("emulated MCU", "emulated MCU (not on a board)"),
            ("sysfs/kernfs/seq_file", "sysfs, kernfs, seq_file"),
            ("page clear", "memory sysfs/kernfs clear"),
            ("syscall, VFS, copy", "system call, VFS, user copy"),
            ("interrupt", "interrupts")]
    cols = [("show", "pread temp"), ("i2cdev", "i2c-dev w+r"), ("name", "pread name"),
            ("store", "pwrite led0"), ("page_write", "flash w 4096"), ("page_read", "flash r 4096")]
    row("", [c[1] for c in cols], "%13s")
    for key, lab in cats:
        vals = []
        for op, _ in cols:
            c = chosen[op][0]["counts"]
            if key == "driver":
                vals.append(own[op])
            elif key == "helpers":
                vals.append(c.get("driver", 0) - own[op])
            else:
                vals.append(c.get(key, 0))
        if any(vals):
            row(lab, vals)
    tot = [chosen[op][0]["total"] for op, _ in cols]
    row("total", tot)
    board = [chosen[op][0]["total"] - chosen[op][0]["counts"].get("emulated MCU", 0)
             - chosen[op][0]["counts"].get("interrupt", 0) for op, _ in cols]
    row("total without emulator, interrupts", board)
    row("  share of the bus time at 1 MHz", [
        ("%.2f%%" % share(b, BUS_BITS[op], 1e6)) if BUS_BITS[op] else "-"
        for b, (op, _) in zip(board, cols)], "%13s")
    row("  at 400 kHz", [
        ("%.2f%%" % share(b, BUS_BITS[op], 4e5)) if BUS_BITS[op] else "-"
        for b, (op, _) in zip(board, cols)], "%13s")
    row("system calls; repeats clean", [
        "%d; %d/%d" % (chosen[op][0]["calls"], chosen[op][1], n) for op, _ in cols], "%13s")
    whole = {op: chosen[op][0]["total"] - chosen[op][0]["counts"].get("interrupt", 0)
             for op in ("page_write", "page_read")}
    out = {"page_write_whole": whole["page_write"], "page_read_whole": whole["page_read"],
           "page_write_board": board[4], "page_read_board": board[5],
           "show": own["show"], "store": own["store"], "chunk_write": own["chunk_write"],
           "chunk_read": own["chunk_read"], "pread_total": board[0], "i2cdev_total": board[1],
           "goal_met": ok_all}
    with open(os.path.join(outdir, "figures.json"), "w") as f:
        json.dump(out, f)
    if verdicts:
        with open(verdicts, "a") as f:
            f.write("%s: driver's own instructions <= 1%% of the bus time at 1 MHz (500 MHz MIPS): "
                    "largest %.2f%% (%s), %s\n" % (label, worst[0], worst[1].split(" (")[0],
                                                 "met" if ok_all else "MISSED"))
    return 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "run" and "--" in sys.argv[3:5]:
        i = sys.argv.index("--", 3)
        return run(sys.argv[2], sys.argv[3] if i == 4 else None, sys.argv[i + 1:])
    if len(sys.argv) >= 4 and sys.argv[1] == "report":
        return report(*sys.argv[2:6])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
