#!/usr/bin/env python3
"""The two ends of the soak's streams, standing in for a radio server's
harbor and for an encoder on the presenter's PC.

  soak_peer.py listen ADDR PORT[,PORT...] --seconds N
      Accepts on every port and reads and discards what arrives. SIGUSR1
      closes every accepted connection at once (the server dropping its
      sources). Prints "ready" when all ports listen.
  soak_peer.py encode ADDR PORT[,PORT...] --rate BYTES_PER_S --seconds N
      Holds one connection to every port and sends BYTES_PER_S on each, in
      100 ms slices, like an encoder streaming at a fixed bit rate. A
      connection the server closes or resets is opened again 2 s later.

Both end by themselves after N seconds, so nothing outlives a soak that was
killed outright.
"""

import argparse
import errno
import selectors
import signal
import socket
import sys
import time

SLICE = 0.1        # s between sends
RECONNECT = 2.0    # s from a lost connection to the next attempt
CONNECT_TIMEOUT = 3.0  # s


def listen(addr, ports, seconds):
    sel = selectors.DefaultSelector()
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((addr, port))
        s.listen(16)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, "listen")
    drop = [False]
    signal.signal(signal.SIGUSR1, lambda *_: drop.__setitem__(0, True))
    print("ready", flush=True)
    conns = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if drop[0]:
            drop[0] = False
            for c in list(conns):
                sel.unregister(c)
                c.close()
            conns.clear()
        for key, _ in sel.select(timeout=0.5):
            s = key.fileobj
            if key.data == "listen":
                try:
                    c, _ = s.accept()
                except OSError:
                    continue
                c.setblocking(False)
                sel.register(c, selectors.EVENT_READ, "conn")
                conns.add(c)
                continue
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                conns.discard(s)


class Stream:
    def __init__(self, addr, port):
        self.addr, self.port = addr, port
        self.sock = None
        self.retry_at = 0.0

    def lost(self, now):
        if self.sock is not None:
            self.sock.close()
        self.sock = None
        self.retry_at = now + RECONNECT

    def connect(self, now):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(CONNECT_TIMEOUT)
        try:
            s.connect((self.addr, self.port))
        except OSError:
            s.close()
            self.retry_at = now + RECONNECT
            return
        s.setblocking(False)
        self.sock = s

    def tick(self, now, chunk):
        if self.sock is None:
            if now >= self.retry_at:
                self.connect(now)
            return
        try:
            # The server sends nothing; readable means it closed or reset.
            if self.sock.recv(4096, socket.MSG_DONTWAIT) == b"":
                self.lost(now)
                return
        except BlockingIOError:
            pass
        except OSError:
            self.lost(now)
            return
        try:
            self.sock.send(chunk)
        except BlockingIOError:
            pass  # the path is full: the encoder's buffer would overflow too
        except OSError as e:
            if e.errno not in (errno.EAGAIN,):
                self.lost(now)


def encode(addr, ports, rate, seconds):
    streams = [Stream(addr, p) for p in ports]
    chunk = b"\xff\xfb" * max(1, int(rate * SLICE) // 2)  # MP3-like frame sync bytes
    end = time.monotonic() + seconds
    next_at = time.monotonic()
    while time.monotonic() < end:
        now = time.monotonic()
        for s in streams:
            s.tick(now, chunk)
        next_at += SLICE
        time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["listen", "encode"])
    ap.add_argument("addr")
    ap.add_argument("ports")
    ap.add_argument("--rate", type=int, default=16000)
    ap.add_argument("--seconds", type=float, required=True)
    a = ap.parse_args()
    ports = [int(p) for p in a.ports.split(",")]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if a.mode == "listen":
        listen(a.addr, ports, a.seconds)
    else:
        encode(a.addr, ports, a.rate, a.seconds)


if __name__ == "__main__":
    main()
