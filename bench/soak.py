#!/usr/bin/env python3
"""Soak: the real pathvigil console run watching 8 streams at a 100 ms
interval for a long time, with the connections dropping and coming back
every few minutes. Every 10 s it samples the program's resident memory,
open descriptors and threads and prints them; at the end it checks that

  - memory grew by no more than the samples the program recorded can
    explain (the slope of resident memory over recorded samples, after a
    warm-up, stays under --max-bytes-per-sample),
  - descriptors and threads stayed flat: the lowest reading of the run's
    last third is no higher than that of its first third (a probe socket in
    flight comes and goes, a leak raises the floor), and no reading is
    higher than that floor by more than one probe in flight per stream,
  - the program stopped cleanly on Ctrl+C and wrote a report with every
    stream in it.

The streams run to listeners in a network namespace of the soak's own
(pvsoak-<pid>, 198.19.77.2) from the stand-in encoders (bench/soak_peer.py)
and pathvigil in a second one (pvsoakpc-<pid>, 198.19.77.1), so the program
sees no other connection of this machine and the soak adds nothing to the
host's interfaces. Needs root and exits with 77 (skipped) otherwise. Run it
under the machine-wide lock, as every namespace test:

  flock /tmp/pv-netns.lock bench/soak.py --binary build/pathvigil --minutes 60

--self-test checks the checker itself against made-up series.
"""

import argparse
import csv
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "soak_peer.py")
SKIP = 77

SUBNET = "198.19.77"
HOST_IP = SUBNET + ".1"
STATION_IP = SUBNET + ".2"
# Harbor ports 8005, 8015, …: each scores as a DJ harbor port, so every
# connection is a candidate however the stand-in encoder is named.
FIRST_PORT = 8005
RATE = 16000  # bytes/s per stream, a 128 kbit/s MP3


def run(cmd, check=True):
    return subprocess.run(cmd, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class Namespace:
    """The station's side and the PC's side: two namespaces joined by a veth
    pair. The stand-in encoders and pathvigil run on the PC's side, so the
    program sees only the soak's own connections, whatever else runs on this
    machine, and nothing is added to the host's own interfaces."""

    def __init__(self):
        pid = os.getpid()
        self.name = f"pvsoak-{pid}"
        self.pc = f"pvsoakpc-{pid}"
        self.veth_host = f"pvk{pid}h"
        self.veth_ns = f"pvk{pid}n"
        self.made = False

    def open(self):
        self.made = True
        run(["ip", "netns", "add", self.name])
        run(["ip", "netns", "add", self.pc])
        run(["ip", "link", "add", self.veth_host, "type", "veth", "peer", "name", self.veth_ns])
        run(["ip", "link", "set", self.veth_ns, "netns", self.name])
        run(["ip", "link", "set", self.veth_host, "netns", self.pc])
        run(self.pc_cmd(["ip", "addr", "add", f"{HOST_IP}/24", "dev", self.veth_host]))
        run(self.pc_cmd(["ip", "link", "set", self.veth_host, "up"]))
        run(self.pc_cmd(["ip", "link", "set", "lo", "up"]))
        self.exec_(["ip", "addr", "add", f"{STATION_IP}/24", "dev", self.veth_ns])
        self.exec_(["ip", "link", "set", self.veth_ns, "up"])
        self.exec_(["ip", "link", "set", "lo", "up"])

    def exec_(self, cmd):
        return run(["ip", "netns", "exec", self.name] + cmd)

    def cmd(self, cmd):
        return ["ip", "netns", "exec", self.name] + cmd

    def pc_cmd(self, cmd):
        # ip netns exec enters the namespace and then executes the command
        # itself, so the process keeps the PID this soak reads /proc by.
        return ["ip", "netns", "exec", self.pc] + cmd

    def close(self):
        if self.made:
            run(["ip", "netns", "del", self.name], check=False)
            run(["ip", "netns", "del", self.pc], check=False)


def stop(p, grace=5.0):
    """Ends a process this soak started, by its PID."""
    if p is None or p.poll() is not None:
        return
    p.terminate()
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def proc_reading(pid):
    """Resident memory (bytes), open descriptors and threads of a process."""
    rss = threads = None
    with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, fds, threads


def wait_for(pred, timeout, step=0.2):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


# ---- the checks --------------------------------------------------------

def slope(xs, ys):
    """Least-squares slope of ys over xs."""
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    if sxx == 0:
        return 0.0
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx


def check(readings, warmup_s, max_bytes_per_sample, stray):
    """readings: (seconds since start, recorded samples so far, rss, fds,
    threads), one per sampling. Returns (figures, failures)."""
    after = [r for r in readings if r[0] >= warmup_s]
    if len(after) < 6:
        return {}, [f"too few readings after the {warmup_s} s warm-up ({len(after)})"]
    fails = []
    per_sample = slope([r[1] for r in after], [r[2] for r in after])
    figures = {"bytes_per_sample": per_sample,
               "rss_start": after[0][2], "rss_end": after[-1][2],
               "samples": after[-1][1] - after[0][1]}
    if per_sample > max_bytes_per_sample:
        fails.append(f"memory grows by {per_sample:.0f} bytes per recorded sample "
                     f"(at most {max_bytes_per_sample} expected)")
    third = max(2, len(after) // 3)
    for col, name in ((3, "descriptors"), (4, "threads")):
        first = min(r[col] for r in after[:third])
        last = min(r[col] for r in after[-third:])
        figures[name] = (after[0][col], after[-1][col], first, last,
                         min(r[col] for r in after), max(r[col] for r in after))
        if last > first:
            fails.append(f"{name} rose from {first} to {last} (lowest of the first and last third)")
        far = [r for r in after if r[col] - first > stray]
        if far:
            fails.append(f"{name} rose above {first} by more than {stray}: "
                         + ", ".join(f"{r[col]} at {r[0]:.0f} s" for r in far[:5]))
    return figures, fails


def self_test():
    """The checker passes a sound run and catches each kind of fault."""
    def series(n=60, rss=lambda i: 40_000_000 + 150 * 800 * i, fds=lambda i: 30, thr=lambda i: 20):
        return [(10 * i, 800 * i, rss(i), fds(i), thr(i)) for i in range(n)]
    cases = [
        ("sound run", series(), True),
        ("probe sockets in flight", series(fds=lambda i: 30 + (i % 3) * 2), True),
        ("memory leak of 1 KB per sample", series(rss=lambda i: 40_000_000 + 1174 * 800 * i), False),
        ("descriptor leak at every drop", series(fds=lambda i: 30 + i // 18 + (i % 3) * 2), False),
        ("thread leak", series(thr=lambda i: 20 + i // 10), False),
        ("one reading far off", series(thr=lambda i: 20 + 40 * (i == 30)), False),
    ]
    bad = 0
    for name, s, want_ok in cases:
        _, fails = check(s, 60, 400, 8)
        ok = not fails
        print(f"  {'ok ' if ok == want_ok else 'BAD'} {name}: {'passes' if ok else 'fails'}"
              + ("" if ok else f" ({fails[0]})"))
        bad += ok != want_ok
    return 1 if bad else 0


# ---- the run ------------------------------------------------------------

def count_rows(report_dir):
    """Sample rows in the report's timeline (header left out)."""
    files = sorted(glob.glob(os.path.join(report_dir, "*.csv")))
    if not files:
        return None, set()
    rows, streams = 0, set()
    with open(files[-1], newline="", encoding="utf-8") as f:
        r = csv.reader(f)
        header = next(r)
        for row in r:
            rows += 1
            if header[0] == "stream":
                streams.add(row[0])
    return rows, streams


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "pathvigil"))
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--streams", type=int, default=8)
    ap.add_argument("--interval", default="100ms")
    ap.add_argument("--drop-every", type=float, default=180, help="seconds between connection drops")
    ap.add_argument("--sample-every", type=float, default=10, help="seconds between readings")
    ap.add_argument("--warmup", type=float, default=60, help="seconds left out of the checks")
    # A sample takes 144 bytes in its stream's log, which grows in blocks of
    # 4096 samples; the 25-minute soak measured about 350 bytes of resident
    # memory per sample across such a block (allocator overhead included).
    ap.add_argument("--max-bytes-per-sample", type=float, default=512)
    ap.add_argument("--keep", action="store_true", help="keep the work folder (kept anyway after a failure)")
    ap.add_argument("--self-test", action="store_true")
    a = ap.parse_args()
    if a.self_test:
        return self_test()
    if os.geteuid() != 0:
        print("soak: skipped (needs root for a network namespace)")
        return SKIP
    if shutil.which("ip") is None:
        print("soak: skipped (no ip command)")
        return SKIP

    seconds = a.minutes * 60
    ports = [FIRST_PORT + 10 * i for i in range(a.streams)]
    port_list = ",".join(map(str, ports))
    work = tempfile.mkdtemp(prefix="pv-soak-")
    reports = os.path.join(work, "reports")
    ns = Namespace()
    listener = encoder = pv = None
    # Ends every process and removes the namespace however the soak ends.
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: sys.exit(130))
    try:
        ns.open()
        life = seconds + 600  # the peers end by themselves after this
        listener = subprocess.Popen(
            ns.cmd([sys.executable, PEER, "listen", STATION_IP, port_list, "--seconds", str(life)]),
            stdout=subprocess.PIPE, text=True)
        if listener.stdout.readline().strip() != "ready":
            raise RuntimeError("the listeners did not start")
        encoder = subprocess.Popen(ns.pc_cmd([sys.executable, PEER, "encode", STATION_IP, port_list,
                                              "--rate", str(RATE), "--seconds", str(life)]))
        env = dict(os.environ, HOME=work, PATHVIGIL_SHARE_BASE="http://127.0.0.1:9")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        out_path = os.path.join(work, "pathvigil.out")
        out = open(out_path, "wb")
        pv = subprocess.Popen(ns.pc_cmd([a.binary, "--cli", "-interval", a.interval, "-out", reports]),
                              stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        t0 = time.monotonic()

        def tracked():
            with open(out_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            return sum(f"{STATION_IP}:{p}" in text for p in ports)
        if not wait_for(lambda: tracked() == len(ports) or pv.poll() is not None, 60):
            raise RuntimeError(f"only {tracked()} of {len(ports)} streams tracked after 60 s; see {out_path}")
        if pv.poll() is not None:
            raise RuntimeError(f"pathvigil ended early ({pv.returncode}); see {out_path}")
        print(f"soak: {len(ports)} streams at {a.interval} for {a.minutes:g} min, "
              f"drops every {a.drop_every:g} s, pathvigil PID {pv.pid}")
        print(f"{'time':>7} {'rss KiB':>9} {'fds':>4} {'threads':>7} {'samples':>8}")

        tick = 1000.0 / parse_ms(a.interval)  # samples per second per stream
        readings, drops = [], 0
        next_drop = a.drop_every
        next_read = 0.0
        while True:
            now = time.monotonic() - t0
            if now >= seconds:
                break
            if pv.poll() is not None:
                raise RuntimeError(f"pathvigil ended during the soak ({pv.returncode}); see {out_path}")
            if now >= next_drop:
                listener.send_signal(signal.SIGUSR1)
                drops += 1
                next_drop += a.drop_every
            if now >= next_read:
                rss, fds, thr = proc_reading(pv.pid)
                samples = int(now * tick * len(ports))
                readings.append((now, samples, rss, fds, thr))
                print(f"{now:6.0f}s {rss // 1024:9d} {fds:4d} {thr:7d} {samples:8d}", flush=True)
                next_read += a.sample_every
            time.sleep(max(0.05, min(next_read, next_drop, seconds) - (time.monotonic() - t0)))

        pv.send_signal(signal.SIGINT)
        try:
            code = pv.wait(300)
        except subprocess.TimeoutExpired:
            raise RuntimeError("pathvigil did not end within 300 s of Ctrl+C")
        elapsed = time.monotonic() - t0
        rows, streams = count_rows(reports)
        fails = []
        if code != 0:
            fails.append(f"pathvigil exited with {code}; see {out_path}")
        if rows is None:
            fails.append("no report timeline written")
        else:
            ours = {f"{STATION_IP}:{p}" for p in ports}
            if not ours <= streams:
                fails.append("the report lacks the streams " + ", ".join(sorted(ours - streams)))
            if streams - ours:
                # The PC's namespace holds only the soak's own connections;
                # anything else found there is reported, not failed.
                print("soak: other streams in the report: " + ", ".join(sorted(streams - ours)))
            # The estimate of recorded samples per reading assumed one
            # sample per interval per stream; scale it to what was recorded.
            est = elapsed * tick * len(ports)
            if rows > 0 and est > 0:
                readings = [(t, s * rows / est, r, f, th) for t, s, r, f, th in readings]
        figures, more = check(readings, a.warmup, a.max_bytes_per_sample, stray=len(ports))
        fails += more
        print(f"soak: {drops} drops, {rows} samples recorded in {elapsed:.0f} s")
        if figures:
            print(f"soak: memory {figures['rss_start'] // 1024} KiB -> {figures['rss_end'] // 1024} KiB "
                  f"after warm-up, {figures['bytes_per_sample']:.1f} bytes per recorded sample")
            for name in ("descriptors", "threads"):
                s, e, first, last, lo, hi = figures[name]
                print(f"soak: {name} {s} at warm-up end -> {e} at end (lowest {first} -> {last}, "
                      f"range {lo}..{hi})")
        for f in fails:
            print("soak: FAIL " + f)
        if fails:
            a.keep = True
        return 1 if fails else 0
    except BaseException:
        a.keep = True
        raise
    finally:
        stop(pv, 30)
        stop(encoder)
        stop(listener)
        ns.close()
        if a.keep:
            print(f"soak: work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def parse_ms(text):
    """Milliseconds of a simple duration such as "100ms", "1s", "2.5s"."""
    for unit, ms in (("ms", 1), ("s", 1000), ("m", 60000)):
        if text.endswith(unit) and text[:-len(unit)].replace(".", "", 1).isdigit():
            return float(text[:-len(unit)]) * ms
    raise SystemExit(f"soak: cannot read the interval {text!r}")


if __name__ == "__main__":
    sys.exit(main())
