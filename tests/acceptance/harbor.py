"""The station side of the acceptance suite: a network namespace holding a
real Icecast harbor and a Now Playing API, reached from the host (the
presenter's PC) over a veth pair, plus the fault tools that act on that path.

Everything started here is recorded and torn down by Harbor.close(), which
the runner calls from a finally block and from its signal handlers. Only
processes started by this suite are ever signalled, by their own PIDs.
"""

import base64
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))

HARBOR_PORT = 8005     # the DJ harbor port every scenario streams to
SECOND_PORT = 8015     # a second harbor port for the multi-stream case
NP_PORT = 8080         # the station's Now Playing API

# The test-network range reserved for benchmarking (198.18.0.0/15). The
# first free /24 is used, so a suite started while another test holds
# 198.18.0.0/24 does not collide with it; PVACC_SUBNET (for example
# 198.18.77) picks one outright, for a host where other network tests may
# start later and take 198.18.0.0/24 without looking.
SUBNET_CANDIDATES = [f"198.18.{n}" for n in range(0, 16)]

# The station's IPv6 side (fd00::/8, a unique-local range): the PC side gets
# ::1, the namespace side ::2, without duplicate address detection so that
# both work at once. Icecast also listens on the harbor port there.
IP6_HOST = "fd00:198::1"
IP6_STATION = "fd00:198::2"


def run(cmd, check=True, **kw):
    """Runs a short command with an argument vector (never a shell)."""
    return subprocess.run(cmd, check=check, capture_output=True, text=True, **kw)


def wait_until(pred, timeout, step=0.1, what="condition"):
    """Polls pred() until it is true; bounded in time. Returns pred's value."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(step)


class Procs:
    """The processes this suite started, so that only they are ended."""

    def __init__(self):
        self._procs = []

    def start(self, name, cmd, log_path=None, env=None, stdin=None):
        out = open(log_path, "wb") if log_path else subprocess.DEVNULL
        try:
            p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                 env=env, start_new_session=True)
        finally:
            if log_path:
                out.close()
        p.pv_name = name
        p.pv_log = log_path
        self._procs.append(p)
        return p

    def adopt(self, p):
        """Records a process started elsewhere by this suite."""
        self._procs.append(p)

    def forget(self, p):
        """Drops a process that has ended and been waited for."""
        if p in self._procs:
            self._procs.remove(p)

    def stop(self, p, grace=3.0):
        """Ends one process of ours: SIGTERM, then SIGKILL after grace."""
        if p.poll() is None:
            try:
                os.kill(p.pid, signal.SIGCONT)  # a frozen process cannot exit
                os.kill(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                try:
                    os.kill(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=5)
        if p in self._procs:
            self._procs.remove(p)

    def stop_all_except(self, *keep):
        for p in reversed(list(self._procs)):
            if p in keep:
                continue
            try:
                self.stop(p)
            except Exception:
                pass

    def stop_all(self):
        for p in reversed(list(self._procs)):
            try:
                self.stop(p)
            except Exception:
                pass


def _addr_in_use(prefix):
    out = run(["ip", "-4", "-o", "addr", "show"], check=False).stdout
    return f" {prefix}." in out


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_stale():
    """Removes namespaces and host links left by an earlier run of this suite
    that was killed outright (so its finally blocks never ran). Only names
    of this suite's own pattern whose owning PID is gone are touched."""
    out = run(["ip", "netns", "list"], check=False).stdout
    for line in out.splitlines():
        name = line.split()[0] if line.strip() else ""
        if name.startswith("pvacc-") and name[6:].isdigit():
            if not _pid_alive(int(name[6:])):
                run(["ip", "netns", "del", name], check=False)
    out = run(["ip", "-o", "link", "show"], check=False).stdout
    for line in out.splitlines():
        parts = line.split(":")
        if len(parts) < 2:
            continue
        link = parts[1].strip().split("@")[0]
        if link.startswith("pva") and link.endswith("h") and link[3:-1].isdigit():
            if not _pid_alive(int(link[3:-1])):
                run(["ip", "link", "del", link], check=False)


class Harbor:
    """One station in its own network namespace: Icecast on the harbor
    ports and the Now Playing API, both inside; faults applied on the path."""

    def __init__(self, workdir, procs, nfq_delay=None):
        self.workdir = workdir
        self.procs = procs
        self.nfq_delay_bin = nfq_delay
        pid = os.getpid()
        self.ns = f"pvacc-{pid}"
        self.veth_host = f"pva{pid}h"
        self.veth_ns = f"pva{pid}n"
        self.source_password = secrets.token_hex(12)
        self.admin_password = secrets.token_hex(12)
        self.prefix = None
        self.icecast = None
        self.np = None
        self.nfq = None
        self._ns_made = False
        self._faults = []   # undo actions, newest last
        self.np_control = os.path.join(workdir, "np-mode")

    # -- addresses -------------------------------------------------------
    @property
    def host_ip(self):
        return f"{self.prefix}.1"

    @property
    def ip(self):
        return f"{self.prefix}.2"

    @property
    def np_url(self):
        return f"http://{self.ip}:{NP_PORT}"

    @property
    def ip6(self):
        return IP6_STATION

    def source_url(self, port=HARBOR_PORT, mount="/live", ipv6=False):
        host = f"[{self.ip6}]" if ipv6 else self.ip
        return f"icecast://source:{self.source_password}@{host}:{port}{mount}"

    # -- set-up ------------------------------------------------------------
    def open(self):
        remove_stale()
        wanted = os.environ.get("PVACC_SUBNET", "")
        candidates = [wanted] if wanted else SUBNET_CANDIDATES
        for p in candidates:
            if not _addr_in_use(p):
                self.prefix = p
                break
        if self.prefix is None:
            raise RuntimeError("no free 198.18.x.0/24 test subnet on this host")
        run(["ip", "netns", "add", self.ns])
        self._ns_made = True
        run(["ip", "link", "add", self.veth_host, "type", "veth", "peer", "name", self.veth_ns])
        run(["ip", "link", "set", self.veth_ns, "netns", self.ns])
        run(["ip", "addr", "add", f"{self.host_ip}/24", "dev", self.veth_host])
        run(["ip", "link", "set", self.veth_host, "up"])
        self.ns_run(["ip", "addr", "add", f"{self.ip}/24", "dev", self.veth_ns])
        self.ns_run(["ip", "link", "set", self.veth_ns, "up"])
        self.ns_run(["ip", "link", "set", "lo", "up"])
        run(["ip", "-6", "addr", "add", f"{IP6_HOST}/64", "dev", self.veth_host, "nodad"])
        self.ns_run(["ip", "-6", "addr", "add", f"{IP6_STATION}/64", "dev", self.veth_ns, "nodad"])
        self._start_icecast()
        self.set_np_mode("follow")
        self._start_np()

    def ns_run(self, cmd, check=True):
        return run(["ip", "netns", "exec", self.ns] + cmd, check=check)

    def ns_cmd(self, cmd):
        return ["ip", "netns", "exec", self.ns] + cmd

    def _start_icecast(self):
        # Icecast drops root for icecast2:icecast, so its log folder must be
        # writable by that user and reachable through world-searchable parents.
        logdir = os.path.join(self.workdir, "icecast-logs")
        os.makedirs(logdir, exist_ok=True)
        os.chmod(self.workdir, 0o755)
        shutil.chown(logdir, "icecast2", "icecast")
        conf = os.path.join(self.workdir, "icecast.xml")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(f"""<icecast>
  <location>acceptance</location>
  <admin>acceptance@invalid</admin>
  <limits>
    <clients>50</clients>
    <sources>8</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <!-- A frozen encoder is kept for 30 s of silence, longer than the
         freeze scenario, so that only the PC side sees the stall. -->
    <source-timeout>30</source-timeout>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>{self.source_password}</source-password>
    <relay-password>{self.source_password}</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>{self.admin_password}</admin-password>
  </authentication>
  <hostname>{self.ip}</hostname>
  <listen-socket><port>{HARBOR_PORT}</port><bind-address>{self.ip}</bind-address></listen-socket>
  <listen-socket><port>{SECOND_PORT}</port><bind-address>{self.ip}</bind-address></listen-socket>
  <listen-socket><port>{HARBOR_PORT}</port><bind-address>{self.ip6}</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>{logdir}</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    <changeowner><user>icecast2</user><group>icecast</group></changeowner>
  </security>
</icecast>
""")
        os.chmod(conf, 0o600)
        self.icecast = self.procs.start(
            "icecast2", self.ns_cmd(["icecast2", "-c", conf]),
            log_path=os.path.join(self.workdir, "icecast.out"))
        wait_until(lambda: self._status() is not None or self._dead(self.icecast),
                   15, what="icecast to listen")
        if self._dead(self.icecast):
            raise RuntimeError("icecast2 exited at start; see " + self.icecast.pv_log)

    def _start_np(self):
        self.np = self.procs.start(
            "np_server",
            self.ns_cmd([sys_python(), os.path.join(HERE, "np_server.py"),
                         "--bind", self.ip, "--port", str(NP_PORT),
                         "--control", self.np_control,
                         "--template", os.path.join(HERE, "nowplaying-array.json"),
                         "--icecast-status", f"http://{self.ip}:{HARBOR_PORT}/status-json.xsl",
                         "--mount", "/live"]),
            log_path=os.path.join(self.workdir, "np_server.out"))
        wait_until(lambda: self.np_live() is not None or self._dead(self.np), 15,
                   what="the Now Playing server")
        if self._dead(self.np):
            raise RuntimeError("np_server exited at start; see " + self.np.pv_log)

    @staticmethod
    def _dead(p):
        return p.poll() is not None

    # -- station state -------------------------------------------------------
    def _status(self):
        try:
            with urllib.request.urlopen(f"http://{self.ip}:{HARBOR_PORT}/status-json.xsl",
                                        timeout=1.0) as r:
                return json.load(r)
        except Exception:
            return None

    def mounts(self):
        """Mount points on which Icecast currently has a source."""
        doc = self._status() or {}
        src = doc.get("icestats", {}).get("source", [])
        if isinstance(src, dict):
            src = [src]
        out = set()
        for s in src:
            url = s.get("listenurl", "")
            i = url.find("/", len("http://"))
            if i >= 0:
                out.add(url[i:])
        return out

    def wait_mounted(self, mount, timeout=15):
        wait_until(lambda: mount in self.mounts(), timeout, step=0.2,
                   what=f"a source on {mount}")

    def wait_unmounted(self, mount, timeout=15):
        wait_until(lambda: mount not in self.mounts(), timeout, step=0.2,
                   what=f"{mount} to be released")

    def set_np_mode(self, mode):
        assert mode in ("follow", "live", "off")
        tmp = self.np_control + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(mode + "\n")
        os.replace(tmp, self.np_control)

    def np_live(self):
        try:
            with urllib.request.urlopen(self.np_url + "/api/nowplaying", timeout=1.0) as r:
                return {"live": json.load(r)[0]["live"]["is_live"]}
        except Exception:
            return None

    def kill_source(self, mount="/live"):
        """Has Icecast itself drop the source (the admin's killsource)."""
        req = urllib.request.Request(
            f"http://{self.ip}:{HARBOR_PORT}/admin/killsource?mount={mount}")
        token = f"admin:{self.admin_password}".encode()
        req.add_header("Authorization", "Basic " + base64.b64encode(token).decode())
        with urllib.request.urlopen(req, timeout=3.0) as r:
            body = r.read().decode("utf-8", "replace")
        if "Source Removed" not in body and "success" not in body.lower():
            raise RuntimeError("killsource did not confirm: " + body[:200])

    # -- faults --------------------------------------------------------------
    def congest(self, rate="64kbit"):
        """A congested uplink: the host side of the link drains at `rate`
        while the encoder pushes 128 kbit/s, so the queue (and the RTT of
        every packet behind it) fills up to the 500 ms latency bound."""
        run(["tc", "qdisc", "add", "dev", self.veth_host, "root", "tbf",
             "rate", rate, "burst", "3000", "latency", "500ms"])
        self._faults.append(("tc", ["tc", "qdisc", "del", "dev", self.veth_host, "root"]))

    def drop_syns(self, port=HARBOR_PORT, mod=2):
        """Drops one in `mod` of the connection attempts (SYNs) to `port`
        that arrive over the link from the PC, so new connections from the
        PC see loss while established ones do not. The station's own calls
        (the Now Playing API reading Icecast's status) come in over lo and
        stay untouched."""
        table = f"pvacc_loss_{port}"
        rules = (f"table inet {table} {{\n"
                 f"  chain input {{\n"
                 f"    type filter hook input priority -10; policy accept;\n"
                 f"    iifname \"{self.veth_ns}\" tcp dport {port} "
                 f"tcp flags & (syn | ack) == syn "
                 f"numgen random mod {mod} 0 drop\n"
                 f"  }}\n"
                 f"}}\n")
        p = subprocess.run(self.ns_cmd(["nft", "-f", "-"]), input=rules, text=True,
                           capture_output=True)
        if p.returncode != 0:
            raise RuntimeError("nft: " + p.stderr.strip())
        self._faults.append(("nft", self.ns_cmd(["nft", "delete", "table", "inet", table])))

    def delay(self, ms, port=HARBOR_PORT):
        """Holds every packet to `port` at the station for `ms` ms (NFQUEUE
        and the suite's own delayer)."""
        if not self.nfq_delay_bin:
            raise RuntimeError("nfq_delay was not built (libnetfilter-queue missing)")
        self.nfq = self.procs.start(
            "nfq_delay", self.ns_cmd([self.nfq_delay_bin, "0", str(ms)]),
            log_path=os.path.join(self.workdir, "nfq_delay.out"))
        # The delayer prints its line once bound to the queue; packets queued
        # before that would be let through by --queue-bypass, not delayed.
        wait_until(lambda: self.nfq.poll() is not None or
                   "nfq_delay: queue" in _read(self.nfq.pv_log), 10,
                   what="nfq_delay to bind its queue")
        if self.nfq.poll() is not None:
            raise RuntimeError("nfq_delay exited at start; see " + self.nfq.pv_log)
        rule = ["INPUT", "-i", self.veth_ns, "-p", "tcp", "--dport", str(port),
                "-j", "NFQUEUE", "--queue-num", "0", "--queue-bypass"]
        self.ns_run(["iptables", "-A"] + rule)
        self._faults.append(("iptables", self.ns_cmd(["iptables", "-D"] + rule)))

    def clear_faults(self):
        while self._faults:
            _, cmd = self._faults.pop()
            run(cmd, check=False)
        if self.nfq is not None:
            self.procs.stop(self.nfq)
            self.nfq = None

    # -- tear-down -------------------------------------------------------------
    def close(self):
        try:
            self.clear_faults()
        finally:
            for p in (self.np, self.icecast):
                if p is not None:
                    try:
                        self.procs.stop(p)
                    except Exception:
                        pass
            self.np = self.icecast = None
            if self._ns_made:
                run(["ip", "link", "del", self.veth_host], check=False)
                run(["ip", "netns", "del", self.ns], check=False)
                self._ns_made = False


def sys_python():
    return sys.executable or "python3"


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def free_loopback_port():
    """A loopback port with nothing listening on it (bound, then released)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_workdir():
    return tempfile.mkdtemp(prefix="pvacc-")
