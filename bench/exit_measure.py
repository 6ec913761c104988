#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Exit time of the logged-in desktop client: from the exit request to the end of the process.

The client's windows run in tests/app/app_client_driver under xvfb-run (see
desktop_client_measure.py). It logs in to orvale-service through a scrambling relay; then the exit
is asked for, by SIGTERM or by the menu's exit (the driver's "quit" line runs the same orderly
exit), at a moment chosen so that a worker of the login is busy:

  waiting    0.5 s after the login: the balance worker waits out its 2 s delay.
  requesting the web scripts are a silent service (a socket that accepts and never answers) and
             the exit comes 2.5 s after the login, while the balance request hangs.

Each case runs ROUNDS times; the median and the largest time are printed.

Usage: bench/exit_measure.py BUILD_DIR [ROUNDS]
"""
import os
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from core_call_measure import Service  # noqa: E402
from desktop_client_measure import Driver  # noqa: E402


class SilentWeb:
    """An HTTP port that takes every connection and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def one_exit(build, work, relay, web_port, how, delay):
    home = tempfile.mkdtemp(dir=work)
    for sub in ("home", "run", "config"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", ORVALE_HOME=os.path.join(home, "home"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), ORVALE_AUDIO="null")
    driver = Driver(os.path.join(build, "tests", "app", "app_client_driver"),
                    ["--web", f"http://127.0.0.1:{web_port}/", "--relay", str(relay),
                     "--user", "1001", "--password", "pw1001"],
                    os.path.join(home, "client.log"), env)
    try:
        online = driver.wait("online", timeout=30)
        time.sleep(max(0.0, online + delay - time.monotonic()))
        pid = driver.pid
        start = time.monotonic()
        if how == "sigterm":
            os.kill(pid, signal.SIGTERM)
        else:
            driver.send("quit")
        while not gone(pid):
            time.sleep(0.002)
        return (time.monotonic() - start) * 1000.0
    finally:
        try:
            driver.proc.stdin.close()
        except OSError:
            pass
        try:
            driver.proc.wait(timeout=20)
        except Exception:  # noqa: BLE001 - best effort at the end
            driver.proc.kill()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="orvale-exit-")
    service = Service(build, work)
    silent = SilentWeb()
    try:
        print(f"exit of the logged-in desktop client, {rounds} rounds per case (ms)")
        for case, web, delay in (("waiting   ", service.http, 0.5),
                                 ("requesting", silent.port, 2.5)):
            for how in ("sigterm", "menu"):
                times = [one_exit(build, work, service.relay, web, how, delay)
                         for _ in range(rounds)]
                print(f"  {case} {how:7}: median {statistics.median(times):7.1f}  "
                      f"max {max(times):7.1f}")
    finally:
        silent.close()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
