#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Longest stall of the desktop client's UI thread during a login and during a call.

The client's windows run in tests/app/app_client_driver under xvfb-run with its event-loop
watchdog (a 5 ms timer on the UI thread; a stall is the longest gap between its ticks less the
5 ms). It logs in to orvale-service through a scrambling relay (the login period runs from the
login click to "online"); then orvale-cli calls it and the driver answers; the call period runs
from the dial to the end of the call (set-up, SECONDS of talk, hang-up). Each is measured with ICE
off and with ICE on in both clients (host candidates on loopback), ROUNDS times; the median and
the largest stall are printed.

Usage: bench/ui_stall_measure.py BUILD_DIR [SECONDS] [ROUNDS]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from core_call_measure import Cli, Service, free_port  # noqa: E402
from desktop_client_measure import Driver  # noqa: E402


def stall(driver, after):
    driver.send("stalls")
    found = driver.first("stall-max", after=after, timeout=10)
    if found is None:
        raise TimeoutError("stall-max")
    return float(found[1].split()[1])


def one_round(build, work, service, ice, seconds):
    home = tempfile.mkdtemp(dir=work)
    for sub in ("home", "run", "config"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", ORVALE_HOME=os.path.join(home, "home"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), ORVALE_AUDIO="null")
    mode = "on" if ice else "off"
    driver = Driver(os.path.join(build, "tests", "app", "app_client_driver"),
                    ["--web", f"http://127.0.0.1:{service.http}/", "--relay",
                     str(service.relays[0]), "--user", "1001", "--password", "pw1001",
                     "--watchdog", "on", "--ice", mode],
                    os.path.join(home, "client.log"), env)
    caller = None
    try:
        driver.wait("online", timeout=30)
        login = stall(driver, after=time.monotonic())
        time.sleep(4.0)  # past the balance and advertisement workers
        caller = Cli(os.path.join(build, "tools", "orvale-cli", "orvale-cli"),
                     ["--web", f"http://127.0.0.1:{service.http}/", "--server",
                      f"127.0.0.1:{service.relays[1]}", "--user", "1002", "--password", "pw1002",
                      "--scramble", "on", "--port", str(free_port()), "--audio", "null",
                      "--ice", mode],
                     os.path.join(home, "caller.log"))
        caller.wait("listening")
        caller.send("register")
        caller.wait("registration 2 200")
        stall(driver, after=time.monotonic())  # a new period for the call
        start = time.monotonic()
        caller.send("call 1001")
        driver.wait("in-call", after=start, timeout=20)
        time.sleep(seconds)
        caller.send("hangup")
        driver.wait("ended", after=start, timeout=20)
        time.sleep(0.5)
        call = stall(driver, after=time.monotonic())
        return login, call
    finally:
        for cli in (caller, driver):
            if cli is not None:
                try:
                    cli.quit()
                except Exception:  # noqa: BLE001 - best effort at the end
                    cli.proc.kill()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="orvale-stall-")
    service = Service(build, work, relay_count=2)
    try:
        print(f"longest UI-thread stall of the desktop client (ms), {rounds} rounds")
        for ice in (False, True):
            results = [one_round(build, work, service, ice, seconds) for _ in range(rounds)]
            for i, phase in enumerate(("login", "call ")):
                values = [r[i] for r in results]
                print(f"  {'ICE  ' if ice else 'plain'} {phase}: median {statistics.median(values):7.1f}"
                      f"  max {max(values):7.1f}")
    finally:
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
