"""Real encoders on the host (the presenter's PC) streaming to the harbor:
ffmpeg, Liquidsoap and DarkIce, each a 128 kbit/s MP3 stream of a sine tone.
"""

import os
import signal
import subprocess

from harbor import HARBOR_PORT, wait_until


class Encoders:
    def __init__(self, harbor, procs, workdir):
        self.h = harbor
        self.procs = procs
        self.workdir = workdir
        self._n = 0

    def _log(self, name):
        self._n += 1
        return os.path.join(self.workdir, f"{self._n:02d}-{name}.out")

    def _started(self, p, mount, timeout=15):
        """Waits until the encoder is on air: its mount is taken while the
        encoder itself still runs (a refused encoder exits)."""
        wait_until(lambda: p.poll() is not None or mount in self.h.mounts(), timeout,
                   step=0.2, what=f"{p.pv_name} on {mount}")
        if p.poll() is not None:
            raise RuntimeError(f"{p.pv_name} exited ({p.returncode}) before going on air; "
                               f"see {p.pv_log}")
        return p

    def ffmpeg(self, port=HARBOR_PORT, mount="/live", wait=True, ipv6=False):
        self.h.wait_unmounted(mount)
        p = self.procs.start("ffmpeg", [
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning",
            "-re", "-f", "lavfi", "-i", "sine=frequency=440",
            "-c:a", "libmp3lame", "-b:a", "128k",
            "-content_type", "audio/mpeg", "-f", "mp3",
            self.h.source_url(port, mount, ipv6=ipv6)], log_path=self._log("ffmpeg"))
        if wait:
            self._started(p, mount)
        return p

    def liquidsoap(self, port, mount, wait=True):
        self.h.wait_unmounted(mount)
        script = os.path.join(self.workdir, f"liquidsoap{mount.replace('/', '-')}.liq")
        with open(script, "w", encoding="utf-8") as f:
            # Liquidsoap refuses root unless told; the suite runs as root to
            # make namespaces, and the encoder must run on the host side.
            f.write(f"""settings.init.allow_root.set(true)
settings.log.stdout.set(true)
settings.log.file.set(false)
output.icecast(%mp3(bitrate=128), host="{self.h.ip}", port={port},
  password="{self.h.source_password}", mount="{mount}", sine(440.))
""")
        os.chmod(script, 0o600)
        p = self.procs.start("liquidsoap", ["liquidsoap", script],
                             log_path=self._log("liquidsoap"))
        if wait:
            self._started(p, mount, timeout=30)
        return p

    def darkice(self, port=HARBOR_PORT, mount="/dark", wait=True):
        """DarkIce reads from an ALSA device, and this machine has no sound
        card: an ALSA `file` PCM over the `null` PCM takes its capture data
        from a FIFO, which ffmpeg fills with raw PCM at real-time pace (-re).
        The FIFO's pace is what paces DarkIce."""
        self.h.wait_unmounted(mount)
        tag = f"darkice{self._n + 1}"
        home = os.path.join(self.workdir, tag + "-home")
        os.makedirs(home, exist_ok=True)
        fifo = os.path.join(self.workdir, tag + ".pcm")
        os.mkfifo(fifo)
        with open(os.path.join(home, ".asoundrc"), "w", encoding="utf-8") as f:
            f.write(f"""pcm.pvfifo {{
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "{fifo}"
  format "raw"
}}
""")
        cfg = os.path.join(self.workdir, tag + ".cfg")
        with open(cfg, "w", encoding="utf-8") as f:
            f.write(f"""[general]
duration = 0
bufferSecs = 1
reconnect = yes

[input]
device = pvfifo
sampleRate = 44100
bitsPerSample = 16
channel = 2

[icecast2-0]
bitrateMode = cbr
format = mp3
bitrate = 128
server = {self.h.ip}
port = {port}
password = {self.h.source_password}
mountPoint = {mount.lstrip('/')}
""")
        os.chmod(cfg, 0o600)
        self.procs.start("pcm-feed", [
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning",
            "-re", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100",
            "-ac", "2", "-f", "s16le", "-y", fifo], log_path=self._log("pcm-feed"))
        p = self.procs.start("darkice", ["darkice", "-c", cfg],
                             log_path=self._log("darkice"),
                             env=dict(os.environ, HOME=home))
        if wait:
            self._started(p, mount, timeout=30)
        return p

    @staticmethod
    def freeze(p):
        os.kill(p.pid, signal.SIGSTOP)

    @staticmethod
    def thaw(p):
        os.kill(p.pid, signal.SIGCONT)

    def kill(self, p):
        """Kills an encoder outright (SIGKILL), as a crash would."""
        if p.poll() is None:
            os.kill(p.pid, signal.SIGKILL)
            p.wait(timeout=5)
        self.procs.stop(p)

    def stop_all(self):
        self.procs.stop_all_except(self.h.icecast, self.h.np)


def kill_connection(dst_ip, dport):
    """Aborts the host's established TCP connections to dst_ip:dport from
    the kernel side (SOCK_DESTROY), as a reset on the path would; the
    owning encoder sees the write fail."""
    r = subprocess.run(["ss", "-K", "-t", "dst", dst_ip, "dport", "=", str(dport)],
                       capture_output=True, text=True)
    killed = [l for l in r.stdout.splitlines()[1:] if l.strip()]
    if r.returncode != 0 or not killed:
        raise RuntimeError(f"ss -K killed nothing: {r.stderr.strip() or r.stdout.strip()}")
    return len(killed)
