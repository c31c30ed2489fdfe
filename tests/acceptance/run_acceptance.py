#!/usr/bin/env python3
"""Acceptance suite: the real pathvigil console run against a real Icecast
harbor in a network namespace, real encoders on the host, and faults put on
the path between them (congestion, lost SYNs, a reset connection, a frozen
encoder, the server dropping the source, Now Playing going off air).

Needs root (network namespaces, qdiscs, firewall rules); exits with status
77 (skipped) otherwise. Usage:

  run_acceptance.py --binary build/pathvigil [--nfq-delay build/tests/nfq_delay]
                    [--only NAME[,NAME]] [--keep]

The station gets 198.18.0.2 (the PC side 198.18.0.1), or the next free
198.18.x.0/24; PVACC_SUBNET=198.18.77 picks one outright. Every scenario runs
the whole host's discovery, so another program streaming to an 8xxx port at
the same time spoils it: the suite notices and runs that scenario once more.
"""

import argparse
import os
import re
import shutil
import signal
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harbor as harbor_mod  # noqa: E402
from console_run import ConsoleRun  # noqa: E402
from encoders import Encoders, kill_connection  # noqa: E402
from harbor import HARBOR_PORT, SECOND_PORT, Harbor, Procs  # noqa: E402
from report_reader import code_of_summary  # noqa: E402
import path_chain  # noqa: E402

SKIP = 77
REQUIRED_TOOLS = ["ip", "tc", "nft", "ss", "icecast2", "ffmpeg"]

# Everything with a side effect on the host is undone by the finally block
# in main(); these signals turn into an exception so that it runs.
class Interrupted(Exception):
    pass


def _on_signal(signum, frame):
    raise Interrupted(f"signal {signum}")


class Check:
    """Collects every mismatch of one scenario instead of stopping at the
    first, so a failing report shows the whole picture."""

    def __init__(self):
        self.failures = []

    def true(self, cond, what):
        if not cond:
            self.failures.append(what)
        return cond

    def eq(self, got, want, what):
        return self.true(got == want, f"{what}: got {got!r}, want {want!r}")


def count(kinds, kind):
    return sum(1 for k in kinds if k == kind)


class Suite:
    def __init__(self, args):
        self.args = args
        self.workdir = harbor_mod.make_workdir()
        self.procs = Procs()
        self.h = Harbor(self.workdir, self.procs, nfq_delay=args.nfq_delay)
        self.enc = Encoders(self.h, self.procs, self.workdir)
        # Uploads go to a loopback port with nothing behind it, so they fail
        # at once and the local report is what the suite reads.
        self.share_base = f"http://127.0.0.1:{harbor_mod.free_loopback_port()}"
        self.runs = []
        self.home = os.path.join(self.workdir, "home")
        os.makedirs(self.home, exist_ok=True)

    # -- a console run -----------------------------------------------------
    def pathvigil(self, name, argv):
        d = os.path.join(self.workdir, name)
        os.makedirs(d, exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "BUTTRC")}
        env.update(HOME=self.home, PATHVIGIL_SHARE_BASE=self.share_base, TERM="dumb")
        if "--out" not in argv and "--list" not in argv:
            argv = argv + ["--out", os.path.join(d, "reports")]
        run = ConsoleRun(self.args.binary, argv, d, env, self.procs).start()
        self.runs.append(run)
        return run

    def foreign_streams(self):
        """Encoder-like endpoints outside this suite's station that the runs
        of the current scenario picked up: another test on this host was
        streaming at the same time, and the verdicts are not this
        scenario's alone."""
        found = set()
        pat = re.compile(r"(?:\[|  )(\d+\.\d+\.\d+\.\d+:\d+)(?:\]|  score=)")
        for run in self.runs:
            for m in pat.finditer(run.text()):
                if not m.group(1).startswith(self.h.ip + ":"):
                    found.add(m.group(1))
        return sorted(found)

    def end_encoders(self):
        self.procs.stop_all_except(self.h.icecast, self.h.np)
        # Icecast keeps a mount until it has seen its source go; the next
        # scenario's encoder would be refused (403, mount in use) before that.
        harbor_mod.wait_until(lambda: not self.h.mounts(), 20, step=0.2,
                              what="Icecast to release every mount")

    # -- shared checks ------------------------------------------------------
    def check_report(self, chk, o, want_code):
        """Exit status, the verdict on screen, in the verdict text and in the
        page, and the failed upload to the unreachable share address."""
        chk.eq(o.rc, 0, "exit status")
        self.check_stderr(chk, o)
        chk.true(o.summary is not None, "a VERDICT line on standard output")
        got = code_of_summary(o.summary or "")
        chk.eq(got, want_code, f"verdict code of the summary {o.summary!r}")
        chk.eq(o.verdict_text_summary(), o.summary, "verdict text summary line")
        chk.eq(o.verdict_text_details(), o.details, "verdict text details")
        chk.eq(o.verdict_text_where(), o.where, "where on the path, in the verdict text and on screen")
        chk.true(o.page is not None, f"report page at {o.html_path!r}")
        if o.page is not None:
            chk.eq(o.page.verdict_code(), want_code, "verdict card class in the page")
        chk.true(o.csv_rows, f"CSV rows in {o.csv_path!r}")
        chk.true(any(l.startswith("Upload failed: ") for l in o.lines),
                 "an 'Upload failed:' line (share address unreachable)")
        return got

    @staticmethod
    def check_stderr(chk, o):
        """A sanitizer build reports races, leaks and undefined behaviour on
        standard error; a clean run writes nothing there."""
        for marker in ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                       "ERROR: LeakSanitizer", "runtime error:"):
            chk.true(marker not in o.stderr, f"no '{marker}' report on stderr:\n{o.stderr[:3000]}")

    def check_stream_meta(self, chk, o, process, pid, endpoint):
        """The single-stream page names the encoder process and endpoint."""
        if o.page is None:
            return
        chk.eq(o.page.pair("Endpoint"), endpoint, "page Endpoint")
        chk.eq(o.page.pair("Process"), f"{process} (PID {pid})", "page Process")
        chk.eq(o.page.pair("Remote IP"), endpoint.rsplit(":", 1)[0], "page Remote IP")


# ---------------------------------------------------------------------------
# Scenarios. Each returns (observed text, Check). The run's timeline is in
# seconds after "Tracking" is printed (monitoring has begun).

def observed(o, kinds):
    code = code_of_summary(o.summary or "") if o.summary else "no verdict"
    interesting = ["disconnected", "reconnected", "high_rtt", "packet_loss",
                   "live_off", "tx_stall"]
    ev = ", ".join(f"{k}\u00d7{count(kinds, k)}" for k in interesting if count(kinds, k))
    return f"{code}" + (f"; {ev}" if ev else "; no fault events")


def start_tracking(s, name, argv, streams=1):
    run = s.pathvigil(name, argv)
    run.wait_for(rf"^Tracking {streams} stream\(s\)\. New ones auto-added\.$", 30)
    return run, time.monotonic()


def at(t0, seconds):
    d = t0 + seconds - time.monotonic()
    if d > 0:
        time.sleep(d)


def sc_clean(s):
    chk = Check()
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, _ = start_tracking(s, "clean", ["--cli", "--duration", "30s", "--np", s.h.np_url])
    o = run.finish(90)
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "stable")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.eq(kinds[:1], ["connected"], "first event")
    chk.true("live_on" in kinds, "a live_on event (Now Playing follows Icecast)")
    chk.eq([n for n in o.notes() if n], [], "CSV notes")
    chk.true(all(d["tcp_connected"] == "true" for d in o.csv_dicts()), "TCP up in every sample")
    chk.true(all(d["probe_ok"] == "true" for d in o.csv_dicts()), "every probe ok")
    chk.true(all(d["live"] == "true" for d in o.csv_dicts()[1:]), "live in every sample")
    chk.true(13 <= len(o.csv_rows) <= 17, f"about 15 samples in 30 s at 2 s, got {len(o.csv_rows)}")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_congested(s):
    chk = Check()
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "congested", ["--cli", "--duration", "36s", "--np", s.h.np_url])
    at(t0, 6)
    s.h.congest()
    o = run.finish(90)
    s.h.clear_faults()
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "client_path")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.true(count(kinds, "high_rtt") >= 1, "at least one high_rtt event")
    chk.true(any(k == "high_rtt" for _, k, _ in o.console_events()), "high_rtt on the console")
    rtts = [float(d["rtt_ms"]) for d in o.csv_dicts() if d["probe_ok"] == "true"]
    chk.true(rtts and max(rtts) >= 150, f"probe RTTs reach 150 ms under congestion: {rtts}")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_syn_loss(s):
    chk = Check()
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    # A probe fails only when its SYN and the retransmit 1 s later are both
    # dropped (1 in 4 at this rate); 60 s gives about 28 probes, so two or
    # more failures (the loss warning's minimum) are all but certain.
    run, t0 = start_tracking(s, "syn_loss", ["--cli", "--duration", "60s", "--np", s.h.np_url])
    at(t0, 2)
    s.h.drop_syns(HARBOR_PORT, 2)
    o = run.finish(90)
    s.h.clear_faults()
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "client_path")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.true(count(kinds, "packet_loss") >= 1, "at least one packet_loss event")
    chk.eq(count(kinds, "disconnected"), 0, "disconnected events (the stream itself is untouched)")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_restart(s):
    chk = Check()
    # The station keeps saying live: only the PC's view of the drop counts.
    s.h.set_np_mode("live")
    ff1 = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "restart", ["--cli", "--duration", "40s", "--np", s.h.np_url])
    at(t0, 8)
    s.enc.kill(ff1)
    s.h.wait_unmounted("/live")
    time.sleep(6)  # three sample intervals without the encoder
    ff2 = s.enc.ffmpeg()
    o = run.finish(90)
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "inconclusive")
    s.check_stream_meta(chk, o, "ffmpeg", ff2.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.eq(count(kinds, "disconnected"), 1, "disconnected events")
    chk.eq(count(kinds, "reconnected"), 1, "reconnected events")
    msgs = dict(o.page_event_messages())
    chk.true(msgs.get("reconnected", "").startswith("Cycle 2 \u2014 encoder TCP re-established \u2192 "),
             f"reconnected message shows cycle 2: {msgs.get('reconnected')!r}")
    chk.true(f"PID {ff2.pid})" in msgs.get("reconnected", ""), "reconnected names the new PID")
    chk.eq([n for n in o.notes() if n], ["session dropped"], "CSV notes")
    cycles = [d["cycle"] for d in o.csv_dicts()]
    chk.true(cycles and cycles[0] == "1" and cycles[-1] == "2", f"CSV cycles 1 then 2: {cycles}")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_congestion_then_drop(s):
    chk = Check()
    s.h.set_np_mode("live")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "congestion_drop", ["--cli", "--duration", "40s", "--np", s.h.np_url])
    at(t0, 4)
    s.h.congest()
    at(t0, 22)
    kill_connection(s.h.ip, HARBOR_PORT)
    o = run.finish(90)
    s.h.clear_faults()
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "client_path")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.eq(o.summary, "Dropouts correlate with elevated latency and/or probe loss on the path "
           "from this PC to the harbor \u2014 consistent with home-network / ISP jitter.",
           "summary (drop together with path trouble)")
    chk.eq(count(kinds, "disconnected"), 1, "disconnected events")
    chk.true(count(kinds, "high_rtt") >= 1, "at least one high_rtt event")
    chk.true("session dropped" in o.notes(), "a 'session dropped' note in the CSV")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_np_off(s):
    chk = Check()
    s.h.set_np_mode("live")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "np_off", ["--cli", "--duration", "30s", "--np", s.h.np_url])
    at(t0, 8)
    s.h.set_np_mode("off")
    o = run.finish(90)
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "server_side")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.eq(count(kinds, "live_off"), 1, "live_off events")
    chk.eq(count(kinds, "disconnected"), 0, "disconnected events")
    lives = [d["live"] for d in o.csv_dicts()]
    chk.true("true" in lives and lives[-1] == "false", f"CSV live column goes true then false: {lives}")
    chk.true(all(d["tcp_connected"] == "true" for d in o.csv_dicts()), "TCP up in every sample")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_killsource(s):
    chk = Check()
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "killsource", ["--cli", "--duration", "30s", "--np", s.h.np_url])
    at(t0, 8)
    s.h.kill_source("/live")
    o = run.finish(90)
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "mixed")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.eq(count(kinds, "disconnected"), 1, "disconnected events")
    chk.eq(count(kinds, "live_off"), 1, "live_off events")
    chk.true("session dropped" in o.notes(), "a 'session dropped' note in the CSV")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_frozen(s):
    chk = Check()
    s.h.set_np_mode("live")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "frozen", ["--cli", "--duration", "36s", "--np", s.h.np_url])
    at(t0, 6)
    s.enc.freeze(ff)
    at(t0, 16)
    s.enc.thaw(ff)
    o = run.finish(90)
    kinds = o.page_event_kinds()
    got = s.check_report(chk, o, "inconclusive")
    chk.true(got != "stable", "verdict is not stable")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.true(count(kinds, "tx_stall") >= 1, "at least one tx_stall event")
    chk.eq(count(kinds, "disconnected"), 0, "disconnected events")
    chk.true("tx stall" in o.notes(), "a 'tx stall' note in the CSV")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_two_encoders(s):
    chk = Check()
    if not shutil.which("liquidsoap"):
        return None, "liquidsoap not installed"
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg(HARBOR_PORT, "/live")
    ls = s.enc.liquidsoap(SECOND_PORT, "/live2")
    time.sleep(3)
    run, t0 = start_tracking(s, "two_encoders", ["--cli", "--duration", "60s", "--np", s.h.np_url],
                             streams=2)
    at(t0, 2)
    s.h.drop_syns(HARBOR_PORT, 2)
    o = run.finish(90)
    s.h.clear_faults()
    got = s.check_report(chk, o, "client_path")
    ff_ep, ls_ep = f"{s.h.ip}:{HARBOR_PORT}", f"{s.h.ip}:{SECOND_PORT}"
    chk.eq(o.summary, "1 of 2 streams show path-quality signals around dropouts.", "overall summary")
    # Stream order: the hub's order, i.e. the order of the candidates found
    # at start; it must be the same on the page, in the CSV and the details.
    cand = [c[1] for c in o.candidates() if c[1] in (ff_ep, ls_ep)]
    chk.eq(sorted(cand), sorted([ff_ep, ls_ep]), "both streams among the candidates")
    heads = o.page.h2 if o.page else []
    chk.eq(heads, [f"{ep} {'ffmpeg' if ep == ff_ep else 'liquidsoap'} "
                   f"(PID {ff.pid if ep == ff_ep else ls.pid})" for ep in cand],
           "stream cards in candidate order")
    csv_streams = []
    for d in o.csv_dicts():
        if not csv_streams or csv_streams[-1] != d.get("stream"):
            csv_streams.append(d.get("stream"))
    chk.eq(csv_streams, cand, "CSV stream blocks in candidate order")
    codes = {}
    for line in o.details:
        for ep in (ff_ep, ls_ep):
            if line.startswith(ep + " ("):
                codes[ep] = line.split("): ", 1)[1].split(" \u2014 ", 1)[0]
    chk.eq(codes.get(ff_ep), "client_path", "lossy stream's verdict (ffmpeg, port 8005)")
    chk.eq(codes.get(ls_ep), "stable", "clean stream's verdict (liquidsoap, port 8015)")
    idx = {ep: i for i, ep in enumerate(cand)}
    kinds_ff = o.page_event_kinds(idx.get(ff_ep, 0))
    kinds_ls = o.page_event_kinds(idx.get(ls_ep, 1))
    chk.eq(kinds_ls[:1], ["connected"], "clean stream's first event")
    chk.true(count(kinds_ff, "packet_loss") >= 1, "packet_loss on the lossy stream")
    chk.eq(count(kinds_ls, "packet_loss") + count(kinds_ls, "high_rtt"), 0,
           "no path events on the clean stream")
    s.end_encoders()
    obs = (f"{got}; {ff_ep.split(':')[1]}\u2192{codes.get(ff_ep)} "
           f"(packet_loss\u00d7{count(kinds_ff, 'packet_loss')}, high_rtt\u00d7{count(kinds_ff, 'high_rtt')}), "
           f"{ls_ep.split(':')[1]}\u2192{codes.get(ls_ep)}")
    return obs, chk


def sc_late_darkice(s):
    chk = Check()
    if not shutil.which("darkice"):
        return None, "darkice not installed"
    s.h.set_np_mode("follow")
    run, t0 = start_tracking(s, "late_darkice",
                             ["--cli", "--wait=false", "--duration", "30s", "--np", s.h.np_url],
                             streams=0)
    at(t0, 3)
    dk = s.enc.darkice(HARBOR_PORT, "/dark")
    ep = f"{s.h.ip}:{HARBOR_PORT}"
    o = run.finish(90)
    chk.eq(o.rc, 0, "exit status")
    s.check_stderr(chk, o)
    chk.true("Starting empty watch \u2014 will attach as streams appear." in o.lines,
             "the empty-watch line")
    disc = [e for e in o.console_events() if e[1] == "discovered" and e[0] == ep]
    chk.eq(len(disc), 1, "one 'discovered' line for the darkice stream")
    if disc:
        chk.eq(disc[0][2], f"New stream detected \u2014 tracking {ep} (darkice PID {dk.pid})",
               "discovered message")
    page = o.page
    chk.true(page is not None, "a report page")
    if page is not None:
        if page.h2:   # other encoders on this host were found too: multi-stream
            chk.true(f"{ep} darkice (PID {dk.pid})" in page.h2, "darkice's stream card")
        else:
            s.check_stream_meta(chk, o, "darkice", dk.pid, ep)
            kinds = o.page_event_kinds()
            chk.eq(kinds[:1], ["connected"], "first event of the stream")
    s.end_encoders()
    code = code_of_summary(o.summary or "")
    return f"discovered line: {'yes' if disc else 'no'}; {code}; stream in report", chk


def sc_list(s):
    chk = Check()
    missing = [t for t in ("liquidsoap", "darkice") if not shutil.which(t)]
    if missing:
        return None, " and ".join(missing) + " not installed"
    ff = s.enc.ffmpeg(HARBOR_PORT, "/live")
    ls = s.enc.liquidsoap(SECOND_PORT, "/live2")
    dk = s.enc.darkice(HARBOR_PORT, "/dark")
    time.sleep(4)   # past any start-up burst: steady 128 kbit/s from each
    run = s.pathvigil("list", ["--list"])
    o = run.finish(30)
    chk.eq(o.rc, 0, "exit status")
    s.check_stderr(chk, o)
    ours = {ff.pid: "ffmpeg", ls.pid: "liquidsoap", dk.pid: "darkice"}
    port_of = {"ffmpeg": HARBOR_PORT, "liquidsoap": SECOND_PORT, "darkice": HARBOR_PORT}
    points = {"ffmpeg": 15, "liquidsoap": 20, "darkice": 25}
    cands = o.candidates()
    scores = [c[2] for c in cands]
    chk.eq(scores, sorted(scores, reverse=True), "candidates best first")
    seen = []
    for proc, ep, score, reasons in cands:
        if proc not in points or not ep.startswith(s.h.ip + ":"):
            continue
        seen.append(proc)
        chk.eq(ep, f"{s.h.ip}:{port_of[proc]}", f"{proc} endpoint")
        # Each streams 128 kbit/s (16 KB/s), so the console's 2 s pause
        # sees about 32 KB go out and almost nothing come back.
        want = [f"known encoder: {proc}", "station port range", "DJ harbor port (+5)"]
        chk.eq(reasons[:3], want, f"{proc} first reasons")
        up = reasons[3] if len(reasons) > 3 else ""
        ok = up.startswith("sustained upload ~") and up.endswith(" KB/s")
        kb = int(up[len("sustained upload ~"):-len(" KB/s")]) if ok else -1
        chk.true(ok and 20 <= kb <= 48, f"{proc} upload reason about 31 KB over 2 s: {up!r}")
        chk.eq(len(reasons), 4, f"{proc} reason count")
        chk.eq(score, points[proc] + 10 + 25 + 35, f"{proc} score")
    chk.eq(seen, ["darkice", "liquidsoap", "ffmpeg"], "our three encoders, best first")
    s.end_encoders()
    obs = "; ".join(f"{c[0]} {c[2]}" for c in cands if c[1].startswith(s.h.ip + ":"))
    return obs, chk


def sc_fixed_delay(s):
    chk = Check()
    if not s.args.nfq_delay:
        return None, "nfq_delay not built (libnetfilter-queue-dev missing)"
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg()
    time.sleep(2)
    run, t0 = start_tracking(s, "fixed_delay", ["--cli", "--duration", "24s", "--np", s.h.np_url])
    at(t0, 4)
    s.h.delay(200)
    o = run.finish(90)
    s.h.clear_faults()
    kinds = o.page_event_kinds()
    s.check_report(chk, o, "client_path")
    s.check_stream_meta(chk, o, "ffmpeg", ff.pid, f"{s.h.ip}:{HARBOR_PORT}")
    chk.true(count(kinds, "high_rtt") >= 1, "a high_rtt event")
    rtts = [float(d["rtt_ms"]) for d in o.csv_dicts() if d["probe_ok"] == "true"]
    late = [r for r in rtts if r >= 150]
    chk.true(late and all(195 <= r <= 300 for r in late),
             f"delayed probes take 200 ms plus a little: {rtts}")
    s.end_encoders()
    return observed(o, kinds), chk


def sc_ipv6(s):
    chk = Check()
    s.h.set_np_mode("follow")
    ff = s.enc.ffmpeg(ipv6=True)
    time.sleep(2)
    run, _ = start_tracking(s, "ipv6", ["--cli", "--duration", "30s", "--np", s.h.np_url])
    o = run.finish(90)
    kinds = o.page_event_kinds()
    endpoint = f"[{s.h.ip6}]:{HARBOR_PORT}"
    s.check_report(chk, o, "stable")
    if o.page is not None:
        chk.eq(o.page.pair("Endpoint"), endpoint, "page Endpoint")
        chk.eq(o.page.pair("Process"), f"ffmpeg (PID {ff.pid})", "page Process")
        chk.eq(o.page.pair("Remote IP"), s.h.ip6, "page Remote IP")
    chk.true(any(f"tracking {endpoint} (ffmpeg PID {ff.pid})" in l for l in o.lines),
             f"a 'tracking {endpoint}' line on the console")
    chk.eq(kinds[:1], ["connected"], "first event")
    chk.true("live_on" in kinds, "a live_on event (Now Playing follows Icecast)")
    chk.true(all(d["tcp_connected"] == "true" for d in o.csv_dicts()), "TCP up in every sample")
    chk.true(all(d["probe_ok"] == "true" for d in o.csv_dicts()), "every probe ok (over IPv6)")
    chk.true(13 <= len(o.csv_rows) <= 17, f"about 15 samples in 30 s at 2 s, got {len(o.csv_rows)}")
    s.end_encoders()
    return observed(o, kinds), chk


SCENARIOS = [
    ("clean", "clean stream for 30 s", "stable", sc_clean),
    ("congested", "uplink congested (tbf) while streaming", "high_rtt; client_path", sc_congested),
    ("syn_loss", "half the SYNs to the harbor port dropped", "packet_loss; client_path", sc_syn_loss),
    ("restart", "encoder killed, restarted from a new local port", "disconnected, reconnected cycle 2; inconclusive", sc_restart),
    ("congestion_drop", "congestion, then the connection drops", "client_path (rule 1)", sc_congestion_then_drop),
    ("np_off", "Now Playing goes not-live, encoder stays", "live_off; server_side", sc_np_off),
    ("killsource", "Icecast kills the source, NP follows", "disconnected, live_off; mixed", sc_killsource),
    ("frozen", "encoder frozen 10 s, then resumed", "tx_stall; not stable", sc_frozen),
    ("two_encoders", "ffmpeg :8005 + liquidsoap :8015, loss on 8005", "8005 client_path, 8015 stable; overall client_path", sc_two_encoders),
    ("late_darkice", "--wait=false, darkice starts later", "discovered line; stream in report", sc_late_darkice),
    ("list", "--list with ffmpeg, liquidsoap, darkice", "all three, scored, best first", sc_list),
    ("fixed_delay", "200 ms fixed delay (NFQUEUE) on the harbor port", "high_rtt; client_path", sc_fixed_delay),
    ("ipv6", "ffmpeg streams to Icecast over IPv6 for 30 s", "[fd00:198::2]:8005 tracked; stable", sc_ipv6),
    ("path_chain", "PC -> router -> provider -> harbor namespaces, tbf on each link in turn",
     "hop RTTs rise on the congested segment only", path_chain.scenario),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--nfq-delay", default="")
    ap.add_argument("--only", default="")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    if args.nfq_delay and not os.path.exists(args.nfq_delay):
        args.nfq_delay = ""

    if os.geteuid() != 0:
        print("SKIP: the acceptance suite needs root (network namespaces, tc, nftables)")
        return SKIP
    missing = [t for t in REQUIRED_TOOLS if not shutil.which(t)]
    if missing:
        print("SKIP: missing tools: " + ", ".join(missing) + " (scripts/setup installs them)")
        return SKIP
    if not os.access(args.binary, os.X_OK):
        print(f"FAIL: no pathvigil binary at {args.binary}")
        return 1

    only = [n for n in args.only.split(",") if n]
    unknown = [n for n in only if n not in [s[0] for s in SCENARIOS]]
    if unknown:
        print("unknown scenarios: " + ", ".join(unknown))
        return 2

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _on_signal)

    suite = Suite(args)
    results = []
    failed = False
    try:
        suite.h.open()
        print(f"harbor: namespace {suite.h.ns}, Icecast on {suite.h.ip}:{HARBOR_PORT} and "
              f":{SECOND_PORT}, Now Playing at {suite.h.np_url}; work folder {suite.workdir}",
              flush=True)
        for name, what, expected, fn in SCENARIOS:
            if only and name not in only:
                continue
            print(f"--- {name}: {what}", flush=True)
            t = time.monotonic()
            for attempt in (1, 2):
                suite.runs = []
                try:
                    obs, chk = fn(suite)
                    if obs is None:
                        status, obs = "SKIP", chk
                        fails = []
                    else:
                        fails = chk.failures
                        status = "FAIL" if fails else "PASS"
                except Interrupted:
                    raise
                except Exception as e:  # a harness error fails the scenario, not the suite
                    status, obs, fails = "FAIL", f"error: {e}", [traceback.format_exc()]
                finally:
                    suite.h.clear_faults()
                    suite.end_encoders()
                foreign = suite.foreign_streams()
                if not foreign:
                    break
                fails.append("encoder-like connections of another program on this host were "
                             "monitored too: " + ", ".join(foreign))
                status = "FAIL"
                if attempt == 1:
                    print("    another program streamed to " + ", ".join(foreign) +
                          " meanwhile; running the scenario again", flush=True)
            dt = time.monotonic() - t
            for f in fails:
                print(f"    mismatch: {f}", flush=True)
            print(f"    {status} in {dt:.0f}s: {obs}", flush=True)
            results.append((name, expected, obs, status, dt))
            failed = failed or status == "FAIL"
    except Interrupted as e:
        print(f"interrupted ({e}); cleaning up", flush=True)
        failed = True
    finally:
        suite.procs.stop_all()
        suite.h.close()
        if not args.keep and not failed:
            shutil.rmtree(suite.workdir, ignore_errors=True)
        else:
            print(f"work folder kept: {suite.workdir}")

    print("\n| scenario | expected | observed | result | time |")
    print("|---|---|---|---|---|")
    for name, expected, obs, status, dt in results:
        print(f"| {name} | {expected} | {obs} | {status} | {dt:.0f} s |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
