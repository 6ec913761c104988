#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up and idle cost of the desktop client under a real X server (Xvfb).

Start: wall time from launching `orvale` until its login window is viewable on the X server
(polled with xwininfo every few milliseconds), over RUNS starts, each with a fresh data folder.
Idle: after the login window is up and SETTLE seconds passed, over SECONDS: resident memory
(VmRSS), CPU (utime + stime of /proc/PID/stat) and wake-ups (context switches, voluntary and
involuntary, of every thread, from /proc/PID/task/*/status).

Usage: bench/client_startup_measure.py BUILD_DIR [RUNS] [SECONDS]
"""
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE = 3.0
WINDOW = re.compile(r'(0x[0-9a-f]+) .*\("orvale" "orvale"\)\s+(\d+)x(\d+)')


def start_xvfb():
    """Xvfb on a free display; the process and the display name."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=[write],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return proc, ":" + number.decode().strip()


def login_window_shown(env):
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                          text=True).stdout
    for match in WINDOW.finditer(tree):
        if int(match.group(2)) >= 100 and int(match.group(3)) >= 100:
            info = subprocess.run(["xwininfo", "-id", match.group(1)], env=env,
                                  capture_output=True, text=True).stdout
            if "Map State: IsViewable" in info:
                return True
    return False


def client_env(display, home):
    env = dict(os.environ, DISPLAY=display, ORVALE_HOME=os.path.join(home, "home"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), ORVALE_AUDIO="null",
               ORVALE_CRASH_ANSWER="no")
    env.pop("QT_QPA_PLATFORM", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def start_client(program, env):
    """Starts the client; the process and the seconds until its login window is viewable."""
    began = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    while not login_window_shown(env):
        if proc.poll() is not None:
            raise RuntimeError("the client ended before showing its login window")
        if time.monotonic() - began > 20:
            raise RuntimeError("no login window after 20 s")
        time.sleep(0.002)
    return proc, time.monotonic() - began


def stop(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def switches(pid):
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            for line in open(status):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ticks(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.join(sys.argv[1], "src", "app", "orvale")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    xvfb, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="orvale-startup-")
    try:
        times = []
        for run in range(runs):
            home = os.path.join(work, f"run{run}")
            proc, shown = start_client(program, client_env(display, home))
            times.append(shown * 1000)
            stop(proc)
        print(f"start to login window: first {times[0]:.0f} ms, median "
              f"{statistics.median(times):.0f} ms, max {max(times):.0f} ms over {runs} starts")

        proc, _ = start_client(program, client_env(display, os.path.join(work, "idle")))
        time.sleep(SETTLE)
        hz = os.sysconf("SC_CLK_TCK")
        cpu0, sw0, t0 = cpu_ticks(proc.pid), switches(proc.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, sw1, t1 = cpu_ticks(proc.pid), switches(proc.pid), time.monotonic()
        rss = rss_kib(proc.pid)
        threads = len(glob.glob(f"/proc/{proc.pid}/task/*"))
        stop(proc)
        elapsed = t1 - t0
        print(f"idle resident memory: {rss / 1024:.1f} MiB")
        print(f"idle CPU: {100.0 * (cpu1 - cpu0) / hz / elapsed:.3f} % of a core over "
              f"{elapsed:.0f} s")
        print(f"idle wake-ups: {(sw1 - sw0) / elapsed:.2f} per second ({threads} threads)")
    finally:
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
