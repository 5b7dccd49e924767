#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-only
"""Figures of the guest run as users meet it (bench/guest/users.sh), with
their goals.

  users_report.py OUTPUT LABEL VERDICTS [TRACE_FIGURES]

OUTPUT: the guest's bench section; LABEL names the guest; a line per goal
("LABEL: goal: verdict") is appended to VERDICTS. TRACE_FIGURES: the same
kernel's instruction counts (mips_trace.py), to say where the time of a
flash page goes beside the wire."""
import json
import os
import sys

BAUD = 115200          # a board's serial console, 8N1: 10 bits a byte
CHUNKS = 32            # a page of 4096 bytes
CHUNK_BITS = 1246      # bit times of a 128-byte chunk either way
NS = 2.0               # a 500 MHz core, one instruction a cycle


def main():
    path, label, verdicts = sys.argv[1:4]
    trace = {}
    if len(sys.argv) > 4 and os.path.exists(sys.argv[4]):
        trace = json.load(open(sys.argv[4]))
    pairs = {}
    flash = {}
    for line in open(path):
        f = line.split()
        if len(f) == 4 and f[0] not in ("flash",):
            try:
                pairs[f[0]] = (float(f[1]), float(f[2]), float(f[3]))
            except ValueError:
                pass
        elif len(f) == 5 and f[0] == "flash":
            flash[(int(f[1]), f[2], f[3])] = float(f[4])
        elif len(f) == 2 and f[0] in ("mcuctl_bytes", "tool_bytes"):
            pairs[f[0]] = int(f[1])
    goals = []

    def pair(key, what, goal=None):
        if key not in pairs:
            print("  %-58s (no figure)" % what)
            if goal:
                goals.append((goal[0], "no figure"))
            return
        ta, tb, r = pairs[key]
        verdict = ""
        if goal:
            ok = r <= goal[1]
            verdict = "(goal <= %g) %s" % (goal[1], "ok" if ok else "MISSED")
            goals.append((goal[0], "%.2f, %s" % (r, "met" if ok else "MISSED")))
        print("  %-46s %7.0f %7.0f us  %5.2f  %s" % (what, ta, tb, r, verdict))

    print("%s: commands as users run them, alternated in one run (median us per run)" % label)
    print("  %-46s %7s %7s     %6s" % ("A against B", "A", "B", "A/B"))
    pair("cat_vs_tool", "cat temp_ir / mcu_i2c get (one-shot i2c-dev)")
    pair("rdwr_vs_get", "mcu_i2c, one I2C_RDWR / write + read")
    pair("mcuctl_get_vs_cat", "mcuctl get temp_ir / cat temp_ir",
         ("mcuctl get no slower than cat", 1.05))
    pair("mcuctl_show_vs_loop", "mcuctl show / shell loop of 21 cat")
    pair("mcuctl_show_vs_tool", "mcuctl show / one process, 21 i2c-dev exchanges",
         ("mcuctl show within 2x of the i2c-dev tool", 2.0))
    pair("tool_show_rdwr_vs_tool", "21 exchanges: I2C_RDWR / write + read")
    pair("mcuctl_start_vs_true", "mcuctl, no subcommand (an error) / true")
    pair("tool_start_vs_true", "mcu_i2c, no arguments (an error) / true")
    if "mcuctl_bytes" in pairs:
        print("  static binaries: mcuctl %d bytes, mcu_i2c %d bytes" % (
            pairs["mcuctl_bytes"], pairs.get("tool_bytes", 0)))
    if "mcuctl_get_vs_cat" in pairs and "cat_vs_tool" in pairs:
        g, c, _ = pairs["mcuctl_get_vs_cat"]
        print("  where mcuctl get's time goes: %.0f us more than cat, for the same file and the same" % (g - c))
        print("  driver path: the process of a %s-byte static C++ binary (the C++ run-time's start-up:" %
              pairs.get("mcuctl_bytes", "?"))
        print("  iostreams and libstdc++'s locale, which CLI11 pulls in) and its look-up of the bound")
        print("  MCU in sysfs (one directory read)")
    if "mcuctl_show_vs_tool" in pairs and "cat_vs_tool" in pairs and "mcuctl_get_vs_cat" in pairs:
        s_, tool, _ = pairs["mcuctl_show_vs_tool"]
        g, c, _ = pairs["mcuctl_get_vs_cat"]
        print("  mcuctl show: %.0f us against %.0f us; less mcuctl's extra over cat (%.0f us): %.2fx," % (
            s_, tool, g - c, (s_ - (g - c)) / tool))
        print("  the rest being 21 opens and sysfs reads against 42 i2c-dev calls on one open")
    if "mcuctl_start_vs_true" in pairs and "tool_start_vs_true" in pairs:
        m, t, _ = pairs["mcuctl_start_vs_true"]
        tool, t2, _ = pairs["tool_start_vs_true"]
        print("  start-up alone: mcuctl %.0f us, the static C tool %.0f us, busybox true %.0f us: the" % (
            m, tool, (t + t2) / 2))
        print("  C++ run-time's share of every mcuctl command is about %.0f us; a failure CLI11 reports" % (
            m - tool - (t - t2)))
        print("  (a missing argument, --help) costs more, as its exception has the unwinder sort the")
        print("  frame tables of the whole static binary")

    print()
    print("%s: flash as a board streams it, a page of 4096 bytes (median of the rounds)," % label)
    print("  as a share of the bus limit (32 chunks x %d bit times)" % CHUNK_BITS)
    print("  guest: measured in the guest; board: a 500 MHz MIPS in the model wire time +")
    print("  latency + the traced instructions (+ the log line at 115200 baud on the console)")
    print("  %-9s %-44s %7s %7s %11s %13s" % ("bus", "how", "write", "read", "i2c-dev w/r",
                                              "board w/r"))
    for hz in (400000, 1000000):
        limit = 4096.0 / (CHUNKS * CHUNK_BITS / float(hz))
        for how, what in (("today", "as so far: no latency, no console log"),
                          ("latency", "20 us latency per transfer"),
                          ("console", "20 us latency, log line on the console")):
            w = flash.get((hz, how, "driver_write_bytes_per_s"))
            r = flash.get((hz, how, "driver_read_bytes_per_s"))
            dw = flash.get((hz, how, "i2cdev_write_bytes_per_s"))
            dr = flash.get((hz, how, "i2cdev_read_bytes_per_s"))
            if None in (w, r, dw, dr):
                print("  %-9s %-44s (no figure)" % ("%d kHz" % (hz // 1000), what))
                if hz == 400000 and how == "today":
                    goals.append(("flash >= 99% of the 400 kHz limit", "no figure"))
                continue
            board = "-"
            if trace:
                lat = 0 if how == "today" else 20.0
                line = flash.get((hz, how, "log_line_bytes"), 0) if how == "console" else 0
                wire = CHUNK_BITS * 1e6 / hz
                m = []
                for key in ("page_write", "page_read"):
                    cpu = trace.get(key + "_board", 0) / CHUNKS * NS / 1e3
                    t = wire + 2 * lat + cpu + ((line + 1) * 10.0 / BAUD * 1e6 / CHUNKS if line else 0)
                    m.append(100 * wire / t)
                board = "%.1f/%.1f%%" % tuple(m)
            print("  %-9s %-44s %6.1f%% %6.1f%% %5.1f/%.1f%% %13s" % (
                "%d kHz" % (hz // 1000), what, 100 * w / limit, 100 * r / limit,
                100 * dw / limit, 100 * dr / limit, board))
            if hz == 400000 and how == "today" and trace:
                for d, v, key in (("write", w, "page_write"), ("read", r, "page_read")):
                    gap = (4096.0 / v - 4096.0 / limit) * 1e6 / CHUNKS
                    n = trace.get(key + "_whole", 0) / CHUNKS
                    nb = trace.get(key + "_board", 0) / CHUNKS
                    print("  %-9s %s: %.1f us a chunk beside the wire; the trace counts %.0f "
                          "instructions a chunk" % ("", d, gap, n))
                    print("  %-9s   (%.0f without the emulator: %.2f us at 500 MHz, %.2f%% of the "
                          "chunk's %.0f us); the rest is the" % (
                              "", nb, nb * NS / 1e3, 100 * nb * NS / (CHUNK_BITS * 1e9 / hz),
                              CHUNK_BITS * 1e6 / hz))
                    print("  %-9s   emulated CPU's speed (QEMU TCG, about %.0f instructions a us)" % (
                        "", n / gap if gap > 0 else 0))
            if hz == 400000 and how == "today":
                ok = min(w, r) >= 0.99 * limit
                goals.append(("flash >= 99% of the 400 kHz limit, no console logging",
                              "guest write %.1f%%, read %.1f%%, %s (board model %s)" % (
                                  100 * w / limit, 100 * r / limit, "met" if ok else "MISSED",
                                  board)))
            if how == "console":
                line = flash.get((hz, how, "log_line_bytes"), 0)
                # the guest's UART takes each byte at once; a board's does not
                print("  %-9s the log line, %d bytes with CR LF, takes %.2f ms a call on a %d-baud "
                      "console, under the driver's lock" % ("", line + 1, (line + 1) * 10e3 / BAUD, BAUD))
        print("  %-9s bus limit %.0f B/s" % ("", limit))
    with open(verdicts, "a") as f:
        for g, v in goals:
            f.write("%s: %s: %s\n" % (label, g, v))
    return 0


if __name__ == "__main__":
    sys.exit(main())
