#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""ICE against plain media, in the same run: call set-up time and the cost of an idle call.

Two orvale-cli on loopback (null audio devices, scrambling off) call each other by address, once
with --ice off and once with --ice on, ROUNDS times each, alternating. Set-up time runs from the
"call" command to the moment audio can flow: "call-connected" on the caller without ICE, the later
of "call-connected" and "ice negotiated" with ICE. Then the call sits for SECONDS and the CPU time
(all threads, /proc/PID/task/*/schedstat) and the wake-ups (context switches) of both processes
are read over that window.

Usage: bench/ice_measure.py BUILD_DIR [SECONDS] [ROUNDS]
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from core_call_measure import Cli, free_port  # noqa: E402
from idle_measure import run_ns, switches  # noqa: E402


def one_call(cli_bin, work, ice, seconds):
    mode = "on" if ice else "off"
    common = ["--scramble", "off", "--audio", "null", "--ice", mode]
    a = Cli(cli_bin, common + ["--port", str(free_port())], os.path.join(work, f"a-{mode}.log"))
    b = Cli(cli_bin, common + ["--port", str(free_port()), "--auto-answer"],
            os.path.join(work, f"b-{mode}.log"))
    try:
        a.wait("listening")
        b.wait("listening")
        port_b = next(line for _, line in b.lines if line.startswith("listening")).split()[1]
        start = time.monotonic()
        a.send(f"call sip:b@127.0.0.1:{port_b}")
        ready = a.wait("call-connected", after=start)
        if ice:
            ready = max(ready, a.wait("ice negotiated", after=start))
        setup_ms = (ready - start) * 1000.0
        time.sleep(1.0)  # let the streams settle
        pids = [a.proc.pid, b.proc.pid]
        cpu0 = [run_ns(p) for p in pids]
        sw0 = [sum(switches(p).values()) for p in pids]
        time.sleep(seconds)
        cpu = sum(run_ns(p) - c for p, c in zip(pids, cpu0)) / 1e9 / seconds / 2 * 100.0
        wakeups = sum(sum(switches(p).values()) - s for p, s in zip(pids, sw0)) / seconds / 2
        a.send("hangup")
        a.wait("call-ended", after=start)
        return setup_ms, cpu, wakeups
    finally:
        a.quit()
        b.quit()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    cli_bin = os.path.join(sys.argv[1], "tools", "orvale-cli", "orvale-cli")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    results = {False: [], True: []}
    with tempfile.TemporaryDirectory(prefix="orvale-ice-measure-") as work:
        for _ in range(rounds):
            for ice in (False, True):
                results[ice].append(one_call(cli_bin, work, ice, seconds))
    print(f"{'media':<8} {'set-up ms (median)':>20} {'CPU % per client':>18} "
          f"{'wake-ups/s per client':>22}")
    for ice in (False, True):
        setup = statistics.median(r[0] for r in results[ice])
        cpu = statistics.median(r[1] for r in results[ice])
        wake = statistics.median(r[2] for r in results[ice])
        print(f"{'ICE' if ice else 'plain':<8} {setup:>20.1f} {cpu:>18.2f} {wake:>22.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
