#!/usr/bin/env python3
"""The real pathvigil.exe under wine.

Cases: the usage text, a bad option, the listing, a manual console run
against a loopback listener (report files written, upload failing
cleanly), a run that uploads and reads Now Playing through WinHTTP against
loopback servers, Ctrl+C ending a run with its report, and, as root, a
namespace run in which a stand-in encoder (a Windows program under wine)
streams to 198.18.N.2:8005 (the first free test subnet) and is listed, tracked and reported.

Exit status 0 when every case passed, 1 otherwise.
"""
import argparse
import fcntl
import glob
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

RUN_LIMIT = 90  # seconds any single wine run may take

USAGE_BODY = """  -cli
    \tForce console mode instead of the Windows UI
  -duration duration
    \tAuto-stop after this long (e.g. 2h); 0 = until stopped
  -host string
    \tManual harbor host (skip auto-detect)
  -interval duration
    \tSample interval (default 2s)
  -list
    \tList candidate connections and exit
  -np string
    \tNow Playing base URL (e.g. https://radio.example.org)
  -out string
    \tReport output directory (default: Desktop/pathvigil-reports)
  -port int
    \tManual harbor port
  -wait
    \tWait for an encoder connection if none found yet (default true)
"""

failures = []


def check(cond, what, detail=""):
    if cond:
        print(f"  ok   {what}")
    else:
        print(f"  FAIL {what}\n{detail}")
        failures.append(what)


class Wine:
    def __init__(self, exe):
        self.exe = exe

    def env(self, extra=None):
        e = dict(os.environ)
        e.setdefault("WINEDEBUG", "-all")
        # An unconfigured share service is a reserved name; tests never
        # reach out, so point uploads at a closed loopback port by default.
        e["PATHVIGIL_SHARE_BASE"] = f"http://127.0.0.1:{closed_port()}"
        if extra:
            e.update(extra)
        return e

    def run(self, args, extra_env=None, exe=None, timeout=RUN_LIMIT):
        p = subprocess.run(["wine", exe or self.exe] + args, env=self.env(extra_env),
                           capture_output=True, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def start(self, args, extra_env=None, exe=None):
        return subprocess.Popen(["wine", exe or self.exe] + args, env=self.env(extra_env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Harbor:
    """A loopback TCP listener that accepts and reads whatever comes, with
    one client connected to it that stands for the encoder (a Linux
    process: under wine its table row has PID 0)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()
        self.encoder = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.encoder.sendall(b"SOURCE /live HTTP/1.0\r\n\r\n")

    def loop(self):
        conns = []
        while not self.stop.is_set():
            try:
                c, _ = self.sock.accept()
                conns.append(c)
            except socket.timeout:
                pass
        for c in conns:
            c.close()

    def close(self):
        self.encoder.close()
        self.stop.set()
        self.thread.join(5)
        self.sock.close()


class Service(http.server.ThreadingHTTPServer):
    """The share service and a station's Now Playing API on loopback."""
    daemon_threads = True

    def __init__(self):
        self.seen = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.server_close()
        self.thread.join(5)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def record(self, body=b""):
        with self.server.lock:
            self.server.seen.append((self.command, self.path, dict(self.headers), body))

    def reply(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        if self.path == "/api/nowplaying":
            self.reply(200, {"station": {"name": "Test FM"}, "live": {"is_live": True, "streamer_name": "Zoë"}})
        elif self.path == "/moved/api/nowplaying":
            self.send_response(302)
            self.send_header("Location", "/api/nowplaying")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        else:
            self.reply(404, {})

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        self.record(body)
        if self.path == "/api/public/pathvigil":
            self.reply(200, {"success": True, "url": "https://share.test/diag/wine-abc"})
        else:
            self.reply(404, {})


def report_files(folder):
    html = [f for f in glob.glob(os.path.join(folder, "pathvigil-*.html"))]
    csv = [f for f in glob.glob(os.path.join(folder, "pathvigil-*.csv"))]
    verdict = [f for f in glob.glob(os.path.join(folder, "pathvigil-*-verdict.txt"))]
    return html, csv, verdict


def case_usage(w):
    print("usage text")
    rc, out, err = w.run(["-h"])
    check(rc == 0, "-h exits 0", f"rc={rc}")
    first, _, rest = err.partition("\n")
    check(re.fullmatch(r"Usage of .*pathvigil\.exe:", first) is not None, "usage names the program", first)
    check(rest == USAGE_BODY, "usage lists every option exactly", repr(rest))
    check(out == "", "nothing on standard output", out)

    rc, out, err = w.run(["-verbose"])
    check(rc == 2, "a bad option exits 2", f"rc={rc}")
    check(err.startswith("flag provided but not defined: -verbose\nUsage of "), "the parser's message first", err)
    check(err.endswith(USAGE_BODY), "then the usage", err)


def case_window_fallback(w, work):
    print("window face falls back to the console run")
    out_dir = os.path.join(work, "fallback")
    rc, out, err = w.run(["--wait=false", "--duration", "1s", "--out", out_dir])
    check(rc == 0, "exits 0", f"rc={rc}\n{out}\n{err}")
    # The window is the browser face; wine has neither Edge nor Chrome, so
    # the window cannot start and the console run follows.
    check(err.startswith("UI error: web view failed to start (is WebKitGTK installed and a display available?)\n"
                         "Falling back to console mode.\n\n"),
          "the fall-back message", err)
    check(out.startswith("Tessivane Pathvigil v1.3.1 (console)\n"), "then the console banner", out)
    check("Report written to:" in out, "the console run reports", out)


def case_list(w):
    print("listing")
    # Under wine each table read takes seconds on a busy host, and a host
    # whose connections keep changing can outrun the program's few re-reads
    # ("insufficient buffer"): a few runs at most.
    for _ in range(3):
        rc, out, err = w.run(["--cli", "--list"])
        if "GetExtendedTcpTable: insufficient buffer" not in err:
            break
        print("  (table changed while read; listing again)")
    check(rc == 0, "--cli --list exits 0", f"rc={rc}\n{out}\n{err}")
    check(out.startswith("Tessivane Pathvigil v1.3.1 (console)\n"), "banner", out)
    check("Candidate live source connections:" in out or "(no candidates)" in out
          or "No live encoder-like connection found yet." in out, "a listing", out)


def case_manual_run(w, work):
    print("manual run, upload failing")
    harbor = Harbor()
    svc = Service()
    out_dir = os.path.join(work, "rapports-Zoë")
    try:
        rc, out, err = w.run(["--cli", "--host", "127.0.0.1", "--port", str(harbor.port), "--duration", "5s",
                              "--interval", "1s", "--np", svc.base, "--out", out_dir])
    finally:
        harbor.close()
        svc.close()
    check(rc == 0, "exits 0", f"rc={rc}\n{out}\n{err}")
    check(f"Using manual target 127.0.0.1:{harbor.port}\n" in out, "manual target", out)
    check("Auto-stop after 5s (or press Ctrl+C sooner).\n" in out, "auto-stop line", out)
    # Whether the encoder's row is seen within 5 s depends on how long wine
    # takes to read the host's table; the Ctrl+C case runs long enough.
    check(f"[127.0.0.1:{harbor.port}] [" in out, "the stream is armed", out)
    html, csv, verdict = report_files(out_dir)
    check(len(html) == 1 and len(csv) == 1 and len(verdict) == 1, "three report files in a non-ASCII folder",
          f"{html} {csv} {verdict} {os.listdir(work)}")
    check("Upload failed: upload failed: " in out, "the upload fails cleanly", out)
    # The hint names the folder the report went to (here the out option's).
    check(f"You can still send the local HTML file from {out_dir}\n" in out, "local file hint", out)
    nps = [s for s in svc.seen if s[0] == "GET" and s[1] == "/api/nowplaying"]
    check(len(nps) >= 1, "Now Playing read through WinHTTP", str(svc.seen))
    if nps:
        check(nps[0][2].get("User-Agent") == "Tessivane-Pathvigil/1.0", "Now Playing user agent", str(nps[0][2]))
    if csv:
        text = open(csv[0], encoding="utf-8").read()
        check("Zoë" in text or "True" in text or "true" in text, "Now Playing answer reached the timeline", text[:400])


def case_upload(w, work):
    print("run with upload and Now Playing redirect")
    harbor = Harbor()
    svc = Service()
    out_dir = os.path.join(work, "upload")
    try:
        rc, out, err = w.run(["--cli", "--host", "127.0.0.1", "--port", str(harbor.port), "--duration", "3s",
                              "--interval", "1s", "--np", svc.base + "/moved", "--out", out_dir],
                             extra_env={"PATHVIGIL_SHARE_BASE": svc.base})
    finally:
        harbor.close()
        svc.close()
    check(rc == 0, "exits 0", f"rc={rc}\n{out}\n{err}")
    check("Uploading to 127.0.0.1\u2026\n" in out, "uploading line", out)
    check("Share link (copied): https://share.test/diag/wine-abc\n" in out, "share link from the service", out)
    posts = [s for s in svc.seen if s[0] == "POST"]
    check(len(posts) == 1 and posts[0][1] == "/api/public/pathvigil", "one upload", str([s[:2] for s in svc.seen]))
    if posts:
        hdr, body = posts[0][2], posts[0][3]
        check(hdr.get("User-Agent") == "Tessivane-Pathvigil/1.3.1", "upload user agent", str(hdr))
        check(hdr.get("Content-Type") == "application/json", "upload content type", str(hdr))
        doc = json.loads(body)
        html, _, _ = report_files(out_dir)
        check(html and doc["html"] == open(html[0], encoding="utf-8").read(), "the page as written", "")
        check(doc["meta"]["version"] == "1.3.1" and doc["csv"] != "" and doc["verdict"] != "", "meta, csv, verdict",
              json.dumps(doc["meta"]))
    redirected = [s for s in svc.seen if s[1] == "/moved/api/nowplaying"]
    followed = [s for s in svc.seen if s[1] == "/api/nowplaying"]
    check(redirected and followed, "Now Playing redirect followed", str([s[:2] for s in svc.seen]))


def case_ctrl_c(w, work):
    print("Ctrl+C")
    harbor = Harbor()
    out_dir = os.path.join(work, "ctrlc")
    p = w.start(["--cli", "--host", "127.0.0.1", "--port", str(harbor.port), "--interval", "1s", "--out", out_dir])
    try:
        # Wait (bounded) until the run catches the signal, then send it.
        buf = b""
        deadline = time.monotonic() + 60
        os.set_blocking(p.stdout.fileno(), False)
        while b"Press Ctrl+C to stop" not in buf and time.monotonic() < deadline and p.poll() is None:
            chunk = p.stdout.read()
            if chunk:
                buf += chunk
            time.sleep(0.2)
        time.sleep(2)
        p.send_signal(signal.SIGINT)
        try:
            rest, err = p.communicate(timeout=150)
        except subprocess.TimeoutExpired:
            p.kill()
            rest, err = p.communicate()
        os.set_blocking(p.stdout.fileno(), True) if not p.stdout.closed else None
        out = (buf + (rest or b"")).decode("utf-8", "replace")
    finally:
        harbor.close()
    check(p.returncode == 0, "ends normally after Ctrl+C", f"rc={p.returncode}\n{out}\n{err.decode(errors='replace')}")
    check(f"[127.0.0.1:{harbor.port}] [connected]" in out, "the encoder's connection is tracked", out)
    check("Report written to:" in out, "report written after Ctrl+C", out)
    html, csv, verdict = report_files(out_dir)
    check(len(html) == 1 and len(csv) == 1 and len(verdict) == 1, "three report files", str(os.listdir(work)))


def sh(*args, check_rc=True):
    p = subprocess.run(list(args), capture_output=True, text=True)
    if check_rc and p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {p.stderr.strip()}")
    return p


def case_namespace(w, encoder, work):
    print("namespace run with a stand-in encoder under wine")
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("  skip (needs root and ip)")
        return
    # Namespace tests share the fixed test range: one at a time, machine-wide.
    lock = open("/tmp/pv-netns.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    # The first 198.18.N.0/24 that no interface of this machine uses (a host
    # may sit in 198.18.0.0/15 itself).
    addrs = sh("ip", "-4", "-o", "addr", "show").stdout
    prefix = next((f"198.18.{n}" for n in range(16) if f" 198.18.{n}." not in addrs), None)
    if prefix is None:
        check(False, "a free 198.18.N.0/24 test subnet", addrs)
        fcntl.flock(lock, fcntl.LOCK_UN)
        lock.close()
        return
    station = f"{prefix}.2"
    ns = f"pvwin{os.getpid()}"
    host_if, ns_if = f"pvh{os.getpid() % 100000}", f"pvn{os.getpid() % 100000}"
    listener = None
    enc = None
    try:
        sh("ip", "netns", "add", ns)
        sh("ip", "link", "add", host_if, "type", "veth", "peer", "name", ns_if)
        sh("ip", "link", "set", ns_if, "netns", ns)
        sh("ip", "addr", "add", f"{prefix}.1/24", "dev", host_if)
        sh("ip", "link", "set", host_if, "up")
        sh("ip", "netns", "exec", ns, "ip", "addr", "add", f"{station}/24", "dev", ns_if)
        sh("ip", "netns", "exec", ns, "ip", "link", "set", ns_if, "up")
        sh("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")
        # The harbor: accepts sources on station:8005 and reads them, for
        # at most two minutes.
        server = ("import socket,sys,threading,time\n"
                  "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                  "s.bind((sys.argv[1],8005));s.listen(8);s.settimeout(1);print('ready',flush=True)\n"
                  "def rd(c):\n"
                  "  c.settimeout(1)\n"
                  "  while True:\n"
                  "    try:\n"
                  "      if not c.recv(65536): return\n"
                  "    except socket.timeout: pass\n"
                  "    except OSError: return\n"
                  "end=time.time()+120\n"
                  "while time.time()<end:\n"
                  "  try: c,_=s.accept(); threading.Thread(target=rd,args=(c,),daemon=True).start()\n"
                  "  except socket.timeout: pass\n")
        listener = subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-c", server, station],
                                    stdout=subprocess.PIPE, text=True)
        check(listener.stdout.readline().strip() == "ready", "harbor listening in the namespace")
        enc = w.start([station, "8005", "60"], exe=encoder)
        check(enc.stdout.readline().decode().strip() == "streaming", "stand-in encoder streaming")
        time.sleep(3)

        rc, out, err = w.run(["--cli", "--list"])
        check(rc == 0, "--cli --list exits 0", f"rc={rc}\n{out}\n{err}")
        m = re.search(r"\d+\) (\S+)\s+" + re.escape(station) + r":8005  score=(\d+)\n", out)
        check(m is not None, "the stand-in encoder is listed", out)
        if m:
            check(m.group(1) == os.path.basename(encoder), f"listed under its process name: {m.group(0).strip()}",
                  m.group(0))
            check(int(m.group(2)) > 0, "with a score", m.group(0))

        out_dir = os.path.join(work, "netns")
        rc, out, err = w.run(["--cli", "--wait=false", "--duration", "8s", "--out", out_dir])
        check(rc == 0, "tracking run exits 0", f"rc={rc}\n{out}\n{err}")
        check(f"[{station}:8005] [connected]" in out, "the stream is tracked", out)
        html, csv, verdict = report_files(out_dir)
        check(len(html) == 1 and len(csv) == 1 and len(verdict) == 1, "three report files", str(os.listdir(work)))
        if html:
            check(station in open(html[0], encoding="utf-8").read(), "the report names the stream", "")
    finally:
        for p in (enc, listener):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        sh("ip", "link", "del", host_if, check_rc=False)
        sh("ip", "netns", "del", ns, check_rc=False)
        fcntl.flock(lock, fcntl.LOCK_UN)
        lock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--encoder", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    w = Wine(a.exe)
    cases = {
        "usage": lambda: case_usage(w),
        "fallback": lambda: case_window_fallback(w, a.work),
        "list": lambda: case_list(w),
        "manual": lambda: case_manual_run(w, a.work),
        "upload": lambda: case_upload(w, a.work),
        "ctrlc": lambda: case_ctrl_c(w, a.work),
        "netns": lambda: case_namespace(w, a.encoder, a.work),
    }
    for name, fn in cases.items():
        if a.only and name not in a.only.split(","):
            continue
        try:
            fn()
        except Exception as e:  # a case that breaks is a failure, the others still run
            check(False, f"{name} ran", repr(e))
    print(f"{len(failures)} failure(s)" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
