#!/usr/bin/env python3
"""The installed program started from its desktop entry, as a desktop does.

GLib's desktop-entry launcher (Gio.DesktopAppInfo, what GNOME, Xfce, Cinnamon
and MATE menus use) runs the entry's Exec line on a fresh Xvfb display, from
/ with an empty HOME, so nothing of a source or build tree can be found:

1. The main entry: the window titled TITLE appears and draws the built-in
   page (the page's background is the window's most common colour, its
   Start button's colour is there, and its text gives many colours).
2. The "Console run" action: a terminal window opens and runs
   `pathvigil --cli` in it.

Usage: package_desktop.py --desktop FILE --title TITLE --work DIR [--exe PATH]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PAGE_BACKGROUND = "#0F1419"  # the page's body background
START_BUTTON = "#3D8FD1"     # the page's Start button

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def wait_for(pred, seconds, step=0.5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


def end_pid(pid):
    """Ends one process this script launched, by its pid; bounded."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    if not wait_for(lambda: not os.path.exists(f"/proc/{pid}") or zombie(pid), 10, 0.2):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def start_xvfb(work):
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=open(os.path.join(work, "xvfb.log"), "w"),
                         stderr=subprocess.STDOUT, start_new_session=True)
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


def xdotool(env, *args):
    r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)
    return r.stdout.split()


def histogram(png):
    out = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], capture_output=True,
                         text=True, timeout=60).stdout
    counts = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\d+):.*(#[0-9A-Fa-f]{6})", line)
        if m:
            counts[m.group(2).upper()] = counts.get(m.group(2).upper(), 0) + int(m.group(1))
    return counts


def launcher(env, work, desktop, action=None):
    """Runs the entry (or one of its actions) through GLib in a child process
    that sees the test display, and returns the launched program's pid, or
    None for an action (GLib does not report it)."""
    code = (
        "import sys, gi\n"
        "gi.require_version('Gio', '2.0')\n"
        "from gi.repository import Gio, GLib\n"
        "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
        "if len(sys.argv) > 2:\n"
        "    info.launch_action(sys.argv[2], None)\n"
        "else:\n"
        "    pids = []\n"
        "    info.launch_uris_as_manager([], None, GLib.SpawnFlags.SEARCH_PATH, None, None,\n"
        "                                lambda i, pid, d: pids.append(pid), None)\n"
        "    print(pids[0])\n")
    # Debian's own Python, the one python3-gi belongs to.
    args = ["/usr/bin/python3", "-c", code, desktop] + ([action] if action else [])
    # The launched program inherits the launcher's output: a file, so that
    # nothing waits for it to close, and the program's own log.
    name = "launch-" + (action or "main")
    with open(os.path.join(work, name + ".out"), "w+") as out, open(os.path.join(work, name + ".log"), "w") as log:
        r = subprocess.run(args, env=env, stdout=out, stderr=log, timeout=30, cwd="/")
        if r.returncode != 0:
            raise RuntimeError(f"launching {desktop} {action or ''} failed: see {log.name}")
        out.seek(0)
        return int(out.readline().strip()) if not action else None


def main_entry(args, env, display):
    pid = launcher(env, args.work, args.desktop)
    check(pid > 0, f"the desktop entry started a program (pid {pid})")
    try:
        win = wait_for(lambda: (xdotool(env, "search", "--name", "^" + re.escape(args.title) + "$") or [None])[0],
                       60)
        check(win is not None, f"its window titled {args.title!r} appears")
        if not win:
            return
        exe = os.readlink(f"/proc/{pid}/exe")
        check(exe == args.exe, f"the window belongs to {args.exe} ({exe})")

        shots = iter(range(1000))

        def page_drawn():  # keeps the screenshot that shows the page
            png = os.path.join(args.work, f"desktop-{next(shots)}.png")
            subprocess.run(["import", "-display", display, "-window", win, png], check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            h = histogram(png)
            drawn = len(h) > 100 and max(h, key=h.get) == PAGE_BACKGROUND and START_BUTTON in h
            if drawn:
                return png
            os.remove(png)
            return None

        shot = wait_for(page_drawn, 60, step=1)
        check(shot is not None, "the window shows the built-in page (its background, its Start button, "
                                "more than 100 colours)")
        if shot:
            os.replace(shot, os.path.join(args.work, "desktop-window.png"))
    finally:
        end_pid(pid)


def console_action(args, env):
    before = set(xdotool(env, "search", "--class", "."))
    launcher(env, args.work, args.desktop, "console-run")

    def new_terminal():
        for w in xdotool(env, "search", "--class", "."):
            if w in before:
                continue
            pid = xdotool(env, "getwindowpid", w)
            if pid:
                return int(pid[0])
        return None

    term = wait_for(new_terminal, 30)
    check(term is not None, "the Console run action opens a terminal window")
    if not term:
        return
    try:
        def console_child():
            for k in filter(str.isdigit, os.listdir("/proc")):
                try:
                    ppid = int(open(f"/proc/{k}/stat").read().rsplit(")", 1)[1].split()[1])
                    argv = open(f"/proc/{k}/cmdline", "rb").read().split(b"\0")[:-1]
                except (OSError, IndexError, ValueError):
                    continue
                if ppid == term and argv == [b"pathvigil", b"--cli"]:
                    return int(k)
            return None

        child = wait_for(console_child, 30)
        check(child is not None, "and runs `pathvigil --cli` in it")
        if child:
            exe = os.readlink(f"/proc/{child}/exe")
            check(exe == args.exe, f"the program is {args.exe} ({exe})")
    finally:
        end_pid(term)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--title", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--exe", default="/usr/bin/pathvigil", help="the program the entry must start")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    home = tempfile.mkdtemp(prefix="pv-desktop-home-")
    xvfb = None
    try:
        display, xvfb = start_xvfb(args.work)
        env = {"PATH": os.path.dirname(args.exe) + ":/usr/local/bin:/usr/bin:/bin", "HOME": home, "DISPLAY": display, "NO_AT_BRIDGE": "1",
               "LANG": "C.UTF-8", "PATHVIGIL_SHARE_BASE": "http://127.0.0.1:9"}
        main_entry(args, env, display)
        console_action(args, env)
    finally:
        if xvfb:
            os.killpg(xvfb.pid, signal.SIGTERM)
            xvfb.wait(timeout=10)
        subprocess.run(["rm", "-rf", "--", home], check=False)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
