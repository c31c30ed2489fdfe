#!/usr/bin/env python3
"""The real window under Xvfb, and the fall-back without a display.

1. Start Xvfb on a free display and pathvigil on it, watching a TCP listener
   of this test on loopback; find the window by its title, check its size,
   take a screenshot and check that the page was drawn; click Start; check
   that the badge turns green; close the window while monitoring and check
   that the report files appear in --out and the program ends with 0.
2. Without DISPLAY and WAYLAND_DISPLAY the window cannot start: the program
   says so on standard error and runs the console face instead.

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
import time

TITLE = "Tessivane Pathvigil v1.3.1"
NO_WINDOW = ("UI error: web view failed to start (is WebKitGTK installed and a display available?)\n"
             "Falling back to console mode.\n\n")
# The Start button within the window's client area, from the page layout:
# 20 px body padding, the heading and subtitle, then the button row.
START_XY = (60, 90)
BADGE_UP = "#3DDC97"   # badge text colour in the up style
DANGER = "#B84A4A"     # Stop button, drawn at full colour once enabled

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
    no_display_run(args, work)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
