#!/usr/bin/env python3
"""Where on the path: the real pathvigil console run in a chain of network
namespaces of its own, PC -> router -> provider -> harbor, with Icecast at
the harbor and ffmpeg streaming from the PC. Nothing of the chain is on the
host: pathvigil and ffmpeg run inside the PC namespace and see only the
chain, so the chain collides with nothing else on the machine.

Each link is a veth pair addressed from the first three 198.18.N.0/24 that
no interface of this machine uses (N < 16), plus fd00:198:N::/64; the router
and the provider forward. Runs:

  clean           no fault
  congest_pc      tbf congestion on the PC -> router link
  congest_router  tbf congestion on the router -> provider link
  congest_harbor  tbf congestion on the provider -> harbor link
  clean_user      no fault, ffmpeg and pathvigil as the user nobody

Checks of the hop probes (always): the router's and the provider's edge's
RTT columns of the CSV are filled, and only the congested segment's rise.
With --path-detail-checks also the verdict's place on the path ("the
presenter's own network (Wi-Fi, cable, router)", "the internet provider's
network", "beyond the provider"; `stable` when clean) and the hop addresses
on the page.

Needs root (namespaces, qdiscs); exits 77 (skipped) otherwise. Usage:

  path_chain.py --binary build/pathvigil [--only NAME[,NAME]]
                [--path-detail-checks] [--keep]
"""

import argparse
import os
import pwd
import shutil
import signal
import statistics
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harbor as harbor_mod  # noqa: E402
from console_run import ConsoleRun  # noqa: E402
from harbor import HARBOR_PORT, Harbor, Procs, run, wait_until  # noqa: E402
from report_reader import code_of_summary  # noqa: E402

SKIP = 77
REQUIRED_TOOLS = ["ip", "tc", "icecast2", "ffmpeg", "setpriv"]

DETAIL_OWN = "the presenter's own network (Wi-Fi, cable, router)"
DETAIL_PROVIDER = "the internet provider's network"
DETAIL_BEYOND = "beyond the provider"

# The console's own interval: a router answers about one ICMP error per
# second to one destination (Linux's default), so probing a hop every
# second would see some answers withheld.
INTERVAL = "2s"
DURATION_S = 36
FAULT_AT_S = 14      # seconds after tracking began
# The queue behind the tbf is full for the first seconds of congestion; the
# encoder's TCP then backs off and the queue drains in waves. The samples of
# this window after the fault began are the congested ones.
DURING_S = (1, 15)
# A congested segment's queue holds up to 500 ms; a clean veth answers in
# well under a millisecond. The medians are compared with these bounds.
RISEN_MS = 50
CLEAN_MS = 20


def free_subnets(count):
    out = run(["ip", "-4", "-o", "addr", "show"], check=False).stdout
    nets = [n for n in range(16) if f" 198.18.{n}." not in out]
    if len(nets) < count:
        raise RuntimeError("not enough free 198.18.N.0/24 test subnets on this host")
    return nets[:count]


class Chain(Harbor):
    """The harbor at the end of a chain. Reuses Harbor's Icecast set-up; its
    namespace is the harbor's, its address 198.18.C.2 on the last link."""

    ROLES = ("pc", "rt", "pr", "hb")

    def __init__(self, workdir, procs):
        super().__init__(workdir, procs)
        pid = os.getpid()
        self.names = {r: f"pvpc{r}{pid}" for r in self.ROLES}
        self.ns = self.names["hb"]
        self.links = []      # (namespace towards the PC, its device, namespace towards the harbor, its device)
        self.nets = []
        self._made = []

    # Icecast's status is read from inside the harbor's namespace (the host
    # has no route into the chain).
    def _status(self):
        p = subprocess.run(self.ns_cmd(["curl", "-s", "-m", "1",
                                        f"http://{self.ip}:{HARBOR_PORT}/status-json.xsl"]),
                           capture_output=True, text=True)
        if p.returncode != 0 or not p.stdout:
            return None
        import json
        try:
            return json.loads(p.stdout)
        except ValueError:
            return None

    def addr(self, role):
        """The IPv4 address of a hop as seen from the PC's side."""
        n = self.nets
        return {"pc": f"198.18.{n[0]}.1", "rt": f"198.18.{n[0]}.2",
                "pr": f"198.18.{n[1]}.2", "hb": f"198.18.{n[2]}.2"}[role]

    def in_ns(self, role, cmd, check=True):
        return run(["ip", "netns", "exec", self.names[role]] + cmd, check=check)

    def open(self):
        self.nets = free_subnets(3)
        self.prefix = f"198.18.{self.nets[2]}"
        for r in self.ROLES:
            run(["ip", "netns", "add", self.names[r]])
            self._made.append(self.names[r])
            self.in_ns(r, ["ip", "link", "set", "lo", "up"])
        pid = os.getpid()
        for i in range(3):
            a, b = self.ROLES[i], self.ROLES[i + 1]
            da, db = f"pvc{i}a{pid}", f"pvc{i}b{pid}"
            run(["ip", "link", "add", da, "netns", self.names[a], "type", "veth",
                 "peer", "name", db, "netns", self.names[b]])
            net = self.nets[i]
            self.in_ns(a, ["ip", "addr", "add", f"198.18.{net}.1/24", "dev", da])
            self.in_ns(b, ["ip", "addr", "add", f"198.18.{net}.2/24", "dev", db])
            self.in_ns(a, ["ip", "-6", "addr", "add", f"fd00:198:{net}::1/64", "dev", da, "nodad"])
            self.in_ns(b, ["ip", "-6", "addr", "add", f"fd00:198:{net}::2/64", "dev", db, "nodad"])
            self.in_ns(a, ["ip", "link", "set", da, "up"])
            self.in_ns(b, ["ip", "link", "set", db, "up"])
            self.links.append((a, da, b, db))
        n0, n1, n2 = self.nets
        # Down the chain towards the harbor, back up towards the PC.
        self.in_ns("pc", ["ip", "route", "add", "default", "via", f"198.18.{n0}.2"])
        self.in_ns("pc", ["ip", "-6", "route", "add", "default", "via", f"fd00:198:{n0}::2"])
        self.in_ns("rt", ["ip", "route", "add", f"198.18.{n2}.0/24", "via", f"198.18.{n1}.2"])
        self.in_ns("rt", ["ip", "-6", "route", "add", f"fd00:198:{n2}::/64", "via", f"fd00:198:{n1}::2"])
        self.in_ns("pr", ["ip", "route", "add", "default", "via", f"198.18.{n1}.1"])
        self.in_ns("pr", ["ip", "-6", "route", "add", "default", "via", f"fd00:198:{n1}::1"])
        self.in_ns("hb", ["ip", "route", "add", "default", "via", f"198.18.{n2}.1"])
        self.in_ns("hb", ["ip", "-6", "route", "add", "default", "via", f"fd00:198:{n2}::1"])
        for r in ("rt", "pr"):
            self.in_ns(r, ["sysctl", "-qw", "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"])
        self._start_icecast()

    def congest(self, link):
        """tbf on the PC-side end of link 0 (PC-router), 1 (router-provider)
        or 2 (provider-harbor): the encoder's 128 kbit/s fills its queue, and
        everything sent past that point waits behind it."""
        a, da, _, _ = self.links[link]
        self.in_ns(a, ["tc", "qdisc", "add", "dev", da, "root", "tbf", "rate", "64kbit",
                       "burst", "3000", "latency", "500ms"])
        self._faults.append(("tc", ["ip", "netns", "exec", self.names[a],
                                    "tc", "qdisc", "del", "dev", da, "root"]))

    def close(self):
        try:
            self.clear_faults()
        finally:
            if self.icecast is not None:
                try:
                    self.procs.stop(self.icecast)
                except Exception:
                    pass
                self.icecast = None
            while self._made:
                run(["ip", "netns", "del", self._made.pop()], check=False)


class Check:
    def __init__(self):
        self.failures = []

    def true(self, cond, what):
        if not cond:
            self.failures.append(what)
        return cond

    def eq(self, got, want, what):
        return self.true(got == want, f"{what}: got {got!r}, want {want!r}")


def as_user_cmd(cmd):
    """cmd run as the unprivileged user nobody, without supplementary groups."""
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + cmd


class PathSuite:
    def __init__(self, args):
        self.args = args
        self.workdir = harbor_mod.make_workdir()
        os.chmod(self.workdir, 0o755)
        self.procs = Procs()
        self.chain = Chain(self.workdir, self.procs)
        self.share_base = f"http://127.0.0.1:{harbor_mod.free_loopback_port()}"

    def ffmpeg(self, as_user):
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning",
               "-re", "-f", "lavfi", "-i", "sine=frequency=440",
               "-c:a", "libmp3lame", "-b:a", "128k",
               "-content_type", "audio/mpeg", "-f", "mp3",
               self.chain.source_url(HARBOR_PORT, "/live")]
        if as_user:
            cmd = as_user_cmd(cmd)
        p = self.procs.start("ffmpeg", ["ip", "netns", "exec", self.chain.names["pc"]] + cmd,
                             log_path=os.path.join(self.workdir, "ffmpeg.out"))
        wait_until(lambda: "/live" in self.chain.mounts() or p.poll() is not None, 15, step=0.2,
                   what="ffmpeg's source on /live")
        if p.poll() is not None:
            raise RuntimeError("ffmpeg exited at start; see " + p.pv_log)
        return p

    def pathvigil(self, name, as_user):
        d = os.path.join(self.workdir, name)
        home = os.path.join(d, "home")
        os.makedirs(home, exist_ok=True)
        for p in (d, home):
            os.chmod(p, 0o777)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "BUTTRC")}
        env.update(HOME=home, PATHVIGIL_SHARE_BASE=self.share_base, TERM="dumb")
        argv = [os.path.abspath(self.args.binary), "--cli", "--interval", INTERVAL,
                "--duration", f"{DURATION_S}s", "--out", os.path.join(d, "reports")]
        if as_user:
            argv = as_user_cmd(argv)
        # ip netns exec runs the program in place of itself: the PID is pathvigil's.
        return ConsoleRun("ip", ["netns", "exec", self.chain.names["pc"]] + argv, d, env,
                          self.procs).start()

    def end_encoder(self, ff):
        self.procs.stop(ff)
        wait_until(lambda: not self.chain.mounts(), 20, step=0.2,
                   what="Icecast to release /live")

    # -- one run -------------------------------------------------------------
    def one(self, name, link, want_detail, as_user=False):
        chk = Check()
        ff = self.ffmpeg(as_user)
        time.sleep(2)
        cr = self.pathvigil(name, as_user)
        cr.wait_for(r"^Tracking 1 stream\(s\)\. New ones auto-added\.$", 30)
        t0 = time.monotonic()
        if as_user:
            chk.eq(real_uid(cr.proc.pid), pwd.getpwnam("nobody").pw_uid, "pathvigil's user ID")
        if link is not None:
            d = t0 + FAULT_AT_S - time.monotonic()
            if d > 0:
                time.sleep(d)
            self.chain.congest(link)
            fault_wall = time.time()
        o = cr.finish(DURATION_S + 60)
        self.chain.clear_faults()
        self.end_encoder(ff)

        chk.eq(o.rc, 0, "exit status")
        chk.true(o.summary is not None, "a VERDICT line on standard output")
        chk.true(o.csv_rows, f"CSV rows in {o.csv_path!r}")
        chk.eq(o.csv_head[-2:], ["router_rtt_ms", "provider_rtt_ms"], "the CSV's last two columns")
        rows = o.csv_dicts()
        # The hops are found in the first tick's background, so the first
        # rows may not have them yet; from the third row on they must.
        settled = rows[2:]
        if link is None:
            before, during = settled, []
        else:
            stamps = [epoch(d["time"]) for d in settled]
            before = [d for d, t in zip(settled, stamps) if t < fault_wall - 1]
            during = [d for d, t in zip(settled, stamps)
                      if fault_wall + DURING_S[0] <= t < fault_wall + DURING_S[1]]

        def med(ds, col):
            v = [float(d[col]) for d in ds if float(d[col]) >= 0]
            return (statistics.median(v) if v else None), len(v), len(ds)

        figures = {}
        for label, part in (("before", before), ("during", during)):
            if not part:
                continue
            for col in ("router_rtt_ms", "provider_rtt_ms", "rtt_ms"):
                figures[f"{label} {col}"] = med(part, col)
        # The hop probes answer in nearly every clean sample.
        for col in ("router_rtt_ms", "provider_rtt_ms"):
            m, n, total = med(before, col)
            chk.true(total and n >= total * 0.8,
                     f"{col} answered in {n} of {total} clean samples")
            chk.true(m is not None and m < CLEAN_MS, f"clean {col} median {m} under {CLEAN_MS} ms")
        if link is not None:
            risen = {0: {"router_rtt_ms", "provider_rtt_ms", "rtt_ms"},
                     1: {"provider_rtt_ms", "rtt_ms"},
                     2: {"rtt_ms"}}[link]
            for col in ("router_rtt_ms", "provider_rtt_ms", "rtt_ms"):
                m, n, total = med(during, col)
                if col in risen:
                    # A hop probe is waited for a quarter of a second: behind
                    # a full queue it goes unanswered, which shows the
                    # trouble as well as a slow answer does.
                    unanswered = col != "rtt_ms" and total and (total - n) >= total * 0.5
                    chk.true((m is not None and m >= RISEN_MS) or unanswered,
                             f"{col} rises or goes unanswered on the congested segment: "
                             f"median {m} ms over {n}/{total}")
                else:
                    chk.true(m is not None and m < CLEAN_MS,
                             f"{col} stays clean before the congested segment: median {m} ms over {n}/{total}")

        if self.args.path_detail_checks:
            code = code_of_summary(o.summary or "")
            text = o.verdict_text or ""
            if want_detail is None:
                chk.eq(code, "stable", "verdict code of a clean run")
            else:
                chk.eq(code, "client_path", "verdict code")
                chk.true(want_detail in text, f"the verdict text names {want_detail!r}:\n{text}")
            page = getattr(o, "page_html", "") or ""
            for role in ("rt", "pr", "hb"):
                chk.true(self.chain.addr(role) in page, f"the page shows the hop {self.chain.addr(role)}")

        summary = ", ".join(f"{k} {v[0]:.1f} ms" for k, v in figures.items() if v[0] is not None)
        code = code_of_summary(o.summary or "") if o.summary else "no verdict"
        return f"{code}; {summary}", chk


def real_uid(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("Uid:"):
                return int(line.split()[1])
    return None


def epoch(rfc3339):
    from datetime import datetime
    return datetime.fromisoformat(rfc3339.replace("Z", "+00:00")).timestamp()


RUNS = [
    ("clean", None, None, False),
    ("congest_pc", 0, DETAIL_OWN, False),
    ("congest_router", 1, DETAIL_PROVIDER, False),
    ("congest_harbor", 2, DETAIL_BEYOND, False),
    ("clean_user", None, None, True),
]


class Interrupted(Exception):
    pass


def _on_signal(signum, frame):
    raise Interrupted(f"signal {signum}")


def run_all(args, report=print):
    """Runs the chain's runs; returns (results, failed)."""
    only = [n for n in (args.only or "").split(",") if n]
    suite = PathSuite(args)
    results = []
    failed = False
    try:
        suite.chain.open()
        report(f"chain: {', '.join(suite.chain.names.values())}; router {suite.chain.addr('rt')}, "
               f"provider {suite.chain.addr('pr')}, harbor {suite.chain.addr('hb')}:{HARBOR_PORT}; "
               f"work folder {suite.workdir}")
        for name, link, detail, as_user in RUNS:
            if only and name not in only:
                continue
            t = time.monotonic()
            try:
                obs, chk = suite.one(name, link, detail, as_user)
                fails = chk.failures
            except Interrupted:
                raise
            except Exception as e:  # a harness error fails the run, not the suite
                obs, fails = f"error: {e}", [traceback.format_exc()]
                suite.procs.stop_all_except(suite.chain.icecast)
                suite.chain.clear_faults()
            dt = time.monotonic() - t
            status = "FAIL" if fails else "PASS"
            for f in fails:
                report(f"    mismatch: {f}")
            report(f"--- path {name}: {status} in {dt:.0f}s: {obs}")
            results.append((name, obs, status, dt))
            failed = failed or bool(fails)
    finally:
        suite.procs.stop_all()
        suite.chain.close()
        if not args.keep and not failed:
            shutil.rmtree(suite.workdir, ignore_errors=True)
        else:
            report(f"work folder kept: {suite.workdir}")
    return results, failed


def scenario(s):
    """The chain's runs as one scenario of run_acceptance.py (s is its
    suite), with the verdict's place on the path checked too
    (PV_PATH_DETAIL_CHECKS=0 leaves that out)."""
    args = argparse.Namespace(binary=s.args.binary, only=os.environ.get("PV_PATH_RUNS", ""),
                              path_detail_checks=os.environ.get("PV_PATH_DETAIL_CHECKS", "1") != "0",
                              keep=s.args.keep)
    chk = Check()
    results, _ = run_all(args, lambda line: chk.failures.append(line) if "mismatch" in line else
                         print("   " + line, flush=True))
    for name, obs, status, dt in results:
        chk.true(status == "PASS", f"path run {name}: {status} ({obs})")
    obs = "; ".join(f"{name} {status} {dt:.0f} s" for name, _, status, dt in results)
    return obs, chk


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--only", default="")
    ap.add_argument("--path-detail-checks", action="store_true",
                    default=os.environ.get("PV_PATH_DETAIL_CHECKS", "1") != "0",
                    help="also check the verdict's place on the path and the hops on the page")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: the path chain needs root (network namespaces, tc)")
        return SKIP
    missing = [t for t in REQUIRED_TOOLS if not shutil.which(t)]
    if missing:
        print("SKIP: missing tools: " + ", ".join(missing))
        return SKIP
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    try:
        results, failed = run_all(args, lambda s: print(s, flush=True))
    except Interrupted as e:
        print(f"interrupted ({e})")
        return 1
    print("\n| run | observed | result | time |")
    print("|---|---|---|---|")
    for name, obs, status, dt in results:
        print(f"| {name} | {obs} | {status} | {dt:.0f} s |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
