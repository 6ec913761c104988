#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole-call measurements of orvale-cli on loopback, with kamailio as registrar and proxy.

- call set-up time ("call" command -> "call-connected") for orvale-cli -> orvale-cli, and for
  baresip -> baresip ("dial" over ctrl_tcp -> CALL_ESTABLISHED) in the same run, the calls of
  the two pairs alternating;
- resident memory of an idle registered orvale-cli and of one in a call;
- CPU time of both orvale-cli processes during a call of CALL_SECONDS;
- CPU per codec (opus, PCMU), side by side with baresip in the same run: orvale-cli calling a
  baresip held to that codec, then a baresip held to it calling the same baresip; each figure is
  the caller's share of one core, the far end's in brackets.

Usage: bench/core_call_measure.py BUILD_DIR [CALLS] [CALL_SECONDS]
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def free_tcp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Cli:
    """An orvale-cli process; output lines are collected by a thread."""

    def __init__(self, binary, args, log):
        self.proc = subprocess.Popen([binary, "--log", log] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cond.notify_all()

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def first(self, prefix, after=0.0, timeout=15.0):
        """(time, line) of the first line at or after `after` starting with `prefix` (a string
        or a tuple of them), waiting up to `timeout` seconds for it; None when none came."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for when, line in self.lines:
                    if when >= after and line.startswith(prefix):
                        return when, line
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def wait(self, prefix, after=0.0, timeout=15.0):
        found = self.first(prefix, after, timeout)
        if found is None:
            raise TimeoutError(prefix)
        return found[0]

    def quit(self):
        try:
            self.send("quit")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.proc.wait(timeout=20)


class Service:
    """orvale-service on free ports with `relay_count` scrambling relays; its errors go to
    WORK/service.log. `http` is the web scripts' port, `relays` the relays' ports and `relay`
    the first of them."""

    def __init__(self, build, work, extra=(), relay_count=1):
        binary = os.path.join(build, "tools", "orvale-service", "orvale-service")
        self.log = open(os.path.join(work, "service.log"), "w")
        relays = ["--relay-port", "0"] * relay_count
        self.proc = subprocess.Popen([binary, "--http-port", "0", *relays, *extra],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready "):
            self.stop()
            raise RuntimeError(f"orvale-service did not start: {line!r} (see {work}/service.log)")
        fields = dict(part.split("=") for part in line.split()[1:])
        self.http = int(fields["http"])
        self.relays = [int(p) for p in fields["relay"].split(",")]
        self.relay = self.relays[0]

    def stop(self):
        """Ends the service (killed when it does not stop in 20 s)."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


class Baresip:
    """baresip with ctrl_tcp, registered at the server."""

    def __init__(self, workdir, name, user, server, answer, codecs=None):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir)
        self.ctrl = free_tcp_port()
        sip = free_port()
        rtp = 30000 + (sip % 20000)
        with open(os.path.join(self.dir, "config"), "w") as f:
            f.write(f"poll_method epoll\nsip_listen 127.0.0.1:{sip}\nnet_interface 127.0.0.1\n"
                    "audio_player aubridge,nil\naudio_source ausine,1000\n"
                    "audio_alert aubridge,nil\nausrc_srate 48000\nausrc_channels 2\n"
                    "auplay_srate 48000\nauplay_channels 2\n"
                    f"rtp_ports {rtp}-{rtp + 40}\n"
                    "module_path /usr/lib/baresip/modules\n"
                    "module g711.so\nmodule opus.so\nmodule ausine.so\nmodule aubridge.so\n"
                    "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
                    f"ctrl_tcp_listen 127.0.0.1:{self.ctrl}\n")
        mode = ";answermode=auto" if answer else ""
        if codecs:
            mode += ";audio_codecs=" + codecs
        with open(os.path.join(self.dir, "accounts"), "w") as f:
            f.write(f"<sip:{user}@{server}>;auth_pass=pw{user};regint=600{mode}\n")
        self.log = open(os.path.join(self.dir, "baresip.log"), "w")
        self.proc = subprocess.Popen(["baresip", "-f", self.dir], stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if "200 OK" in open(os.path.join(self.dir, "baresip.log")).read():
                break
            time.sleep(0.05)
        self.sock = None

    def connect(self):
        for _ in range(50):
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.ctrl))
                return
            except OSError:
                time.sleep(0.1)

    def command(self, command, params):
        body = json.dumps({"command": command, "params": params, "token": "m"}).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body + b",")

    def wait_event(self, kind, timeout=15.0):
        self.sock.settimeout(timeout)
        buffer = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            buffer += self.sock.recv(65536)
            while b":" in buffer:
                length, rest = buffer.split(b":", 1)
                n = int(length)
                if len(rest) < n + 1:
                    break
                message = json.loads(rest[:n])
                buffer = rest[n + 1:]
                if message.get("event") and message.get("type") == kind:
                    return time.monotonic()
        raise TimeoutError(kind)

    def hangup(self):
        self.command("hangup", "")
        self.wait_event("CALL_CLOSED")

    def stop(self):
        if self.sock is not None:
            self.sock.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


def cpu_share(pids, seconds):
    """Share of one core of each process over `seconds`, in per cent."""
    before = [cpu_seconds(pid) for pid in pids]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [(cpu_seconds(pid) - b) / elapsed * 100 for pid, b in zip(pids, before)]


def cpu_per_codec(work, server, cli, codec, seconds):
    """(orvale-cli, its far end), (baresip, its far end) CPU in calls held to `codec`."""
    tag = codec.split("/")[0].lower()
    far = Baresip(work, "far_" + tag, "1004", server, True, codec)
    far.connect()
    caller = Baresip(work, "caller_" + tag, "1003", server, False, codec)
    caller.connect()
    try:
        start = time.monotonic()
        cli.send("call 1004")
        cli.wait("call-connected", after=start)
        far.wait_event("CALL_ESTABLISHED")
        time.sleep(2.0)
        ours = cpu_share([cli.proc.pid, far.proc.pid], seconds)
        cli.send("hangup")
        cli.wait("call-ended", after=start)
        far.wait_event("CALL_CLOSED")
        time.sleep(0.5)

        caller.command("dial", f"sip:1004@{server}")
        caller.wait_event("CALL_ESTABLISHED")
        time.sleep(2.0)
        theirs = cpu_share([caller.proc.pid, far.proc.pid], seconds)
        caller.hangup()
        return ours, theirs
    finally:
        caller.stop()
        far.stop()


def start_kamailio(work):
    """kamailio as registrar for the numbered test users; the process and "127.0.0.1:PORT"."""
    port = free_port()
    cfg = open(os.path.join(SRC, "tests", "tools", "peers", "kamailio.cfg.in")).read()
    with open(os.path.join(work, "kamailio.cfg"), "w") as f:
        f.write(cfg.replace("@PORT@", str(port)))
    proc = subprocess.Popen(["kamailio", "-DD", "-E", "-f", os.path.join(work, "kamailio.cfg"),
                             "-m", "32", "-M", "4", "-Y", work, "-P", os.path.join(work, "k.pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return proc, f"127.0.0.1:{port}"


def stop_kamailio(proc, work):
    """Ends kamailio (killed when it does not stop in 5 s) and removes the work folder."""
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
    shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SRC, "build", "default")
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    call_seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    binary = os.path.join(build, "tools", "orvale-cli", "orvale-cli")
    work = tempfile.mkdtemp(prefix="orvale-measure-")
    kamailio, server = start_kamailio(work)
    try:
        def client(user, extra):
            return Cli(binary, ["--server", server, "--user", user, "--password", "pw" + user,
                                "--scramble", "off", "--port", str(free_port())] + extra,
                       os.path.join(work, user + ".log"))

        a = client("1001", [])
        b = client("1002", ["--auto-answer"])
        for cli in (a, b):
            cli.send("register")
            cli.wait("registration 2 200")
        time.sleep(1.0)
        idle_rss = rss_kib(a.proc.pid)

        callee = Baresip(work, "bs_callee", "1004", server, True)
        caller = Baresip(work, "bs_caller", "1003", server, False)
        caller.connect()

        # Calls of both pairs alternate, so both see the same load on the machine.
        ours = []
        theirs = []
        for _ in range(calls):
            start = time.monotonic()
            a.send("call 1002")
            ours.append(a.wait("call-connected", after=start) - start)
            time.sleep(0.5)
            a.send("hangup")
            a.wait("call-ended", after=start)
            b.wait("call-ended", after=start)
            time.sleep(0.3)

            start = time.monotonic()
            caller.command("dial", f"sip:1004@{server}")
            theirs.append(caller.wait_event("CALL_ESTABLISHED") - start)
            time.sleep(0.5)
            caller.command("hangup", "")
            caller.wait_event("CALL_CLOSED")
            time.sleep(0.3)
        caller.stop()
        callee.stop()

        start = time.monotonic()
        a.send("call 1002")
        a.wait("call-connected", after=start)
        time.sleep(2.0)
        call_rss_a = rss_kib(a.proc.pid)
        call_rss_b = rss_kib(b.proc.pid)
        cpu_a0, cpu_b0 = cpu_seconds(a.proc.pid), cpu_seconds(b.proc.pid)
        t0 = time.monotonic()
        time.sleep(call_seconds)
        elapsed = time.monotonic() - t0
        cpu_a = (cpu_seconds(a.proc.pid) - cpu_a0) / elapsed * 100
        cpu_b = (cpu_seconds(b.proc.pid) - cpu_b0) / elapsed * 100
        a.send("hangup")
        a.wait("call-ended", after=start)
        b.wait("call-ended", after=start)
        b.quit()
        per_codec = [(codec, cpu_per_codec(work, server, a, codec, call_seconds))
                     for codec in ("opus/48000/2", "PCMU")]
        a.quit()

        def ms(values):
            return (f"median {statistics.median(values) * 1000:.1f} ms, "
                    f"min {min(values) * 1000:.1f}, max {max(values) * 1000:.1f} (n={len(values)})")

        print(f"call set-up orvale-cli -> orvale-cli via kamailio: {ms(ours)}")
        print(f"call set-up baresip -> baresip via kamailio:       {ms(theirs)}")
        print(f"resident memory, idle registered orvale-cli: {idle_rss} KiB")
        print(f"resident memory in a call: caller {call_rss_a} KiB, callee {call_rss_b} KiB")
        print(f"CPU during a {call_seconds} s call (Opus, null audio): caller {cpu_a:.1f} %, "
              f"callee {cpu_b:.1f} % of one core")
        for codec, (ours, theirs) in per_codec:
            print(f"CPU, {codec} call of {call_seconds} s against baresip: "
                  f"orvale-cli {ours[0]:.2f} % (far end {ours[1]:.2f} %), "
                  f"baresip {theirs[0]:.2f} % (far end {theirs[1]:.2f} %), "
                  f"ratio {ours[0] / theirs[0]:.2f}")
    finally:
        stop_kamailio(kamailio, work)


if __name__ == "__main__":
    main()
