#!/usr/bin/env python3
"""The share service end to end, with real parts only.

- The real `pathvigil --cli` monitors a loopback listener for 3 s and uploads
  its report to a real `pathvigil-share` on loopback; the printed link,
  fetched, returns the written page byte for byte, and the desk lists it.
- Hostile clients over raw sockets: oversized bodies (refused before they
  are read; the server's memory does not grow by their size), chunked and
  length-less uploads, a slow-loris body, invalid UTF-8, wrong types,
  duplicate members, token enumeration, path tricks, the desk without or with
  a wrong password, forged desk actions.
- Restart safety: kill -9 during a burst of uploads; after a restart every
  answered upload is served whole and no stored report is half written.
- Headless Chromium (playwright-core from npm, /usr/bin/chromium): the
  uploaded report and the desk, screenshots kept; a hostile page's script
  neither changes its title nor reaches a listening socket. Skipped (with a
  message) when Chromium or npm is missing.

Usage: share_e2e.py --share BIN --pathvigil BIN --work DIR --browser-dir DIR
"""

import argparse
import http.client
import json
import os
import re
import secrets
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

FAILURES = []
DESK_PASSWORD = "desk-" + secrets.token_hex(8)


def check(cond, what):
    if cond:
        print(f"  ok   {what}")
    else:
        print(f"  FAIL {what}")
        FAILURES.append(what)
    return cond


class Share:
    """A pathvigil-share process on a free loopback port."""

    def __init__(self, binary, data, extra=(), desk=True):
        env = dict(os.environ)
        env.pop("PATHVIGIL_SHARE_DESK_PASSWORD", None)
        if desk:
            env["PATHVIGIL_SHARE_DESK_PASSWORD"] = DESK_PASSWORD
        self.proc = subprocess.Popen(
            [binary, "--listen", "127.0.0.1:0", "--data", data, *extra],
            stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
        self.lines = []
        self.port = None
        ready = threading.Event()

        def reader():
            for raw in self.proc.stderr:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.lines.append(line)
                m = re.search(r"listening on port (\d+)", line)
                if m:
                    self.port = int(m.group(1))
                    ready.set()
            ready.set()

        self.reader = threading.Thread(target=reader, daemon=True)
        self.reader.start()
        if not ready.wait(30) or self.port is None:
            raise RuntimeError("pathvigil-share did not start: " + "\n".join(self.lines))
        self.base = f"http://127.0.0.1:{self.port}"

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)


def request(port, method, path, body=None, headers=None, timeout=30):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        c.close()


def raw_exchange(port, data, timeout=10):
    """Sends raw bytes and reads until the server closes or timeout."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        out = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            out += chunk
            if b"\r\n\r\n" in out:
                head, _, rest = out.partition(b"\r\n\r\n")
                m = re.search(rb"Content-Length: (\d+)", head, re.I)
                if m and len(rest) >= int(m.group(1)):
                    break
        return out
    finally:
        s.close()


def status_of(raw):
    m = re.match(rb"HTTP/1\.[01] (\d{3})", raw)
    return int(m.group(1)) if m else None


def body_of(raw):
    return raw.partition(b"\r\n\r\n")[2]


def upload_body(html, likely="stable", process="e2e"):
    return json.dumps({
        "html": html, "csv": "time\n", "verdict": "Summary " + process,
        "meta": {"app": "pathvigil", "duration_s": 3, "endpoint": "127.0.0.1:1", "generated": "2026-12-15T12:00:00Z",
                 "likely": likely, "pid": 0, "process": process, "remote_ip": "", "version": "1.3.1"}}).encode()


def upload(port, html, **kw):
    st, _, body = request(port, "POST", "/api/public/pathvigil", upload_body(html, **kw),
                          {"Content-Type": "application/json"})
    return st, json.loads(body)


def desk_login(port, password):
    st, headers, _ = request(port, "POST", "/desk/login", "password=" + urllib.parse.quote(password),
                             {"Content-Type": "application/x-www-form-urlencoded"})
    m = re.match(r"pvdesk=([A-Za-z0-9_-]+);", headers.get("Set-Cookie", ""))
    return st, (m.group(1) if m else None)


# ---------------------------------------------------------------- harbor --

class LoopbackHarbor:
    """A listener standing in for the radio server, and an encoder stand-in
    streaming to it, so the console run has a live connection to watch."""

    def __init__(self):
        self.srv = socket.socket()
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(8)
        self.port = self.srv.getsockname()[1]
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self._accept, daemon=True),
                        threading.Thread(target=self._encoder, daemon=True)]
        for t in self.threads:
            t.start()

    def _accept(self):
        self.srv.settimeout(0.2)
        conns = []
        while not self.stop.is_set():
            try:
                c, _ = self.srv.accept()
                c.setblocking(False)
                conns.append(c)
            except socket.timeout:
                pass
            for c in conns:
                try:
                    c.recv(65536)
                except (BlockingIOError, OSError):
                    pass
        for c in conns:
            c.close()

    def _encoder(self):
        s = socket.create_connection(("127.0.0.1", self.port))
        for _ in range(600):  # at most 60 s
            if self.stop.is_set():
                break
            try:
                s.sendall(b"\xff" * 2000)
            except OSError:
                break
            time.sleep(0.1)
        s.close()

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(5)
        self.srv.close()


# ----------------------------------------------------------------- cases --

def case_cli_upload(args, work):
    print("== the real console run uploads to the real service")
    share = Share(args.share, os.path.join(work, "data-cli"))
    harbor = LoopbackHarbor()
    result = {}
    try:
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir, exist_ok=True)
        fake = os.path.join(bindir, "xclip")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\n/bin/cat > '{work}/clipboard.txt'\n")
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATHVIGIL_SHARE_BASE=share.base, BUTTRC=os.path.join(work, "no-buttrc"),
                   PATH=bindir + ":/usr/bin:/bin")
        env.pop("DISPLAY", None)
        reports = os.path.join(work, "reports")
        shutil.rmtree(reports, ignore_errors=True)
        run = subprocess.run([args.pathvigil, "--cli", "--host", "127.0.0.1", "--port", str(harbor.port),
                              "--duration", "3s", "--wait=false", "--out", reports],
                             env=env, capture_output=True, timeout=120)
        out = run.stdout.decode("utf-8", "replace")
        check(run.returncode == 0, f"pathvigil --cli ends with status 0 (got {run.returncode}; stderr {run.stderr!r})")
        m = re.search(r"Share link \(copied\): (\S+)\n", out)
        if not check(m is not None, "the console prints the share link"):
            print(out)
            return result
        link = m.group(1)
        check(link.startswith(share.base + "/diag/"), f"the link is the service's: {link}")
        token = link.rsplit("/", 1)[1]
        pm = re.search(r"Report written to:\n  (.*)\.html\n", out)
        stem = pm.group(1)
        with open(stem + ".html", "rb") as f:
            page = f.read()
        with open(stem + ".csv", "rb") as f:
            csv = f.read()
        with open(stem + "-verdict.txt", "rb") as f:
            verdict_file = f.read()

        st, headers, body = request(share.port, "GET", urllib.parse.urlparse(link).path)
        check(st == 200, "the printed link answers 200")
        check(body == page, f"the link returns the written page byte for byte ({len(body)} of {len(page)} bytes)")
        check(headers.get("Content-Security-Policy") ==
              "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:", "the page is sandboxed")
        check(headers.get("X-Content-Type-Options") == "nosniff", "nosniff")
        check(headers.get("Referrer-Policy") == "no-referrer", "no referrer")
        check("Set-Cookie" not in headers, "no cookie with the page")
        st, headers, body = request(share.port, "GET", f"/diag/{token}.csv")
        check(st == 200 and body == csv, "the .csv link returns the CSV file byte for byte")
        check(headers.get("Content-Disposition") == f'attachment; filename="pathvigil-{token}.csv"',
              "the CSV comes with its download name")
        st, headers, body = request(share.port, "GET", f"/diag/{token}/verdict.txt")
        check(st == 200 and body == verdict_file.rstrip(b"\n"), "verdict.txt returns the uploaded verdict text")
        check(headers.get("Content-Disposition") == f'attachment; filename="pathvigil-{token}-verdict.txt"',
              "the verdict comes with its download name")

        title = re.search(rb"<title>(.*?)</title>", page)
        result["title"] = title.group(1).decode() if title else "?"
        code = re.search(rb'class="card verdict ([a-z_]+)"', page)
        likely = code.group(1).decode() if code else "?"
        st, sid = desk_login(share.port, DESK_PASSWORD)
        check(st == 303 and sid, "the desk signs in with the configured password")
        st, _, desk = request(share.port, "GET", "/desk", headers={"Cookie": "pvdesk=" + sid})
        desk = desk.decode()
        row = re.search(r'<tr>.*?href="/diag/' + re.escape(token) + r'".*?</tr>', desk)
        check(row is not None, "the desk lists the uploaded report")
        check(row is not None and f'<span class="badge {likely}"' in row.group(0),
              f"the desk shows the report's verdict code {likely} with its colour class")
        check(row is not None and "streams" in row.group(0) and "multi-stream" in row.group(0),
              "the desk row shows the process and endpoint the program sent")
        result.update({"link": link, "token": token, "likely": likely})
        return result
    finally:
        harbor.close()
        result["share"] = share
        check(any('"POST /api/public/pathvigil" 201' in l for l in share.lines),
              "the service logged the upload in one line")


def case_hostile(args, work):
    print("== hostile input")
    share = Share(args.share, os.path.join(work, "data-hostile"),
                  ["--max-upload-bytes", str(1 << 20), "--read-timeout", "2", "--upload-deadline", "4",
                   "--uploads-per-minute", "0"])
    try:
        p = share.port
        st, good = upload(p, "<p>kept</p>")
        check(st == 201, "a plain upload is stored")
        token = good["token"]

        # Oversized: refused on the headers; the body (64 MiB pushed at once)
        # never lands in memory.
        before = share.rss_kb()
        big = 64 << 20
        s = socket.create_connection(("127.0.0.1", p), timeout=10)
        s.sendall(b"POST /api/public/pathvigil HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  b"Content-Length: " + str(big).encode() + b"\r\n\r\n")
        sent = 0
        chunk = b"x" * (1 << 20)
        answer = b""
        try:
            while sent < big:
                s.sendall(chunk)
                sent += len(chunk)
        except OSError:
            pass
        try:
            s.settimeout(5)
            while True:
                d = s.recv(65536)
                if not d:
                    break
                answer += d
        except OSError:
            pass
        s.close()
        after = share.rss_kb()
        check(status_of(answer) == 413, f"a {big}-byte upload is refused with 413 (got {answer[:40]!r})")
        if status_of(answer) == 413:
            j = json.loads(body_of(answer))
            check(j["success"] is False and "too large" in j["message"], "the 413 answer is JSON with a message")
        check(after - before < (big >> 10) // 4,
              f"the server's memory grew by {after - before} KiB, far less than the body's {big >> 10} KiB")

        # No length, or chunked: refused without reading.
        raw = raw_exchange(p, b"POST /api/public/pathvigil HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                              b"5\r\nhello\r\n0\r\n\r\n")
        check(status_of(raw) == 411 and json.loads(body_of(raw))["success"] is False, "a chunked upload gets 411 JSON")
        raw = raw_exchange(p, b"POST /api/public/pathvigil HTTP/1.1\r\nHost: x\r\n\r\n")
        check(status_of(raw) == 411, "an upload without Content-Length gets 411")

        # Slow loris: a body one byte a second ends at the upload deadline
        # (4 s) plus at most one read timeout (2 s).
        s = socket.create_connection(("127.0.0.1", p), timeout=2)
        s.sendall(b"POST /api/public/pathvigil HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{")
        t0 = time.monotonic()
        closed_after = None
        got = b""
        for _ in range(30):
            try:
                s.sendall(b" ")
            except OSError:
                closed_after = time.monotonic() - t0
                break
            try:
                s.settimeout(1.0)
                d = s.recv(65536)
                if d == b"":
                    closed_after = time.monotonic() - t0
                    break
                got += d
            except socket.timeout:
                pass
            except OSError:
                closed_after = time.monotonic() - t0
                break
        s.close()
        check(closed_after is not None, f"a slow-loris body is cut off (after {closed_after} s; bound 4 s + 2 s)")
        if got:
            check(status_of(got) == 408, f"the slow upload is answered 408 (got {got[:30]!r})")
        # A client that sends headers and then nothing is dropped after one
        # read timeout.
        s = socket.create_connection(("127.0.0.1", p), timeout=10)
        s.sendall(b"POST /api/public/pathvigil HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n")
        t0 = time.monotonic()
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
        waited = time.monotonic() - t0
        s.close()
        check(waited < 9, f"a silent body is dropped after the read timeout ({waited:.1f} s)")

        # Invalid UTF-8, wrong types, duplicate members, not JSON.
        good_body = upload_body("<p>x</p>")
        bad = {
            "invalid UTF-8": good_body.replace(b"<p>x</p>", b"<p>\xc3\x28</p>"),
            "an overlong encoding": good_body.replace(b"<p>x</p>", b"\xc0\xaf"),
            "pid as a string": good_body.replace(b'"pid": 0', b'"pid": "0"'),
            "duration with a fraction": good_body.replace(b'"duration_s": 3', b'"duration_s": 3.5'),
            "html as a number": b'{"html": 1, "csv": "", "verdict": "", "meta": {}}',
            "a duplicate member": good_body.replace(b'{"html": ', b'{"html": "<p>a</p>", "html": ', 1),
            "a duplicate meta member": good_body.replace(b'"likely": "stable"', b'"likely": "stable", "likely": "x"'),
            "not JSON": b"<html>",
            "a JSON array": b"[1,2]",
            "a missing member": b'{"html": "", "csv": "", "verdict": ""}',
        }
        for what, body in bad.items():
            st, headers, resp = request(p, "POST", "/api/public/pathvigil", body, {"Content-Type": "application/json"})
            ok = st == 400 and headers.get("Content-Type") == "application/json"
            try:
                ok = ok and json.loads(resp)["success"] is False and json.loads(resp)["message"] != ""
            except ValueError:
                ok = False
            check(ok, f"{what}: 400 with a JSON message ({st} {resp[:80]!r})")

        # Token enumeration: every guess is the same plain 404.
        answers = set()
        for _ in range(300):
            st, _, body = request(p, "GET", "/diag/" + secrets.token_urlsafe(24))
            answers.add((st, body))
        check(answers == {(404, b"404 Not Found\n")}, f"300 guessed tokens all get the same 404 ({len(answers)} kinds)")

        # Path tricks, sent raw so nothing normalises them on the way.
        tricks = [f"/diag/../diag/{token}", f"/diag/%2e%2e/diag/{token}", f"/diag/{token}/../{token}",
                  f"/diag/%2e%2e%2f{token}", "/diag/..%2f..%2f..%2fetc%2fpasswd", "/diag/%2e%2e/%2e%2e/etc/passwd",
                  f"/diag/{token}%2f..%2f", f"/diag/{token}/", f"/diag/./{token}", f"/diag/{token}%00",
                  "/diag/../../../../etc/passwd", f"/diag//{token}"]
        for t in tricks:
            raw = raw_exchange(p, f"GET {t} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            check(status_of(raw) == 404 and b"kept" not in raw and b"root:" not in raw, f"{t} is a 404")
        st, _, body = request(p, "GET", f"/diag/{token}")
        check(st == 200 and body == b"<p>kept</p>", "the real token still serves its page")

        # The desk: no password, a wrong one, forged actions.
        st, _, body = request(p, "GET", "/desk")
        check(st == 200 and b'name="password"' in body and b"<table>" not in body,
              "the desk without a session shows only the sign-in form")
        st, sid = desk_login(p, "not-the-password")
        check(st == 401 and sid is None, "a wrong desk password is refused with 401 and no cookie")
        st, sid = desk_login(p, DESK_PASSWORD)
        check(st == 303 and sid, "the right password opens a session")
        _, _, page = request(p, "GET", "/desk", headers={"Cookie": "pvdesk=" + sid})
        csrf = re.search(rb'name="csrf" value="([A-Za-z0-9_-]+)"', page).group(1).decode()
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        forged = [
            ("another site's form with the victim's cookie", {**form, "Cookie": "pvdesk=" + sid,
                                                              "Origin": "https://evil.example"},
             f"token={token}&csrf={csrf}", 403),
            ("a sandboxed page's form (opaque origin)", {**form, "Cookie": "pvdesk=" + sid, "Origin": "null"},
             f"token={token}&csrf={csrf}", 403),
            ("a form without the anti-forgery token", {**form, "Cookie": "pvdesk=" + sid}, f"token={token}", 403),
            ("a guessed anti-forgery token", {**form, "Cookie": "pvdesk=" + sid},
             f"token={token}&csrf={secrets.token_urlsafe(32)}", 403),
            ("no session at all", form, f"token={token}&csrf={csrf}", 401),
        ]
        for what, headers, body, want in forged:
            st, _, _ = request(p, "POST", "/desk/delete", body, headers)
            check(st == want, f"desk delete from {what}: {want} (got {st})")
            st, _, _ = request(p, "POST", "/desk/logout", body, headers)
            check(st == want, f"desk sign-out from {what}: {want} (got {st})")
        st, _, _ = request(p, "GET", f"/diag/{token}")
        check(st == 200, "no forged action removed the report")
        st, _, body = request(p, "GET", "/desk", headers={"Cookie": "pvdesk=" + sid})
        check(b"Sign out" in body, "no forged action ended the session")
    finally:
        share.stop()


def case_restart(args, work):
    print("== kill -9 during a burst of uploads, then restart")
    data = os.path.join(work, "data-restart")
    shutil.rmtree(data, ignore_errors=True)
    share = Share(args.share, data, ["--uploads-per-minute", "0"])
    answered = {}
    sent = set()
    lock = threading.Lock()
    stop = threading.Event()

    def client(k):
        for i in range(2000):
            if stop.is_set():
                return
            html = f"<p>upload {k}-{i}</p>" + "x" * (20000 + i)
            with lock:
                sent.add(html)
            try:
                st, j = upload(share.port, html)
            except (OSError, http.client.HTTPException, ValueError):
                return
            if st == 201:
                with lock:
                    answered[j["token"]] = html

    threads = [threading.Thread(target=client, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    time.sleep(1.5)
    share.proc.kill()  # SIGKILL, mid-burst
    share.proc.wait()
    stop.set()
    for t in threads:
        t.join(30)
    share.reader.join(5)
    check(len(answered) > 0, f"{len(answered)} uploads were answered before the kill")

    share = Share(args.share, data, ["--uploads-per-minute", "0"])
    try:
        missing = 0
        for token, html in answered.items():
            st, _, body = request(share.port, "GET", "/diag/" + token)
            if st != 200 or body != html.encode():
                missing += 1
        check(missing == 0, f"after the restart every answered upload is served whole ({missing} not)")
        db = sqlite3.connect(f"file:{data}/reports.sqlite3?mode=ro", uri=True)
        check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the store passes its integrity check")
        half = 0
        rows = 0
        for (html,) in db.execute("SELECT html FROM reports"):
            rows += 1
            text = html.decode() if isinstance(html, bytes) else html
            if text not in sent:
                half += 1
        db.close()
        check(half == 0, f"no stored report is half written ({rows} stored, {half} not as sent)")
    finally:
        share.stop()


def case_tls(args, work):
    print("== TLS terminated by the service itself")
    if shutil.which("openssl") is None:
        print("  skipped: openssl is missing")
        return
    import ssl
    d = os.path.join(work, "tls")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    key, cert = os.path.join(d, "key.pem"), os.path.join(d, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    share = Share(args.share, os.path.join(d, "data"), ["--tls-cert", cert, "--tls-key", key], desk=False)
    try:
        ctx = ssl.create_default_context(cafile=cert)
        c = http.client.HTTPSConnection("127.0.0.1", share.port, context=ctx, timeout=30)
        c.request("POST", "/api/public/pathvigil", upload_body("<p>over tls</p>"), {"Content-Type": "application/json"})
        r = c.getresponse()
        j = json.loads(r.read())
        c.close()
        check(r.status == 201 and j["url"].startswith(f"https://127.0.0.1:{share.port}/diag/"),
              f"an upload over TLS gets an https link ({r.status} {j.get('url')})")
        c = http.client.HTTPSConnection("127.0.0.1", share.port, context=ctx, timeout=30)
        c.request("GET", urllib.parse.urlparse(j["url"]).path)
        r = c.getresponse()
        check(r.status == 200 and r.read() == b"<p>over tls</p>", "the link serves the page over TLS")
        c.close()
        try:
            st, _, _ = request(share.port, "GET", "/", timeout=5)
            plain = st
        except (OSError, http.client.HTTPException):
            plain = None
        check(plain is None, f"plain HTTP on the TLS port gets no answer ({plain})")
    finally:
        share.stop()


class Trap:
    """A loopback listener that records the first bytes of every connection."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.hits = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stop.is_set():
            try:
                c, _ = self.sock.accept()
            except socket.timeout:
                continue
            c.settimeout(1.0)
            try:
                self.hits.append(c.recv(200))
            except OSError:
                self.hits.append(b"")
            c.close()

    def close(self):
        self.stop.set()
        self.thread.join(5)
        self.sock.close()


def case_browser(args, work, cli):
    print("== headless Chromium")
    if not os.path.exists("/usr/bin/chromium") or shutil.which("npm") is None or shutil.which("node") is None:
        print("  skipped: /usr/bin/chromium, node or npm is missing")
        return
    bdir = os.path.join(work, "browser")
    os.makedirs(bdir, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(args.browser_dir, "..", "browser", name), bdir)
    shutil.copy(os.path.join(args.browser_dir, "share_browser.mjs"), bdir)
    lock = os.path.join(bdir, "package-lock.json")
    installed = os.path.join(bdir, "node_modules", ".package-lock.json")
    if not (os.path.exists(installed) and open(lock).read() == open(installed).read()):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=bdir, check=True,
                       env=dict(os.environ, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1"), timeout=300)

    # Listeners that record every connection a hostile page might make: one
    # named only by the page's scripts, one only by its markup.
    script_trap = Trap()
    markup_trap = Trap()
    share = cli["share"]
    try:
        by_script = f"http://127.0.0.1:{script_trap.port}"
        by_markup = f"http://127.0.0.1:{markup_trap.port}"
        hostile = ("<!DOCTYPE html><html><head><title>original title</title>"
                   f"<link rel=\"stylesheet\" href=\"{by_markup}/css\">"
                   f"<meta http-equiv=\"refresh\" content=\"1;url={by_markup}/refresh\"></head><body>"
                   "<p id=\"p\">report</p>"
                   "<script>document.title='script ran';"
                   f"fetch('{by_script}/fetch').catch(()=>{{}});new Image().src='{by_script}/img';"
                   f"navigator.sendBeacon('{by_script}/beacon','x');"
                   "document.cookie='stolen=1';</script>"
                   f"<img src=\"{by_markup}/img-tag\"><iframe src=\"{by_markup}/frame\"></iframe>"
                   f"<form action=\"{by_script}/form\" method=\"post\" id=\"f\"><input name=\"a\"></form>"
                   "<script>document.getElementById('f').submit()</script>"
                   "<img src=x onerror=\"document.title='handler ran';"
                   f"fetch('{by_script}/onerror')\"></body></html>")
        st, j = upload(share.port, hostile, likely="server_side", process="hostile.exe")
        check(st == 201, "the hostile page is stored")
        env = dict(os.environ, PV_HOSTILE_URL=j["url"], PV_REPORT_URL=cli["link"], PV_DESK_URL=share.base + "/desk",
                   PV_DESK_PASSWORD=DESK_PASSWORD, PV_OUT=work, PV_REPORT_TOKEN=cli["token"],
                   PV_REPORT_LIKELY=cli["likely"])
        run = subprocess.run(["node", "share_browser.mjs"], cwd=bdir, env=env, capture_output=True, timeout=180)
        sys.stdout.write(run.stderr.decode("utf-8", "replace"))
        try:
            res = json.loads(run.stdout.decode().strip().splitlines()[-1])
        except (ValueError, IndexError):
            check(False, f"the browser script reports its findings (stdout {run.stdout[:300]!r})")
            return
        check("error" not in res, f"the browser script ran through ({res.get('error')})")
        time.sleep(1.5)  # let a late refresh or beacon arrive if it were going to
        check(res.get("reportTitle") == cli["title"], f"Chromium shows the report ({res.get('reportTitle')!r})")
        check(os.path.exists(res.get("reportShot", "")) and os.path.getsize(res["reportShot"]) > 1000,
              f"screenshot kept: {res.get('reportShot')}")
        check(res.get("hostileTitle") == "original title",
              f"the hostile page's script did not run (title {res.get('hostileTitle')!r})")
        check("hostileCookie" in res and res["hostileCookie"] is None, "the hostile page set no cookie")
        check(res.get("hostileUrlAfter") == j["url"], "the hostile page did not navigate away")
        check(script_trap.hits == [], f"the scripts' listening socket got no connection ({script_trap.hits!r})")
        # Chromium may open a connection ahead of time for an address in the
        # markup (preconnect), but no request may go out on it.
        check(all(h == b"" for h in markup_trap.hits),
              f"no request reached the markup's listening socket ({len(markup_trap.hits)} bare connection(s))")
        check(res.get("deskHasRow") is True,
              f"the desk in Chromium lists the report with its verdict badge ({res.get('deskBadge')!r})")
        check(os.path.exists(res.get("deskShot", "")) and os.path.getsize(res["deskShot"]) > 1000,
              f"screenshot kept: {res.get('deskShot')}")
    finally:
        script_trap.close()
        markup_trap.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--share", required=True)
    ap.add_argument("--pathvigil", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--browser-dir", required=True)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    for d in ("data-cli", "data-hostile", "data-browser"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)

    only = set(filter(None, args.only.split(",")))
    cli = {}
    if not only or "cli" in only:
        cli = case_cli_upload(args, work)
    if not only or "hostile" in only:
        case_hostile(args, work)
    if not only or "restart" in only:
        case_restart(args, work)
    if not only or "tls" in only:
        case_tls(args, work)
    if (not only or "browser" in only) and "share" in cli:
        try:
            case_browser(args, work, cli)
        finally:
            cli["share"].stop()
    elif "share" in cli:
        cli["share"].stop()

    if FAILURES:
        print(f"\n{len(FAILURES)} check(s) failed:")
        for f in FAILURES:
            print("  - " + f)
        return 1
    print("\nall checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
