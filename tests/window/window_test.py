#!/usr/bin/env python3
"""The real window under Xvfb, and the fall-back without a display.

1. Start Xvfb on a free display and pathvigil on it, watching a TCP listener
   of this test on loopback; find the window by its title, check its size,
   take a screenshot and check that the page was drawn; click Start; check
   that the badge turns green; check in the picture that the live chart
   draws its RTT line, then stop listening and check that it ticks the
   failed probes (kept as window-live-chart.png); close the window while
   monitoring and check
   that the report files appear in --out and the program ends with 0.
2. A Stop whose upload waits on a share service that never answers: while it
   waits, the window still answers the page's status polls (the settled
   calls, which the program lists in PATHVIGIL_TRACE_CALLS) and still
   repaints (the Stop button's hover colour follows the mouse).
3. Without DISPLAY and WAYLAND_DISPLAY the window cannot start: the program
   says so on standard error and runs the console face instead.
4. With PATHVIGIL_FACE=browser and Debian's Chromium (when installed), the
   browser face opens an app window of the same title and size showing the
   page; closing it ends the program with 0 and removes the profile folder.

Usage: window_test.py --binary PATH --close-tool PATH --work DIR
Exit status 77 (skipped) when Xvfb, xdotool or ImageMagick is missing.
"""

import argparse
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

TITLE = "Tessivane Pathvigil v1.3.1"
NO_WINDOW = ("UI error: web view failed to start (is WebKitGTK installed and a display available?)\n"
             "Falling back to console mode.\n\n")
# The Start button within the window's client area, from the page layout:
# 20 px body padding, the heading and subtitle, then the button row.
START_XY = (60, 90)
BADGE_UP = "#3DDC97"   # badge text colour in the up style
DANGER = "#B84A4A"     # Stop button, drawn at full colour once enabled
DANGER_HOVER = "#D45A5A"  # Stop button under the mouse

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def wait_for(pred, seconds, step=0.25):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


class Procs:
    """Processes this test started; each is ended by its own pid."""

    def __init__(self):
        self.procs = []

    def start(self, *args, **kw):
        p = subprocess.Popen(*args, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def end_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait(timeout=10)


def start_xvfb(procs, work):
    # -displayfd lets Xvfb pick a free display and tell us its number.
    r, w = os.pipe()
    p = procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    pass_fds=(w,), stdout=open(os.path.join(work, "xvfb.log"), "w"), stderr=subprocess.STDOUT)
    os.close(w)
    data = b""
    end = time.monotonic() + 20
    while not data.endswith(b"\n") and time.monotonic() < end:
        chunk = os.read(r, 64)
        if not chunk:
            break
        data += chunk
    os.close(r)
    if not data.strip():
        raise RuntimeError("Xvfb did not report a display")
    return ":" + data.decode().strip(), p


def colours(png):
    out = subprocess.run(["convert", png, "-format", "%k", "info:"], capture_output=True, text=True, timeout=60)
    return int(out.stdout.strip() or 0)


def has_colour(png, hexcode):
    out = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], capture_output=True, text=True,
                         timeout=60)
    return hexcode.upper() in out.stdout.upper()


def screenshot(display, path):
    subprocess.run(["import", "-display", display, "-window", "root", path], check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def colour_count(png, hexcode, region, tol=3):
    """Pixels within tol of one colour (in every channel) inside a region
    (x, y, w, h) of a picture."""
    x, y, w, h = region
    out = subprocess.run(["convert", png, "-alpha", "off", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%c",
                          "histogram:info:-"], capture_output=True, text=True, timeout=60).stdout
    want = [int(hexcode[i:i + 2], 16) for i in (1, 3, 5)]
    n = 0
    for m in re.finditer(r"^\s*(\d+): \(\s*(\d+),\s*(\d+),\s*(\d+)", out, re.M):
        if all(abs(int(m.group(2 + k)) - want[k]) <= tol for k in range(3)):
            n += int(m.group(1))
    return n


# The live chart's RTT line and its failed-probe ticks.
CHART_LINE = "#3D8FD1"
CHART_FAIL = "#FF6B6B"
CHART_THRESHOLD = "#F0A202"


def live_chart_check(display, env, win, watching, listener, work, shots):
    """While monitoring, the live chart under the metrics draws the probe
    RTT line, and ticks the failed probes once the watched server stops
    listening. The Start button shares the line's colour but is drawn faded
    while monitoring; only the part of the window below the button row is
    read."""
    geo = subprocess.run(["xdotool", "getwindowgeometry", win], env=env, capture_output=True, text=True,
                         timeout=30).stdout
    pos = re.search(r"Position: (\d+),(\d+)", geo)
    size = re.search(r"Geometry: (\d+)x(\d+)", geo)
    stop = bbox_of(watching, DANGER)
    check(bool(pos and size and stop), f"the window and its Stop button are found on screen ({stop})")
    if not (pos and size and stop):
        return
    wx, wy, ww, wh = int(pos.group(1)), int(pos.group(2)), int(size.group(1)), int(size.group(2))
    below = stop[1] + stop[3]
    shot = lambda: screenshot(display, os.path.join(work, f"window-{next(shots)}.png"))
    # The watched target's chart comes first (other streams on this machine
    # may be added below it): its dashed threshold line is the topmost line
    # of that colour below the buttons, and the chart reaches from a little
    # above it down to the failed-probe ticks under its axis.
    def first_threshold():
        p = shot()
        out = subprocess.run(["convert", p, "-alpha", "off", "-crop", f"{ww}x{wy + wh - below}+{wx}+{below}",
                              "+repage", "-fuzz", "2%", "-fill", "black", "+opaque", CHART_THRESHOLD, "-format",
                              "%@", "info:"], capture_output=True, text=True, timeout=60).stdout.strip()
        m = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out)
        return below + int(m.group(4)) if m and int(m.group(1)) > 100 else None
    thr = wait_for(first_threshold, 20, step=1)
    check(thr is not None, "a live chart appears under the metrics (its dashed threshold line)")
    if thr is None:
        return
    region = (wx, thr - 25, ww, 80)
    line = wait_for(lambda: (lambda p: p if colour_count(p, CHART_LINE, region) > 40 else None)(shot()), 20,
                    step=1)
    check(line is not None, "the live chart draws the probe RTT line")
    listener.close()  # the probes are refused from now on
    failed = wait_for(lambda: (lambda p: p if colour_count(p, CHART_LINE, region) > 40
                               and colour_count(p, CHART_FAIL, region) > 4 else None)(shot()), 20, step=1)
    check(failed is not None, "and ticks the failed probes once the server stops listening")
    kept = failed or line
    if kept:
        shutil.copy(kept, os.path.join(work, "window-live-chart.png"))
        print(f"     line pixels {colour_count(kept, CHART_LINE, region)}, "
              f"failed-probe pixels {colour_count(kept, CHART_FAIL, region)}", flush=True)


def window_run(args, work):
    procs = Procs()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    share_port = closed.getsockname()[1]
    closed.close()  # nothing listens there: the upload fails at once
    out = os.path.join(work, "reports")
    try:
        display, _ = start_xvfb(procs, work)
        env = dict(os.environ, DISPLAY=display, PATHVIGIL_SHARE_BASE=f"http://127.0.0.1:{share_port}",
                   NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        cmd = [args.binary, "--host", "127.0.0.1", "--port", str(port), "--out", out]
        if shutil.which("dbus-run-session"):
            cmd = ["dbus-run-session", "--"] + cmd
        log = open(os.path.join(work, "pathvigil.log"), "w")
        app = procs.start(cmd, env=env, stdout=log, stderr=subprocess.STDOUT)

        def find():
            r = subprocess.run(["xdotool", "search", "--name", "^" + re.escape(TITLE) + "$"],
                               env=env, capture_output=True, text=True, timeout=30)
            ids = r.stdout.split()
            return ids[0] if ids else None

        win = wait_for(find, 40)
        check(win is not None, f"window titled {TITLE!r} appears")
        if not win:
            return
        geo = subprocess.run(["xdotool", "getwindowgeometry", win], env=env, capture_output=True, text=True,
                             timeout=30).stdout
        check("Geometry: 680x760" in geo, f"window is 680x760 ({geo.strip().splitlines()[-1].strip()})")

        shots = iter(range(1000))
        first = wait_for(lambda: (lambda p: p if colours(p) > 100 else None)(
            screenshot(display, os.path.join(work, f"window-{next(shots)}.png"))), 40, step=1)
        check(first is not None, "the page is drawn (more than 100 distinct colours on screen)")

        subprocess.run(["xdotool", "mousemove", "--window", win, str(START_XY[0]), str(START_XY[1]),
                        "click", "1"], env=env, check=True, timeout=30)
        watching = wait_for(lambda: (lambda p: p if has_colour(p, BADGE_UP) and has_colour(p, DANGER) else None)(
            screenshot(display, os.path.join(work, f"window-{next(shots)}.png"))), 30, step=1)
        check(watching is not None, "after Start the badge is green and Stop is enabled")
        if watching:
            shutil.copy(watching, os.path.join(work, "window-monitoring.png"))
            live_chart_check(display, env, win, watching, listener, work, shots)

        subprocess.run([args.close_tool, win], env=env, check=True, timeout=30)
        try:
            code = app.wait(timeout=90)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"closing while monitoring ends the program with 0 (got {code})")
        files = sorted(os.listdir(out)) if os.path.isdir(out) else []
        kinds = {re.sub(r"^pathvigil-\d{8}-\d{6}", "", f) for f in files}
        check(kinds == {".html", ".csv", "-verdict.txt"}, f"the report's three files are written ({files})")
    finally:
        procs.end_all()
        listener.close()


class SilentShare:
    """A share service that takes the upload and never answers, until
    release() closes its connections."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.received = threading.Event()
        self.done = threading.Event()
        self.conns = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        end = time.monotonic() + 300
        while not self.done.is_set() and time.monotonic() < end:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.conns.append(conn)
            conn.settimeout(0.5)
            while not self.done.is_set() and time.monotonic() < end:
                try:
                    if not conn.recv(65536):
                        break
                    self.received.set()
                except socket.timeout:
                    continue
                except OSError:
                    break

    def release(self):
        self.done.set()
        for c in self.conns:
            c.close()
        self.sock.close()
        self.thread.join(timeout=10)


def bbox_of(png, hexcode):
    """The box (x, y, w, h) of the pixels of one colour in a picture."""
    out = subprocess.run(["convert", png, "-alpha", "off", "-fill", "black", "+opaque", hexcode, "-format", "%@",
                          "info:"], capture_output=True, text=True, timeout=60).stdout.strip()
    m = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out)
    return tuple(int(g) for g in (m.group(3), m.group(4), m.group(1), m.group(2))) if m else None


def stop_upload_run(args, work):
    procs = Procs()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    share = SilentShare()
    out = os.path.join(work, "reports-upload")
    trace = os.path.join(work, "calls.trace")
    open(trace, "w").close()
    status_lines = lambda: sum(1 for l in open(trace) if l.split()[1:] == ["status", "ok"])
    try:
        display, _ = start_xvfb(procs, work)
        env = dict(os.environ, DISPLAY=display, PATHVIGIL_SHARE_BASE=f"http://127.0.0.1:{share.port}",
                   PATHVIGIL_TRACE_CALLS=trace, NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("PATHVIGIL_FACE", None)
        cmd = [args.binary, "--host", "127.0.0.1", "--port", str(port), "--out", out]
        if shutil.which("dbus-run-session"):
            cmd = ["dbus-run-session", "--"] + cmd
        app = procs.start(cmd, env=env, stdout=open(os.path.join(work, "pathvigil-upload.log"), "w"),
                          stderr=subprocess.STDOUT)
        win = wait_for(lambda: (subprocess.run(["xdotool", "search", "--name", "^" + re.escape(TITLE) + "$"],
                                               env=env, capture_output=True, text=True,
                                               timeout=30).stdout.split() or [None])[0], 40)
        check(win is not None, "upload run: the window appears")
        if not win:
            return
        geo = subprocess.run(["xdotool", "getwindowgeometry", win], env=env, capture_output=True, text=True,
                             timeout=30).stdout
        pos = re.search(r"Position: (\d+),(\d+)", geo)
        wx, wy = (int(pos.group(1)), int(pos.group(2))) if pos else (0, 0)
        shots = iter(range(1000))
        shot = lambda: screenshot(display, os.path.join(work, f"upload-{next(shots)}.png"))
        wait_for(lambda: colours(shot()) > 100, 40, step=1)
        subprocess.run(["xdotool", "mousemove", "--window", win, str(START_XY[0]), str(START_XY[1]), "click", "1"],
                       env=env, check=True, timeout=30)
        watching = wait_for(lambda: (lambda p: p if has_colour(p, BADGE_UP) and has_colour(p, DANGER) else None)(
            shot()), 30, step=1)
        check(watching is not None, "upload run: monitoring")
        if not watching:
            return
        box = bbox_of(watching, DANGER)
        check(box is not None, f"upload run: the Stop button is found on screen ({box})")
        if not box:
            return
        stop_xy = (box[0] + box[2] // 2 - wx, box[1] + box[3] // 2 - wy)
        away_xy = (600, 700)  # an empty part of the page

        subprocess.run(["xdotool", "mousemove", "--window", win, str(stop_xy[0]), str(stop_xy[1]), "click", "1"],
                       env=env, check=True, timeout=30)
        check(share.received.wait(30), "the Stop uploads to the share service (which does not answer)")
        before = status_lines()
        polled = wait_for(lambda: status_lines() >= before + 3, 20)
        check(polled, f"status polls are answered while the upload waits ({status_lines() - before} after it began)")

        hovered = wait_for(lambda: has_colour(shot(), DANGER_HOVER), 10, step=0.5)
        check(hovered, "while the upload waits, the Stop button shows the mouse over it")
        subprocess.run(["xdotool", "mousemove", "--window", win, str(away_xy[0]), str(away_xy[1])], env=env,
                       check=True, timeout=30)
        left = wait_for(lambda: (lambda p: not has_colour(p, DANGER_HOVER) and has_colour(p, DANGER))(shot()), 10,
                        step=0.5)
        check(left, "and repaints it when the mouse leaves")
        subprocess.run(["xdotool", "mousemove", "--window", win, str(stop_xy[0]), str(stop_xy[1])], env=env,
                       check=True, timeout=30)
        back = wait_for(lambda: has_colour(shot(), DANGER_HOVER), 10, step=0.5)
        check(back, "and again when it comes back")
        calls = [l.split()[1] for l in open(trace)]
        check("stop" not in calls, "all the while the Stop itself is still waiting")
        check(app.poll() is None, "the program is still running")

        share.release()  # the upload fails now; the Stop ends
        stopped = wait_for(lambda: "stop" in [l.split()[1] for l in open(trace)], 30)
        check(stopped, "once the share service gives up, the Stop answers")
        subprocess.run([args.close_tool, win], env=env, check=True, timeout=30)
        try:
            code = app.wait(timeout=90)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"upload run: the program ends with 0 (got {code})")
        files = sorted(os.listdir(out)) if os.path.isdir(out) else []
        check(len(files) == 3, f"upload run: the report was written once ({files})")
    finally:
        share.release()
        procs.end_all()
        listener.close()


def browser_face_run(args, work):
    if not os.path.exists("/usr/bin/chromium"):
        print("skipped: the browser face in Chromium (/usr/bin/chromium is not installed)")
        return
    procs = Procs()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    # Chromium refuses to run as root without its sandbox switched off; the
    # wrapper also records the command line the program gave it.
    recorded = os.path.join(work, "chromium-args")
    wrapper = os.path.join(work, "chromium")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > " + recorded + "\n"
                + 'if [ "$(id -u)" = 0 ]; then set -- --no-sandbox "$@"; fi\n'
                + "exec /usr/bin/chromium --disable-gpu \"$@\"\n")
    os.chmod(wrapper, 0o755)
    try:
        display, _ = start_xvfb(procs, work)
        env = dict(os.environ, DISPLAY=display, PATHVIGIL_FACE="browser", PATHVIGIL_BROWSER=wrapper,
                   PATHVIGIL_SHARE_BASE="http://127.0.0.1:9")
        env.pop("WAYLAND_DISPLAY", None)
        app = procs.start([args.binary, "--host", "127.0.0.1", "--port", str(port), "--out",
                           os.path.join(work, "reports-browser")], env=env,
                          stdout=open(os.path.join(work, "pathvigil-browser.log"), "w"), stderr=subprocess.STDOUT)
        win = wait_for(lambda: (subprocess.run(["xdotool", "search", "--name", "^" + re.escape(TITLE) + "$"],
                                               env=env, capture_output=True, text=True,
                                               timeout=30).stdout.split() or [None])[0], 60)
        check(win is not None, f"browser face: an app window titled {TITLE!r} appears")
        if not win:
            return
        geo = subprocess.run(["xdotool", "getwindowgeometry", win], env=env, capture_output=True, text=True,
                             timeout=30).stdout
        check("Geometry: 680x760" in geo, f"browser face: the window is 680x760 ({geo.strip().splitlines()[-1]})")
        shots = iter(range(1000))
        drawn = wait_for(lambda: (lambda p: p if colours(p) > 100 and has_colour(p, "#3D8FD1") else None)(
            screenshot(display, os.path.join(work, f"browser-{next(shots)}.png"))), 40, step=1)
        check(drawn is not None, "browser face: the page is drawn (its Start button's colour on screen)")
        argv = open(recorded).read().split("\n") if os.path.exists(recorded) else []
        profile = next((a[len("--user-data-dir="):] for a in argv if a.startswith("--user-data-dir=")), "")
        check(profile != "" and os.path.isdir(profile), f"browser face: a private profile folder ({profile})")
        subprocess.run([args.close_tool, win], env=env, check=True, timeout=30)
        try:
            code = app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"browser face: closing the window ends the program with 0 (got {code})")
        check(profile != "" and not os.path.exists(profile), "browser face: the profile folder is removed")
    finally:
        procs.end_all()
        listener.close()


def no_display_run(args, work):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    out = os.path.join(work, "reports-console")
    env = dict(os.environ, PATHVIGIL_SHARE_BASE="http://127.0.0.1:9")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        r = subprocess.run([args.binary, "--duration", "3s", "--host", "127.0.0.1", "--port", str(port),
                            "--out", out], env=env, capture_output=True, timeout=120)
    finally:
        listener.close()
    err = r.stderr.decode("utf-8", "replace")
    check(err.startswith(NO_WINDOW), f"without a display the fall-back message comes first ({err[:120]!r})")
    stdout = r.stdout.decode("utf-8", "replace")
    check("Using manual target 127.0.0.1:%d" % port in stdout, "then the console run follows")
    check(r.returncode == 0, f"and ends with 0 (got {r.returncode})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--close-tool", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 77
    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="window-", dir=args.work)
    print("work folder:", work)
    window_run(args, work)
    stop_upload_run(args, work)
    browser_face_run(args, work)
    no_display_run(args, work)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
