#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-only
"""Figures of the host benchmark, from callgrind's per-operation profiles of
host_bench and the driver's build tree.

  host_report.py PROFILE_DIR BUILD_DIR SOURCE_DIR [MODULE.ko...]

Driver code is every function whose file lies in one of the driver's folders
(module/, link/, attrs/, as scripts/driver-sources.sh reads them from Kbuild);
its cost is its own instructions plus what the memcpy/memset/memmove it
calls execute. Everything else (the substitute kernel, the emulated MCU,
libc) is left out."""
import glob
import json
import os
import re
import subprocess
import sys

NS_PER_INSTR = 2.0            # 500 MHz, one instruction per cycle
BUS_NS = {                    # bus time at 1 MHz of each operation
    "show": 112e3,            # word exchange: 112 bit times
    "store": 112e3,
    "flash_write_4096": 32 * 1246e3,
    "flash_read_32_chunks": 32 * 1246e3,
}
MEM_FUNCS = re.compile(r"^(__)?(memcpy|memset|memmove)(@plt|_[A-Za-z0-9_]*)?$")
ALLOC_ROOTS = ("malloc", "calloc", "realloc")
ALLOC_SYMBOLS = re.compile(
    r"^(malloc|calloc|realloc|free|posix_memalign|aligned_alloc|"
    r"_Znw.*|_Zna.*|_Zdl.*|_Zda.*|__kmalloc.*|kmalloc.*|kzalloc.*|kcalloc|"
    r"krealloc.*|kfree|kvmalloc.*|kvfree|vmalloc.*|vzalloc.*|vfree|"
    r"kmem_cache_alloc.*|kmem_cache_free|devm_k.*|__get_free_pages|"
    r"alloc_pages.*|kstrdup.*|kmemdup.*)$")


def parse(path, driver_dirs):
    """-> (operation, driver self Ir, mem* Ir, {fn: file}, [(ctx, calls)])"""
    op = None
    fl = fn = None
    files = {}
    self_ir = 0
    mem_ir = 0
    allocs = []
    cfn = None
    pending_calls = None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if pending_calls is not None:
                # the line after calls=: position and inclusive cost of the call
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if fn is not None and in_driver(fl, driver_dirs) and cfn and MEM_FUNCS.match(cfn):
                    mem_ir += cost
                if cfn and cfn.split("'")[0] in ALLOC_ROOTS and "'" in cfn:
                    allocs.append((cfn, pending_calls))
                pending_calls = None
                continue
            if line.startswith("desc: Trigger: Client Request: "):
                op = line[len("desc: Trigger: Client Request: "):]
            elif line.startswith("fl="):
                fl = line[3:]
            elif line.startswith("fn="):
                fn = line[3:]
                files.setdefault(fn, fl)
            elif line.startswith("cfn="):
                cfn = line[4:]
            elif line.startswith("calls="):
                pending_calls = int(line[6:].split()[0])
            elif line and line[0].isdigit() or line.startswith(("+", "-", "*")):
                parts = line.split()
                if len(parts) > 1 and in_driver(fl, driver_dirs):
                    self_ir += int(parts[1])
    return op, self_ir, mem_ir, files, allocs


def in_driver(fl, driver_dirs):
    return fl is not None and any(fl.startswith(d) for d in driver_dirs)


def pct(x):
    return "%.3f%%" % (100.0 * x)


def main():
    prof_dir, build_dir, src = sys.argv[1:4]
    modules = sys.argv[4:]
    src = os.path.realpath(src)
    # the driver's folders, as the Kbuild file lists its objects
    dirs = subprocess.run(["sh", os.path.join(src, "scripts/driver-sources.sh"), "dirs"],
                          check=True, capture_output=True, text=True).stdout.split()
    driver_dirs = [os.path.join(src, d) + "/" for d in dirs]
    profiles = sorted(glob.glob(os.path.join(prof_dir, "callgrind.out.*.[0-9]*")),
                      key=lambda p: int(p.rsplit(".", 1)[1]))
    ok = True
    driver_allocs = 0
    kernel_allocs = 0
    kernel_alloc_where = set()

    print("Driver instructions per operation (callgrind: functions of %s and the" %
          " ".join(d + "/" for d in dirs))
    print("memcpy/memset they call; the kernel services they call and the emulated MCU are left out)")
    print("  %-22s %9s %9s %9s %12s %10s %9s  %s" % ("operation", "own", "mem*", "total",
          "time@500MHz", "bus@1MHz", "@400kHz", "share at 1 MHz (goal < 1%)"))
    seen = set()
    figures = {}
    for p in profiles:
        op, self_ir, mem_ir, files, allocs = parse(p, driver_dirs)
        if op not in BUS_NS:
            continue
        seen.add(op)
        total = self_ir + mem_ir
        t_ns = total * NS_PER_INSTR
        figures[op] = total
        share = t_ns / BUS_NS[op]
        good = share < 0.01 and self_ir > 0
        ok &= self_ir > 0   # a goal missed is a figure, not an error
        print("  %-22s %9d %9d %9d %9.2f us %7.3f ms %9s  %-8s %s" % (
            op, self_ir, mem_ir, total, t_ns / 1e3, BUS_NS[op] / 1e6, pct(share / 2.5), pct(share),
            "ok" if good else ("MISSED" if self_ir else "NO DRIVER CODE SEEN")))
        for ctx, calls in allocs:
            frames = ctx.split("'")[1:]
            # the first frame in our own sources made the allocation
            owner = None
            for fr in frames:
                flf = files.get(fr)
                if flf and flf.startswith(src + "/"):
                    owner = (fr, flf)
                    break
            if owner and in_driver(owner[1], driver_dirs):
                driver_allocs += calls
            elif any(in_driver(files.get(fr), driver_dirs) for fr in frames):
                kernel_allocs += calls
                kernel_alloc_where.add(owner[0] if owner else frames[0])
    # for the MIPS figures' table: per operation, a chunk of the page ones
    with open(os.path.join(prof_dir, "x86.json"), "w") as f:
        json.dump({"show": figures.get("show"), "store": figures.get("store"),
                   "flash_write_chunk": figures.get("flash_write_4096", 0) / 32.0,
                   "flash_read_chunk": figures.get("flash_read_32_chunks", 0) / 32.0}, f)
    missing = set(BUS_NS) - seen
    if missing:
        print("  no profile for: " + ", ".join(sorted(missing)))
        ok = False

    print()
    print("Heap allocations during those operations (callgrind call chains of malloc/calloc/realloc)")
    print("  made by driver code: %d (goal 0) %s" % (driver_allocs, "ok" if driver_allocs == 0 else "MISSED"))
    print("  made by the substitute kernel below a driver call: %d%s (host stand-ins; not the driver's)" % (
        kernel_allocs, " in " + ", ".join(sorted(kernel_alloc_where)) if kernel_alloc_where else ""))

    # static: which undefined symbols the driver's objects need
    objs = [os.path.join(build_dir, "libdriver_v4_9.a")]
    objs += modules
    for obj in objs:
        if not os.path.exists(obj):
            print("  %s: missing" % obj)
            ok = False
            continue
        out = subprocess.run(["nm", "-u", obj], capture_output=True, text=True).stdout
        syms = {l.split()[-1] for l in out.splitlines() if l.strip() and not l.endswith(":")}
        # an archive's members call each other: only what none defines is needed
        defined = subprocess.run(["nm", "--defined-only", obj], capture_output=True, text=True).stdout
        syms = sorted(syms - {l.split()[-1] for l in defined.splitlines() if len(l.split()) == 3})
        bad = [s for s in syms if ALLOC_SYMBOLS.match(s)]
        print("  allocator symbols referenced by %s: %s (goal none) %s" % (
            os.path.relpath(obj, src) if obj.startswith(src + "/") else obj, ", ".join(bad) if bad else "none",
            "ok" if not bad else "MISSED"))
        print("    undefined symbols: %s" % " ".join(syms))

    print()
    su = glob.glob(os.path.join(build_dir, "CMakeFiles/driver_v4_9.dir/**/*.su"), recursive=True)
    frames = []
    for path in su:
        with open(path) as f:
            for line in f:
                where, size, kind = line.rstrip("\n").split("\t")
                frames.append((int(size), kind, where))
    if not frames:
        print("Largest stack frame: no .su files under %s" % build_dir)
        ok = False
    else:
        frames.sort(reverse=True)
        print("Stack frames of driver functions (-fstack-usage, host x86-64 -O2 build)")
        for size, kind, where in frames[:5]:
            # file:line:column:function, and a C++ function's name may hold "::"
            loc, _, _, func = where.split(":", 3)
            print("  %5d bytes  %-8s %s  (%s)" % (size, kind, func, os.path.relpath(loc, src)
                                                  if loc.startswith("/") else loc))
        print("  largest: %s, %d bytes" % (frames[0][2].split(":", 3)[3], frames[0][0]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
