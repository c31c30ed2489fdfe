"""Reads what one console run left behind: its standard output, the report
page, the CSV timeline and the verdict text."""

import csv
import os
import re
from html.parser import HTMLParser

# The line after a verdict's details that says where on the path the
# trouble sat (on screen and in the verdict text).
WHERE = "Where on the path: "

# The fixed verdict sentences and the code each one stands for. A summary
# that is not here (the multi-stream sentences) is matched by pattern.
SUMMARY_CODES = {
    "No dropouts detected during this session. Path looked stable.": "stable",
    "Dropouts correlate with elevated latency and/or probe loss on the path from this PC "
    "to the harbor \u2014 consistent with home-network / ISP jitter.": "client_path",
    "TCP session dropped while path RTT was already high \u2014 likely client-side path "
    "quality.": "client_path",
    "Server Now Playing flipped off while the local TCP session stayed up \u2014 investigate "
    "harbor/auth/schedule on the server.": "server_side",
    "Encoder TCP dropped and server reported not live; path probes looked clean \u2014 could "
    "be encoder software, firewall reset, or server close.": "mixed",
    "Encoder TCP dropped without prior RTT/loss spikes. Could be sleep/firewall/encoder "
    "crash rather than sustained jitter.": "inconclusive",
    "Path quality issues were observed (high RTT or probe loss), even if a full disconnect "
    "was not captured.": "client_path",
    "Events were recorded but do not clearly point to path vs server.": "inconclusive",
    "No streams were monitored.": "inconclusive",
    "Streams disagree \u2014 some look like path issues, others server-side. Review each "
    "stream section.": "mixed",
}
MULTI_PATTERNS = [
    (re.compile(r"^\d+ of \d+ streams show path-quality signals around dropouts\.$"), "client_path"),
    (re.compile(r"^\d+ of \d+ streams look server-side\.$"), "server_side"),
    (re.compile(r"^All \d+ streams looked stable\.$"), "stable"),
    (re.compile(r"^Monitored \d+ streams \(\d+ disconnect events\)\. See per-stream verdicts below\.$"),
     "inconclusive"),
]

CODES = ("client_path", "server_side", "mixed", "inconclusive", "stable")


def code_of_summary(summary):
    if summary in SUMMARY_CODES:
        return SUMMARY_CODES[summary]
    for pat, code in MULTI_PATTERNS:
        if pat.match(summary):
            return code
    return None


class Page(HTMLParser):
    """The parts of a report page the suite checks: the verdict card's
    classes, the key/value pairs, the second-level headings (stream cards)
    and every table as header cells plus rows of cell texts."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.verdict_classes = []     # class lists of verdict cards, in order
        self.pairs = []               # (key, value) in order
        self.h2 = []                  # heading texts in order
        self.tables = []              # {"head": [...], "rows": [[...]]}
        self._stack = []              # open elements: (tag, classes)
        self._text = None             # text collector of the current capture
        self._capture = None          # ("k"|"v"|"h2"|"cell")
        self._key = None
        self._row = None
        self._cell_is_head = False
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        classes = []
        for k, v in attrs:
            if k == "class" and v:
                classes = v.split()
        if tag not in ("meta", "br", "img", "link", "hr", "input"):
            self._stack.append((tag, classes))
        if "card" in classes and "verdict" in classes:
            self.verdict_classes.append(classes)
        if tag == "div" and ("k" in classes or "v" in classes) and self._capture is None:
            self._capture = ("k" if "k" in classes else "v", len(self._stack))
            self._text = []
        elif tag == "h2" and self._capture is None:
            self._capture = ("h2", len(self._stack))
            self._text = []
        elif tag == "table":
            # Each table belongs to the stream card whose heading came last
            # (-1: before any heading, as on the single-stream page).
            self.tables.append({"head": [], "rows": [], "section": len(self.h2) - 1})
        elif tag == "tr" and self.tables:
            self._row = []
        elif tag in ("td", "th") and self._row is not None and self._capture is None:
            self._capture = ("cell", len(self._stack))
            self._cell_is_head = tag == "th"
            self._text = []

    def handle_endtag(self, tag):
        if self._capture is not None and len(self._stack) == self._capture[1]:
            kind = self._capture[0]
            text = " ".join("".join(self._text).split())
            self._capture = None
            if kind == "k":
                self._key = text
            elif kind == "v":
                self.pairs.append((self._key, text))
                self._key = None
            elif kind == "h2":
                self.h2.append(text)
            elif kind == "cell":
                self._row.append(text)
        if tag == "tr" and self._row is not None and self.tables:
            t = self.tables[-1]
            if self._cell_is_head and not t["head"]:
                t["head"] = self._row
            else:
                t["rows"].append(self._row)
            self._row = None
        # Pop up to and including the matching element.
        for i in range(len(self._stack) - 1, -1, -1):
            if self._stack[i][0] == tag:
                del self._stack[i:]
                break

    def handle_data(self, data):
        if self._capture is not None:
            self._text.append(data)

    def event_tables(self):
        return [t for t in self.tables if t["head"] == ["Time", "Kind", "RTT", "Message"]]

    def stream_event_rows(self, section):
        """Event rows of one stream card (by heading index); -1 for the
        single-stream page. A card with no events has no table."""
        for t in self.event_tables():
            if t["section"] == section:
                return t["rows"]
        return []

    def pair(self, key):
        for k, v in self.pairs:
            if k == key:
                return v
        return None

    def verdict_code(self):
        """The code among the classes of the (first) verdict card."""
        if not self.verdict_classes:
            return None
        for c in self.verdict_classes[0]:
            if c in CODES:
                return c
        return None


class Outcome:
    """One finished run: exit status, output lines and the report files."""

    def __init__(self, rc, stdout_text):
        self.rc = rc
        self.stdout = stdout_text
        self.lines = stdout_text.replace("\r", "\n").split("\n")
        self.summary = None
        self.details = []
        self.where = None  # the "Where on the path: " line after the details
        self.html_path = self.csv_path = None
        self._parse_stdout()
        self.page = None
        self.csv_rows = []
        self.csv_head = []
        self.verdict_text = None
        if self.html_path and os.path.exists(self.html_path):
            with open(self.html_path, encoding="utf-8") as f:
                self.page_html = f.read()
            self.page = Page(self.page_html)
            verdict_path = self.html_path[: -len(".html")] + "-verdict.txt"
            if os.path.exists(verdict_path):
                with open(verdict_path, encoding="utf-8") as f:
                    self.verdict_text = f.read()
        if self.csv_path and os.path.exists(self.csv_path):
            with open(self.csv_path, encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
            if rows:
                self.csv_head, self.csv_rows = rows[0], rows[1:]

    def _parse_stdout(self):
        ls = self.lines
        for i, line in enumerate(ls):
            if line.startswith("VERDICT: "):
                self.summary = line[len("VERDICT: "):]
                j = i + 1
                while j < len(ls) and ls[j].startswith(" - "):
                    self.details.append(ls[j][3:])
                    j += 1
                if j < len(ls) and ls[j].startswith(WHERE):
                    self.where = ls[j][len(WHERE):]
            if line == "Report written to:" and i + 2 < len(ls):
                self.html_path = ls[i + 1].strip()
                self.csv_path = ls[i + 2].strip()

    # -- views ---------------------------------------------------------------
    def verdict_text_summary(self):
        if not self.verdict_text:
            return None
        return self.verdict_text.split("\n", 1)[0]

    def verdict_text_details(self):
        if not self.verdict_text:
            return []
        parts = self.verdict_text.split("\n")
        return [p for p in parts[2:] if p and not p.startswith(WHERE)]

    def verdict_text_where(self):
        """The verdict text's "Where on the path: " line, without its label."""
        for p in (self.verdict_text or "").split("\n"):
            if p.startswith(WHERE):
                return p[len(WHERE):]
        return None

    def csv_dicts(self):
        return [dict(zip(self.csv_head, r)) for r in self.csv_rows]

    def notes(self, stream=None):
        return [d.get("note", "") for d in self.csv_dicts()
                if stream is None or d.get("stream") == stream]

    def page_event_kinds(self, section=-1):
        """Kinds in a page's events table: the single-stream page's by
        default, else the stream card with that heading index."""
        rows = self.page.stream_event_rows(section) if self.page else []
        return [r[1] for r in rows if len(r) >= 2]

    def page_event_messages(self, section=-1):
        rows = self.page.stream_event_rows(section) if self.page else []
        return [(r[1], r[3]) for r in rows if len(r) >= 4]

    def console_events(self):
        """(key, kind, message) of every event line on standard output."""
        out = []
        pat = re.compile(r"^\d\d:\d\d:\d\d  \[([^\]]*)\] \[([a-z_]+)\] (.*)$")
        for line in self.lines:
            m = pat.match(line)
            if m:
                out.append(m.groups())
        return out

    def candidates(self):
        """The printed candidate list: (process, endpoint, score, reasons)."""
        out = []
        pat = re.compile(r"^  (\d+)\) (.*)  (\S+)  score=(-?\d+)$")
        ls = self.lines
        for i, line in enumerate(ls):
            m = pat.match(line)
            if m and i + 1 < len(ls) and ls[i + 1].startswith("      "):
                reasons = ls[i + 1][6:]
                out.append((m.group(2).rstrip(), m.group(3), int(m.group(4)),
                            reasons.split("; ") if reasons else []))
        return out
