#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Idle cost of a registered client: wake-ups per second and CPU, orvale-cli next to baresip.

Both clients register at one kamailio on loopback and then sit idle for SECONDS. Wake-ups are the
context switches (voluntary + involuntary) of every thread of the process, read from
/proc/PID/task/*/status at the start and at the end; threads that end in between are not
counted, threads born in between count from zero. CPU is utime + stime of /proc/PID/stat (clock
ticks) and, finer, the run time of every thread in /proc/PID/task/*/schedstat.

Usage: bench/idle_measure.py BUILD_DIR [SECONDS]
"""
import glob
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from core_call_measure import (SRC, Baresip, Cli, cpu_seconds, free_port,  # noqa: E402
                               start_kamailio, stop_kamailio)


def switches(pid):
    """Context switches per thread id."""
    out = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        tid = status.split("/")[-2]
        total = 0
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            continue
        out[tid] = total
    return out


def run_ns(pid):
    """CPU time of all live threads in nanoseconds (/proc/PID/task/*/schedstat), finer than the
    clock ticks of /proc/PID/stat."""
    total = 0
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(stat).read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def thread_names(pid):
    names = {}
    for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
        try:
            names[comm.split("/")[-2]] = open(comm).read().strip()
        except OSError:
            pass
    return names


def measure(pid, seconds):
    s0, c0, r0, t0 = switches(pid), cpu_seconds(pid), run_ns(pid), time.monotonic()
    time.sleep(seconds)
    s1, c1, r1, t1 = switches(pid), cpu_seconds(pid), run_ns(pid), time.monotonic()
    elapsed = t1 - t0
    per_thread = {tid: (n - s0.get(tid, 0)) / elapsed for tid, n in s1.items()}
    return (sum(per_thread.values()), (c1 - c0) / elapsed * 100, per_thread,
            (r1 - r0) / 1e9 / elapsed * 100)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SRC, "build", "default")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    binary = os.path.join(build, "tools", "orvale-cli", "orvale-cli")
    work = tempfile.mkdtemp(prefix="orvale-idle-")
    kamailio, server = start_kamailio(work)
    cli = None
    bs = None
    try:
        cli = Cli(binary, ["--server", server, "--user", "1001", "--password", "pw1001",
                           "--scramble", "off", "--port", str(free_port())],
                  os.path.join(work, "cli.log"))
        cli.send("register")
        cli.wait("registration 2 200")
        bs = Baresip(work, "bs", "1003", server, False)
        time.sleep(2.0)  # both past their start-up work

        # Measured one after the other, so neither disturbs the other's figures.
        ours = measure(cli.proc.pid, seconds)
        names = thread_names(cli.proc.pid)
        theirs = measure(bs.proc.pid, seconds)

        print(f"idle registered client over {seconds:.0f} s (wake-ups = context switches of all "
              "threads)")
        print(f"  orvale-cli: {ours[0]:.2f} wake-ups/s, {ours[1]:.3f} % of a core "
              f"(schedstat {ours[3]:.4f} %)")
        for tid, rate in sorted(ours[2].items(), key=lambda item: -item[1]):
            if rate > 0:
                print(f"      thread {names.get(tid, tid)}: {rate:.2f}/s")
        print(f"  baresip:    {theirs[0]:.2f} wake-ups/s, {theirs[1]:.3f} % of a core "
              f"(schedstat {theirs[3]:.4f} %)")
    finally:
        if cli is not None:
            cli.quit()
        if bs is not None:
            bs.stop()
        stop_kamailio(kamailio, work)


if __name__ == "__main__":
    main()
