#!/usr/bin/env python3
"""Paired timing of two whole processes for the conversion benchmark.

Usage: pair_timer.py PAIRS OUT_A OUT_B CMD_A CMD_B

Runs CMD_A and CMD_B (each a shell-free command line, split like a shell would)
PAIRS times as pairs, the two of a pair back to back, and alternates which one of a
pair goes first. On a shared machine the load drifts over seconds; the two runs of a
pair see nearly the same load, so the ratio within each pair is steadier than a
ratio of two medians taken apart. OUT_A and OUT_B (or "-") are removed before each
run: rewriting a file in place makes some file systems flush it on close.

Prints one line of key=value fields:
  wall=median(B/A) cpu=median(B/A) wall_a wall_b (median seconds) rss_a rss_b (most
  KiB of any run) load_before load_after (1-minute load averages)
"""

import os
import shlex
import statistics
import sys
import time


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(argv, out):
    if out != "-":
        try:
            os.unlink(out)
        except FileNotFoundError:
            pass
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
             (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("pair_timer.py: %s failed" % " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    pairs, out_a, out_b, cmd_a, cmd_b = sys.argv[1:6]
    a, b = shlex.split(cmd_a), shlex.split(cmd_b)
    before = load1()
    ratios_wall, ratios_cpu, walls_a, walls_b, rss_a, rss_b = [], [], [], [], 0, 0
    for i in range(int(pairs)):
        if i % 2 == 0:
            ra = run(a, out_a)
            rb = run(b, out_b)
        else:
            rb = run(b, out_b)
            ra = run(a, out_a)
        ratios_wall.append(rb[0] / ra[0])
        # CPU times come in clock ticks; a run under one tick counts as one.
        ratios_cpu.append(max(rb[1], 0.001) / max(ra[1], 0.001))
        walls_a.append(ra[0])
        walls_b.append(rb[0])
        rss_a, rss_b = max(rss_a, ra[2]), max(rss_b, rb[2])
    after = load1()
    print("wall=%.3f cpu=%.3f wall_a=%.4f wall_b=%.4f rss_a=%d rss_b=%d "
          "load_before=%.2f load_after=%.2f"
          % (statistics.median(ratios_wall), statistics.median(ratios_cpu),
             statistics.median(walls_a), statistics.median(walls_b), rss_a, rss_b,
             before, after))


if __name__ == "__main__":
    main()
