#!/usr/bin/env python3
"""A station's Now Playing API for the acceptance suite.

Serves GET /api/nowplaying in the AzuraCast array shape (one record per
station; the first station is the one the presenter streams to). Whether the
first station is live is decided per request by the mode in a control file:

  follow  live while Icecast has a source on the watched mount, read from
          Icecast's own status-json.xsl (what a real station's API does,
          with no caching delay)
  live    always live
  off     never live

The control file is re-read on every request, so a scenario switches the
flag by rewriting it. Runs inside the station's network namespace.
"""

import argparse
import copy
import json
import sys
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STREAMER = "DJ Acceptance"


def icecast_mounts(status_url):
    """Mount points that currently have a source, per Icecast's status."""
    with urllib.request.urlopen(status_url, timeout=1.0) as resp:
        doc = json.load(resp)
    sources = doc.get("icestats", {}).get("source", [])
    # Icecast gives one object for a single source and a list for several.
    if isinstance(sources, dict):
        sources = [sources]
    mounts = set()
    for s in sources:
        url = s.get("listenurl", "")
        # listenurl is http://host:port/mount
        idx = url.find("/", len("http://"))
        if idx >= 0:
            mounts.add(url[idx:])
    return mounts


class Handler(BaseHTTPRequestHandler):
    server_version = "pv-acceptance-np/1"

    def log_message(self, fmt, *args):  # keep the suite's output readable
        pass

    def do_GET(self):
        if self.path.rstrip("/") != "/api/nowplaying":
            self.send_error(404)
            return
        cfg = self.server.cfg
        try:
            with open(cfg.control, encoding="utf-8") as f:
                mode = f.read().strip()
        except OSError:
            mode = "off"
        if mode == "follow":
            try:
                live = cfg.mount in icecast_mounts(cfg.icecast_status)
            except Exception:  # Icecast unreachable: the API answers not live
                live = False
        else:
            live = mode == "live"
        body = copy.deepcopy(self.server.template)
        first = body[0]["live"]
        first["is_live"] = live
        first["streamer_name"] = STREAMER if live else ""
        first["broadcast_start"] = 1765798500 if live else None
        data = json.dumps(body).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--template", required=True)
    ap.add_argument("--icecast-status", required=True)
    ap.add_argument("--mount", default="/live")
    cfg = ap.parse_args()
    with open(cfg.template, encoding="utf-8") as f:
        template = json.load(f)
    srv = ThreadingHTTPServer((cfg.bind, cfg.port), Handler)
    srv.cfg = cfg
    srv.template = template
    print("np_server ready", flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
