#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Soak runs of orvale-cli through the local stand-in service (scrambling relay, kamailio).

  calls N      two clients (1001 calling 1002, which answers by itself) place N calls one after
               the other: each is answered, carries HOLD_S seconds of audio on the null device and
               is hung up by the caller. A call fails when it does not connect, ends with
               call-failed, or either side does not see its end within the deadline; the run goes
               on after a failure and lists each one with its cause. The resident memory (VmRSS)
               of both clients is sampled after every call; the mean of the first 100 calls is
               set against the mean of the last 100.
  register M   one client (1003) stays registered for M minutes while the service grants at most
               75 s, so the client refreshes every 60 s (15 s before expiry). Its VmRSS is
               sampled each minute; every refresh answer ("registration 2 200") is counted, and
               a registration that fails or lapses is reported.

Usage: bench/soak.py BUILD_DIR calls [N] [HOLD_S]
       bench/soak.py BUILD_DIR register [MINUTES]
Runs at whatever priority it is started with; use `nice -n 10` next to other work.
"""
import os
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from core_call_measure import SRC, Cli, Service, rss_kib  # noqa: E402

REFRESH_CAP_S = 75  # the client refreshes 15 s early: every 60 s
# Ended transactions stay 64*T1 = 32 s to absorb retransmissions over UDP (RFC 3261 timers D and
# J: the challenged INVITE on the caller, the BYE on the callee), about 25 KB each with libosip2.
# At several calls a second that fills the first half minute of a run; after this many seconds
# as many transactions end as start, and memory should stay flat.
WARM_UP_S = 40


def client(build, work, service, user):
    binary = os.path.join(build, "tools", "orvale-cli", "orvale-cli")
    args = ["--server", f"127.0.0.1:{service.relay}", "--scramble", "on", "--user", user,
            "--password", "pw" + user, "--audio", "null",
            "--web", f"http://127.0.0.1:{service.http}"]
    if user == "1002":
        args.append("--auto-answer")
    c = Cli(binary, args, os.path.join(work, f"cli-{user}.log"))
    c.wait("listening ")
    c.send("register")
    c.wait("registration 2 200")
    return c


def first_line(cli, prefixes, after, timeout):
    """The first line at or after `after` starting with one of `prefixes`, or None."""
    found = cli.first(prefixes, after, timeout)
    return found[1] if found else None


def soak_calls(build, work, count, hold):
    service = Service(build, work)
    a = b = None
    failures = []
    rss_a, rss_b = [], []
    call_started = []  # seconds since the first call
    try:
        a = client(build, work, service, "1001")
        b = client(build, work, service, "1002")
        started = time.monotonic()
        for n in range(1, count + 1):
            t0 = time.monotonic()
            a.send("call 1002")
            got = first_line(a, ("call-connected", "call-failed", "call-ended"), t0, 15)
            if got != "call-connected":
                failures.append((n, f"caller saw {got or 'nothing within 15 s'}"))
                a.send("hangup")
            else:
                if first_line(b, ("call-connected",), t0, 5) is None:
                    failures.append((n, "callee saw no call-connected within 5 s"))
                time.sleep(hold)
                a.send("hangup")
            # Both sides must see the end before the next call starts.
            for side, name in ((a, "caller"), (b, "callee")):
                end = first_line(side, ("call-ended", "call-failed"), t0, 15)
                if end is None:
                    failures.append((n, f"{name} saw no end within 15 s"))
                elif end.startswith("call-failed") and got == "call-connected":
                    failures.append((n, f"{name} ended with {end}"))
            call_started.append(t0 - started)
            rss_a.append(rss_kib(a.proc.pid))
            rss_b.append(rss_kib(b.proc.pid))
            # Old lines are dropped so the scans stay short over a thousand calls.
            for side in (a, b):
                with side.cond:
                    side.lines = [x for x in side.lines if x[0] >= t0]
            if n % 100 == 0:
                print(f"  {n} calls, {len(failures)} failed, "
                      f"RSS caller {rss_a[-1]} KiB callee {rss_b[-1]} KiB, "
                      f"{time.monotonic() - started:.0f} s", flush=True)
        elapsed = time.monotonic() - started
    finally:
        for c in (a, b):
            if c is not None:
                c.quit()
        service.stop()

    window = min(100, len(rss_a))
    print(f"calls: {count} placed in {elapsed:.0f} s ({hold * 1000:.0f} ms of audio each), "
          f"{len(failures)} failed")
    for n, cause in failures:
        print(f"  call {n}: {cause}")
    for name, rss in (("caller 1001", rss_a), ("callee 1002", rss_b)):
        head, tail = statistics.mean(rss[:window]), statistics.mean(rss[-window:])
        print(f"  {name} VmRSS: first {window} calls mean {head:.0f} KiB, last {window} mean "
              f"{tail:.0f} KiB ({tail - head:+.0f} KiB, {(tail - head) / head * 100:+.2f} %), "
              f"min {min(rss)} max {max(rss)}")
        # Where the growth happens: a rise that stops (allocator arenas, caches filling) or
        # one that goes on with every call (a leak).
        means = [statistics.mean(rss[i:i + window]) for i in range(0, len(rss), window)]
        print(f"    mean per {window} calls (KiB): {' '.join(f'{m:.0f}' for m in means)}")
        # The same comparison past the warm-up: calls started after WARM_UP_S seconds.
        steady = [r for r, t in zip(rss, call_started) if t >= WARM_UP_S]
        if len(steady) >= 2 * window:
            head, tail = statistics.mean(steady[:window]), statistics.mean(steady[-window:])
            print(f"    after the {WARM_UP_S} s warm-up ({len(rss) - len(steady)} calls): first "
                  f"{window} calls mean {head:.0f} KiB, last {window} mean {tail:.0f} KiB "
                  f"({tail - head:+.0f} KiB, {(tail - head) / head * 100:+.2f} %)")
    return 1 if failures else 0


def soak_register(build, work, minutes):
    service = Service(build, work, ["--max-expires", str(REFRESH_CAP_S)])
    c = None
    samples = []
    problems = []
    try:
        c = client(build, work, service, "1003")
        start = time.monotonic()
        samples.append((0, rss_kib(c.proc.pid)))
        for minute in range(1, minutes + 1):
            time.sleep(max(0.0, start + minute * 60 - time.monotonic()))
            if c.proc.poll() is not None:
                problems.append(f"client exited at minute {minute}")
                break
            samples.append((minute, rss_kib(c.proc.pid)))
            print(f"  minute {minute}: VmRSS {samples[-1][1]} KiB", flush=True)
        with c.cond:
            lines = list(c.lines)
    finally:
        if c is not None:
            c.quit()
        service.stop()

    # Every answered REGISTER: the first registration (its contact may be corrected once by a
    # second REGISTER) and then one refresh a minute.
    answered = [when for when, line in lines if line == "registration 2 200"]
    for _, line in lines:
        # 1 is the progress state of each REGISTER, 2 an answer; anything else is a failure.
        if line.startswith("registration ") and line.split()[1] not in ("1", "2"):
            problems.append(f"registration event {line!r}")
        elif line.startswith("registration 2 ") and line != "registration 2 200":
            problems.append(f"registration event {line!r}")
    gaps = [(b - answered[0], b - a) for a, b in zip(answered, answered[1:]) if b - a > 5]
    expected = minutes * 60 // (REFRESH_CAP_S - 15)
    print(f"registration: {minutes} min with at most {REFRESH_CAP_S} s granted, "
          f"{len(answered)} REGISTERs answered 200, {len(gaps)} of them refreshes "
          f"(about {expected} expected)")
    if gaps:
        times = [gap for _, gap in gaps]
        print(f"  time between refreshes: min {min(times):.1f} s, median "
              f"{statistics.median(times):.1f} s, max {max(times):.1f} s")
    # A refresh well before the minute is up means the client read a shorter expiry than its
    # own binding's.
    early = [(at, gap) for at, gap in gaps if gap < REFRESH_CAP_S - 15 - 5]
    if early:
        problems.append("early refreshes (at s, after s): " +
                        ", ".join(f"{at:.0f}/{gap:.0f}" for at, gap in early))
    for p in problems:
        print(f"  problem: {p}")
    rss = [kib for _, kib in samples]
    print(f"  VmRSS per minute (KiB): {' '.join(str(k) for k in rss)}")
    print(f"  first {rss[0]} KiB, last {rss[-1]} KiB ({rss[-1] - rss[0]:+d} KiB); "
          f"after the first refresh: min {min(rss[1:] or rss)} max {max(rss[1:] or rss)}")
    return 1 if problems or len(gaps) < expected - 1 else 0


def main():
    # A stopped run still ends its clients and the service (the finally blocks).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SRC, "build", "default")
    mode = sys.argv[2] if len(sys.argv) > 2 else "calls"
    work = tempfile.mkdtemp(prefix=f"orvale-soak-{mode}-")
    print(f"soak {mode}: logs in {work}", flush=True)
    if mode == "calls":
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
        hold = float(sys.argv[4]) if len(sys.argv) > 4 else 0.2
        return soak_calls(build, work, count, hold)
    if mode == "register":
        return soak_register(build, work, int(sys.argv[3]) if len(sys.argv) > 3 else 30)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
