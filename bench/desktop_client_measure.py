#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Cost of the logged-in desktop client, idle and in a call: resident memory and wake-ups.

The client's windows run in tests/app/app_client_driver (the program's windows and engine,
driven without a person) under xvfb-run with file audio devices. It logs in to
orvale-service through a scrambling relay and sits idle for SECONDS; then an orvale-cli calls it,
the driver answers with "dial_btn", and the call runs for SECONDS. Wake-ups are the context
switches of all threads (see idle_measure.py); memory is VmRSS at the end of each phase.

Usage: bench/desktop_client_measure.py BUILD_DIR [SECONDS]
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from core_call_measure import Cli, Service, free_port, rss_kib  # noqa: E402
from idle_measure import measure, thread_names  # noqa: E402


def tone_wav(path, hz, seconds, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
                          for i in range(int(seconds * rate)))
        w.writeframes(frames)


class Driver(Cli):
    """The client driver under xvfb-run; `pid` is the driver's own process."""

    def __init__(self, binary, args, log, env):
        self.proc = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", binary,
                                      "--log", log] + args, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.pid = None
        name = os.path.basename(binary)[:15]
        deadline = time.monotonic() + 10
        while self.pid is None and time.monotonic() < deadline:
            self.pid = descendant(self.proc.pid, name)
            time.sleep(0.1)


def descendant(root, name):
    """The first process below `root` whose command name is `name`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = open(f"/proc/{entry}/stat").read().rsplit(")", 1)[1].split()
                comm = open(f"/proc/{entry}/comm").read().strip()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(entry), comm))
    todo = [root]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            if comm == name:
                return pid
            todo.append(pid)
    return None


def report(name, pid, seconds):
    total, cpu, per_thread, sched = measure(pid, seconds)
    print(f"  {name}: {total:.2f} wake-ups/s, {cpu:.2f} % of a core (schedstat {sched:.3f} %), "
          f"VmRSS {rss_kib(pid) / 1024:.1f} MiB")
    names = thread_names(pid)
    for tid, rate in sorted(per_thread.items(), key=lambda item: -item[1]):
        if rate >= 0.5:
            print(f"      thread {names.get(tid, tid)}: {rate:.2f}/s")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    work = tempfile.mkdtemp(prefix="orvale-desktop-")
    service = Service(build, work, relay_count=2)
    http, relays = service.http, service.relays
    driver = caller = None
    try:
        for sub in ("home", "run", "config"):
            os.makedirs(os.path.join(work, sub), mode=0o700)
        tone_wav(os.path.join(work, "client_in.wav"), 700, seconds + 30)
        tone_wav(os.path.join(work, "caller_in.wav"), 1300, seconds + 30)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb",
                   ORVALE_HOME=os.path.join(work, "home"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), ORVALE_AUDIO="file",
                   ORVALE_AUDIO_IN=os.path.join(work, "client_in.wav"),
                   ORVALE_AUDIO_OUT=os.path.join(work, "client_out.wav"))
        driver = Driver(os.path.join(build, "tests", "app", "app_client_driver"),
                        ["--web", f"http://127.0.0.1:{http}/", "--relay", str(relays[0]),
                         "--user", "1001", "--password", "pw1001"],
                        os.path.join(work, "client.log"), env)
        try:
            driver.wait("online", timeout=30)
        except TimeoutError:
            print("the client did not log in; its output:", *[line for _, line in driver.lines],
                  sep="\n  ")
            raise
        time.sleep(5.0)  # past the balance and advertisement workers
        print(f"desktop client logged in to orvale-service, {seconds:.0f} s per phase")
        report("idle   ", driver.pid, seconds)

        caller = Cli(os.path.join(build, "tools", "orvale-cli", "orvale-cli"),
                     ["--web", f"http://127.0.0.1:{http}/", "--server", f"127.0.0.1:{relays[1]}",
                      "--user", "1002", "--password", "pw1002", "--scramble", "on",
                      "--port", str(free_port()), "--audio",
                      "file:" + os.path.join(work, "caller_in.wav") + "," +
                      os.path.join(work, "caller_out.wav")],
                     os.path.join(work, "caller.log"))
        caller.wait("listening")
        caller.send("register")
        caller.wait("registration 2 200")
        caller.send("call 1001")
        driver.wait("in-call", timeout=20)
        time.sleep(1.0)
        report("in call", driver.pid, seconds)
        caller.send("hangup")
        driver.wait("ended", timeout=20)
    finally:
        for cli in (caller, driver):
            if cli is not None:
                try:
                    cli.quit()
                except Exception:  # noqa: BLE001 - best effort at the end
                    cli.proc.kill()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
