#!/usr/bin/env python3
"""What the real pathvigil binary costs while it watches 8 streams.

A network namespace of this benchmark's own holds the station: 8 harbor
listeners (ports 8005, 8015, ... 8075) that read and discard what they get,
and a Now Playing API. On the PC side, 8 stand-in encoder processes each
send 128 kbit/s to one harbor port. The console run of the binary then
watches all 8 streams at a 1 s interval for 60 s (--duration), once on an
otherwise quiet machine and once with 4,000 further established loopback
sockets open (2,000 connections held by one process, as a browser, a chat
client and a torrent client hold them).

Prints, per phase, the CPU time the binary used between "Tracking 8
stream(s)" and its end of monitoring, as a fraction of one core, and the
whole run's CPU including the start-up scan and the report.

Needs root (network namespace, veth pair); exits 77 otherwise. Hold
/tmp/pv-netns.lock while it runs. Usage:

  engine_cpu.py --binary build/pathvigil [--seconds 60] [--phase quiet|busy|both]
"""

import argparse
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
STREAMS = 8
PORTS = [8005 + 10 * i for i in range(STREAMS)]
NP_PORT = 8080
SUBNET = "198.19.212"          # inside 198.18.0.0/15, the test range
HOST_IP = SUBNET + ".1"
STATION_IP = SUBNET + ".2"
BUSY_CONNECTIONS = 2000        # 4,000 established sockets on loopback

HARBOR = r'''
import socket, sys, threading
def drain(c):
    try:
        while c.recv(65536):
            pass
    except OSError:
        pass
for port in [int(p) for p in sys.argv[2:]]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((sys.argv[1], port))
    s.listen(16)
    def serve(s=s):
        while True:
            c, _ = s.accept()
            threading.Thread(target=drain, args=(c,), daemon=True).start()
    threading.Thread(target=serve, daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
'''

NOWPLAYING = r'''
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
BODY = json.dumps([{"live": {"is_live": True, "streamer_name": "DJ Bench"}}]).encode()
class H(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)
    def log_message(self, *a):
        pass
srv = ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), H)
print("ready", flush=True)
srv.serve_forever()
'''

# One stand-in encoder: 16 KiB/s (128 kbit/s) in 4 KiB writes.
ENCODER = r'''
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=10)
print("ready", flush=True)
chunk = b"\0" * 4096
while True:
    s.sendall(chunk)
    time.sleep(0.25)
'''

# The busy PC: 2,000 established loopback connections held open (idle).
CROWD = r'''
import resource, socket, sys, threading
n = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 2 * n + 256)), hard))
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(4096)
held = []
def accept():
    for _ in range(n):
        held.append(ls.accept()[0])
t = threading.Thread(target=accept)
t.start()
for _ in range(n):
    held.append(socket.create_connection(ls.getsockname()))
t.join()
print("ready", flush=True)
threading.Event().wait()
'''


def sh(*cmd, check=True):
    return subprocess.run(list(cmd), check=check, capture_output=True, text=True)


class Bench:
    def __init__(self, args):
        self.args = args
        self.ns = f"pvbench{os.getpid()}"
        self.veth_host = f"vb{os.getpid()}"
        self.veth_ns = f"vbn{os.getpid()}"
        self.procs = []
        self.work = tempfile.mkdtemp(prefix="pv-engine-cpu-")

    # -- set-up and tear-down ---------------------------------------------
    def up(self):
        sh("ip", "netns", "add", self.ns)
        sh("ip", "link", "add", self.veth_host, "type", "veth", "peer", "name", self.veth_ns)
        sh("ip", "link", "set", self.veth_ns, "netns", self.ns)
        sh("ip", "addr", "add", HOST_IP + "/24", "dev", self.veth_host)
        sh("ip", "link", "set", self.veth_host, "up")
        sh("ip", "netns", "exec", self.ns, "ip", "addr", "add", STATION_IP + "/24", "dev", self.veth_ns)
        sh("ip", "netns", "exec", self.ns, "ip", "link", "set", self.veth_ns, "up")
        sh("ip", "netns", "exec", self.ns, "ip", "link", "set", "lo", "up")
        self.start("harbor", ["ip", "netns", "exec", self.ns, sys.executable, "-c", HARBOR, STATION_IP]
                   + [str(p) for p in PORTS])
        self.start("nowplaying", ["ip", "netns", "exec", self.ns, sys.executable, "-c", NOWPLAYING,
                                  STATION_IP, str(NP_PORT)])

    def down(self):
        for p in reversed(self.procs):
            self.stop(p)
        sh("ip", "link", "del", self.veth_host, check=False)
        sh("ip", "netns", "del", self.ns, check=False)
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, name, cmd):
        """Starts a helper that prints "ready" once it is set up."""
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        p.bench_name = name
        self.procs.append(p)
        line = p.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError(f"{name} did not start")
        return p

    def stop(self, p):
        if p.poll() is None:
            try:
                os.kill(p.pid, signal.SIGTERM)
                p.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.kill(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=5)
        if p in self.procs:
            self.procs.remove(p)

    # -- one measured run ---------------------------------------------------
    def run_binary(self, phase):
        out = os.path.join(self.work, phase)
        os.makedirs(out, exist_ok=True)
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        share = f"http://127.0.0.1:{dead.getsockname()[1]}"  # nothing listens: the upload fails at once
        dead.close()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "BUTTRC")}
        env.update(HOME=out, PATHVIGIL_SHARE_BASE=share, TERM="dumb")
        argv = [self.args.binary, "--cli", "--interval", "1s", "--duration", f"{self.args.seconds}s",
                "--np", f"http://{STATION_IP}:{NP_PORT}", "--out", os.path.join(out, "reports")]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        self.procs.append(proc)
        lines = []
        marks = {}

        def cpu():
            with open(f"/proc/{proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            tick = os.sysconf("SC_CLK_TCK")
            return (int(fields[11]) + int(fields[12])) / tick  # utime + stime

        def read():
            for raw in proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                lines.append(line)
                if re.match(r"^Tracking \d+ stream\(s\)", line) and "start" not in marks:
                    marks["start"] = (time.monotonic(), cpu(), line)
                if "end" not in marks and ("VERDICT" in line or line.startswith("Stopping")
                                           or "Monitoring stopped" in line):
                    try:
                        marks["end"] = (time.monotonic(), cpu(), line)
                    except OSError:
                        pass

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        # The steady state ends shortly before the duration is up: sample the
        # CPU clock then, while the process certainly still runs.
        deadline = time.monotonic() + self.args.seconds + 60
        while "start" not in marks and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if "start" not in marks:
            self.stop(proc)
            raise RuntimeError(f"{phase}: no 'Tracking' line; output:\n" + "\n".join(lines[-20:]))
        t0, c0, tracking = marks["start"]
        steady_end = t0 + self.args.seconds - 1.0
        while time.monotonic() < steady_end and proc.poll() is None:
            time.sleep(0.1)
        t1, c1 = time.monotonic(), cpu()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.procs.remove(proc)
        reader.join(timeout=5)
        total_cpu = usage.ru_utime + usage.ru_stime
        streams = int(re.match(r"^Tracking (\d+)", tracking).group(1))
        return {
            "phase": phase,
            "streams": streams,
            "steady_s": t1 - t0,
            "steady_cpu": c1 - c0,
            "total_cpu": total_cpu,
            "rc": proc.returncode,
        }

    def measure(self, phase):
        crowd = None
        if phase == "busy":
            crowd = self.start("crowd", [sys.executable, "-c", CROWD, str(BUSY_CONNECTIONS)])
        encoders = [self.start(f"encoder{port}", [sys.executable, "-c", ENCODER, STATION_IP, str(port)])
                    for port in PORTS]
        time.sleep(2)  # some bytes on every connection before the scan
        try:
            return self.run_binary(phase)
        finally:
            for e in encoders:
                self.stop(e)
            if crowd:
                self.stop(crowd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--phase", choices=["quiet", "busy", "both"], default="both")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("engine_cpu: needs root (network namespace); skipped")
        return SKIP
    if not shutil.which("ip"):
        print("engine_cpu: needs iproute2 (ip); skipped")
        return SKIP
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, max(8192, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
    bench = Bench(args)
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda s, f: (_ for _ in ()).throw(KeyboardInterrupt()))
    phases = ["quiet", "busy"] if args.phase == "both" else [args.phase]
    failed = False
    try:
        bench.up()
        for phase in phases:
            r = bench.measure(phase)
            frac = 100.0 * r["steady_cpu"] / r["steady_s"]
            print(f"{args.binary}: {phase:5s} streams={r['streams']} interval=1s "
                  f"steady={r['steady_s']:.1f}s cpu={r['steady_cpu']:.2f}s -> {frac:.2f}% of one core "
                  f"(whole run incl. scan and report: {r['total_cpu']:.2f}s cpu, exit {r['rc']})", flush=True)
            if r["streams"] != STREAMS:
                print(f"  warning: tracked {r['streams']} streams, not {STREAMS}", flush=True)
                failed = True
    finally:
        bench.down()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
