/*
 * Provides the shared parts of the report pages: HTML escaping, the page head with its style
 * sheet, the page end, key/value pairs, and the events and samples tables. Each table writes its
 * opening tags to the BufferedWriter directly, then builds its rows in a RowBatch. Fixed markup
 * and numbers are written at the pointer from Room and fixed with Commit, and recorded texts go in
 * through AddEscaped. Send hands the batch on before the closing tags are written directly. Texts
 * made only of plain bytes are copied unescaped; other texts are escaped into one reused scratch
 * string.
 */
#include "report/page_parts.h"

#include <fmt/format.h>

#include <cstring>
#include <iterator>

#include "base/safe_text.h"
#include "base/text.h"

namespace pv {
namespace {

// The report pages' rules after kPageBaseStyle. Verdict cards take their
// left border colour from the verdict code; any other code keeps the
// accent colour.
constexpr std::string_view kStyle = R"(.verdict{border-left:4px solid var(--accent)}
.verdict.client_path{border-left-color:var(--warn)}
.verdict.server_side{border-left-color:var(--bad)}
.verdict.stable{border-left-color:var(--ok)}
.label{font-size:.75rem;text-transform:uppercase;letter-spacing:.06em;color:var(--muted)}
.label.sec{margin-top:1rem}
.k{color:var(--muted);font-size:.8rem}
.v{font-weight:600}
.meta{display:grid;grid-template-columns:repeat(auto-fit,minmax(180px,1fr));gap:.75rem}
.pairs{display:flex;flex-wrap:wrap;gap:.75rem 1.25rem;margin:0 0 .75rem}
.summary{font-size:1.05rem}
.muted{color:var(--muted)}
h2{font-size:1.1rem;margin:0 0 .5rem}
h2 .proc{color:var(--muted);font-size:.9rem;font-weight:500}
table{width:100%;border-collapse:collapse;font-size:.85rem}
th,td{text-align:left;padding:.4rem .5rem;border-bottom:1px solid #2a3542}
th{color:var(--muted);font-weight:600}
ul{color:var(--muted);margin:.5rem 0 0;padding-left:1.1rem}
code{background:#0c1015;padding:.1rem .35rem;border-radius:4px}
.chart{display:block;width:100%;height:auto;margin:.25rem 0 .5rem}
@media print{.chart{background:#fff}.chart text{fill:#333}.chart .grid{stroke:#ddd}.chart .axis{stroke:#555}}
)";

constexpr std::string_view kDash = "\xE2\x80\x94";

constexpr size_t kDashLen = 3;  // bytes of the em dash

char* PutRTTCell(char* p, double ms) {
  // A negative time is written as kDash instead of a number; otherwise the value goes through
  // PutFixed with zero decimals.
  if (ms < 0) {
    std::memcpy(p, kDash.data(), kDashLen);
    return p + kDashLen;
  }
  return PutFixed(p, ms, 0);
}

// Bytes that stand for themselves in HTML text and attribute values:
// printable ASCII and tab other than & < > " and '. Anything else (control
// characters included) takes AppendEscaped.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    // The table is built at compile time. Bytes from 0x80 up are never plain, so any UTF-8 text
    // takes AppendEscaped, which copies valid multibyte letters through.
    for (int c = 0x20; c < 0x7F; c++) plain[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
    plain[static_cast<int>('\t')] = true;
  }
};
constexpr PlainTable kPlain;

bool IsPlainText(std::string_view text) {
  // A single non-plain byte sends the whole text through escaping, so "a<b" is not plain.
  for (char c : text) {
    if (!kPlain.plain[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Adds a recorded text to the batch, escaped through scratch when needed.
void AddEscaped(RowBatch& rows, std::string& scratch, std::string_view text) {
  // Plain text skips the scratch copy. Add itself sends the batch and writes directly when the
  // text does not fit.
  if (IsPlainText(text)) {
    rows.Add(text);
    return;
  }
  // scratch is cleared, not recreated, so it keeps its capacity from row to row.
  scratch.clear();
  AppendEscaped(scratch, text);
  rows.Add(scratch);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  size_t start = 0;
  // start marks the first byte not yet copied, so runs that need no change go out in one append.
  // For "a<b", the code appends "a", then "&lt;", then "b" at the end.
  for (size_t i = 0; i < text.size();) {
    std::string_view rep;
    size_t n = 1;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      default:
        // Control characters (NUL and escape codes included), direction
        // overrides and bytes that are not UTF-8 show as the stand-in.
        n = UnsafeLen(text, i);
        // n is the number of bytes at i to replace, and 0 keeps the byte. A byte from 0x80 up is
        // stepped over by its full UTF-8 width, so a multibyte letter is never split.
        if (n == 0) {
          size_t width = 1;
          if (static_cast<unsigned char>(text[i]) >= 0x80) DecodeUtf8(text, i, width);
          i += width;
          continue;
        }
        rep = kStandIn;
    }
    // This is reached only for replaced bytes: the pending run is copied, rep is added, and the n
    // replaced bytes are skipped.
    out.append(text.substr(start, i - start));
    out += rep;
    i += n;
    start = i;
  }
  // Copies the tail after the last replacement; for empty text nothing is added.
  out.append(text.substr(start));
}

std::string EscapeHTML(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

void WritePageHead(BufferedWriter& w, std::string_view title, std::string_view extraStyle) {
  w.Write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
  w.Write(EscapeHTML(title));
  w.Write("</title>\n<style>\n");
  w.Write(kPageBaseStyle);
  w.Write(kStyle);
  // extraStyle comes after kStyle, so its rules win ties of equal specificity.
  if (!extraStyle.empty()) w.Write(extraStyle);
  w.Write("</style>\n</head>\n<body>\n");
}

void WritePageEnd(BufferedWriter& w) { w.Write("</body>\n</html>\n"); }

// key goes in unescaped and valueHTML as given, so both must already be valid HTML.
void AppendPair(std::string& out, std::string_view key, std::string_view valueHTML) {
  out += "<div><div class=\"k\">";
  out += key;
  out += "</div><div class=\"v\">";
  out += valueHTML;
  out += "</div></div>\n";
}

void WriteEventsTable(BufferedWriter& w, LocalTimeCache& clock, const EventList& events) {
  if (events.empty()) {
    w.Write("<p class=\"muted\">No notable events.</p>\n");
    return;
  }
  w.Write("<table>\n<thead><tr><th>Time</th><th>Kind</th><th>RTT</th><th>Message</th></tr></thead>\n<tbody>\n");
  RowBatch rows(w);
  std::string scratch;
  for (const Event& e : events) {
    // The 32 extra bytes cover "<tr><td>" and "</td><td><code>", which take 8 + 15 = 23.
    char* p = PutLit(rows.Room(kTimeRoom + 32), "<tr><td>");
    p = clock.PutTime(p, e.Time);
    // The commit must come before AddEscaped, because Add appends at the committed length and
    // would overwrite uncommitted bytes.
    rows.Commit(PutLit(p, "</td><td><code>"));
    AddEscaped(rows, scratch, e.Kind);
    // Here "</code></td><td>" and " ms</td><td>" take 16 + 12 = 28 of the 32 extra bytes.
    p = PutLit(rows.Room(kFixedRoom + 32), "</code></td><td>");
    p = PutRTTCell(p, e.RTTMs);
    rows.Commit(PutLit(p, " ms</td><td>"));
    AddEscaped(rows, scratch, e.Message);
    rows.Add("</td></tr>\n");
  }
  // Send comes before the writer's direct Write so the closing tags follow the rows.
  rows.Send();
  w.Write("</tbody>\n</table>\n");
}

void WriteSamplesTable(BufferedWriter& w, LocalTimeCache& clock, const SampleList& samples, SampleColumn col) {
  w.Write(col == SampleColumn::Live
              ? "<table>\n<thead><tr><th>Time</th><th>TCP</th><th>Probe</th><th>RTT</th><th>Jitter</th>"
                "<th>Loss win%</th><th>Live</th><th>Note</th></tr></thead>\n<tbody>\n"
              : "<table>\n<thead><tr><th>Time</th><th>TCP</th><th>Probe</th><th>RTT</th><th>Jitter</th>"
                "<th>Loss%</th><th>Cycle</th><th>Note</th></tr></thead>\n<tbody>\n");
  // The time, three numbers, the live or cycle cell and the markup between.
  constexpr size_t kRowRoom = kTimeRoom + 3 * kFixedRoom + kIntRoom + 120;
  // Across one row, the literal markup takes at most 79 bytes: 8, plus 22 for "down", 13 for
  // "fail", and four times 9. That leaves the rest of the 120 spare bytes for the live text.
  static_assert(kRowRoom <= RowBatch::kMaxRoom);
  RowBatch rows(w);
  std::string scratch;
  for (const Sample& s : samples) {
    // Each row makes one Room call, and only the Note goes in after the commit.
    char* p = PutLit(rows.Room(kRowRoom), "<tr><td>");
    p = clock.PutTime(p, s.Time);
    p = s.TCPConnected ? PutLit(p, "</td><td>up</td><td>") : PutLit(p, "</td><td>down</td><td>");
    p = s.ProbeOK ? PutLit(p, "ok</td><td>") : PutLit(p, "fail</td><td>");
    p = PutRTTCell(p, s.ProbeRTTMs);
    p = PutLit(p, "</td><td>");
    p = PutRTTCell(p, s.JitterMs);
    p = PutLit(p, "</td><td>");
    p = PutFixed(p, s.LossWindowPct, 0);
    p = PutLit(p, "</td><td>");
    if (col == SampleColumn::Live) {
      std::string_view live = LiveStr(s);
      // The live text is copied inside the row's one reservation, with no Room call of its own.
      std::memcpy(p, live.data(), live.size());
      p += live.size();
    } else {
      p = PutInt(p, s.Cycle);
    }
    rows.Commit(PutLit(p, "</td><td>"));
    AddEscaped(rows, scratch, s.Note);
    rows.Add("</td></tr>\n");
  }
  rows.Send();
  w.Write("</tbody>\n</table>\n");
}

}  // namespace pv
