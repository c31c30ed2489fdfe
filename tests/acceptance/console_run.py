"""One run of the real pathvigil binary in console mode, on a pseudo-terminal
(as a presenter would start it), with its output collected as it comes."""

import os
import re
import signal
import subprocess
import threading
import time
import tty

from report_reader import Outcome


class ConsoleRun:
    def __init__(self, binary, argv, workdir, env, procs):
        self.binary = binary
        self.argv = argv
        self.workdir = workdir
        self.env = env
        self.procs = procs
        self.proc = None
        self._buf = bytearray()
        self._lock = threading.Lock()
        self._reader = None
        self.started_at = None
        self.log_path = os.path.join(workdir, "stdout.txt")

    def start(self):
        master, slave = os.openpty()
        # Raw mode: no newline translation, so the bytes are the program's own.
        tty.setraw(slave)
        err = open(os.path.join(self.workdir, "stderr.txt"), "wb")
        try:
            self.proc = subprocess.Popen([self.binary] + self.argv, stdin=subprocess.DEVNULL,
                                         stdout=slave, stderr=err,
                                         env=self.env, start_new_session=True)
        finally:
            os.close(slave)
            err.close()
        self.proc.pv_name = "pathvigil"
        self.proc.pv_log = self.log_path
        self.procs.adopt(self.proc)
        self.started_at = time.monotonic()
        self._reader = threading.Thread(target=self._read, args=(master,), daemon=True)
        self._reader.start()
        return self

    def _read(self, fd):
        with open(self.log_path, "wb") as log:
            while True:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # EIO once the program has closed the terminal
                    break
                if not chunk:
                    break
                log.write(chunk)
                log.flush()
                with self._lock:
                    self._buf += chunk
        os.close(fd)

    def text(self):
        with self._lock:
            return self._buf.decode("utf-8", "replace")

    def elapsed(self):
        return time.monotonic() - self.started_at

    def wait_for(self, pattern, timeout):
        """Waits until a line of output matches; bounded by timeout."""
        pat = re.compile(pattern, re.M)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            m = pat.search(self.text().replace("\r", "\n"))
            if m:
                return m
            if self.proc.poll() is not None:
                time.sleep(0.2)
                m = pat.search(self.text().replace("\r", "\n"))
                if m:
                    return m
                raise AssertionError(f"pathvigil ended (status {self.proc.returncode}) before "
                                     f"printing /{pattern}/; output:\n{self.text()[-2000:]}")
            time.sleep(0.1)
        raise AssertionError(f"no /{pattern}/ within {timeout:.0f}s; output:\n{self.text()[-2000:]}")

    def sleep_until(self, t_since_start):
        """Sleeps until t seconds after the program started."""
        d = self.started_at + t_since_start - time.monotonic()
        if d > 0:
            time.sleep(d)

    def interrupt(self):
        os.kill(self.proc.pid, signal.SIGINT)

    def finish(self, timeout):
        """Waits for the program to end by itself, then reads what it wrote."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.procs.stop(self.proc)
            raise AssertionError(f"pathvigil still running {timeout:.0f}s after its stop time; "
                                 f"output:\n{self.text()[-2000:]}")
        self._reader.join(timeout=5)
        self.procs.forget(self.proc)
        with open(os.path.join(self.workdir, "stderr.txt"), encoding="utf-8",
                  errors="replace") as f:
            err = f.read()
        out = Outcome(self.proc.returncode, self.text())
        out.stderr = err
        return out
