// The single-stream report page.

#include <fmt/format.h>

#include "report/chart.h"
#include "report/html.h"
#include "report/page_parts.h"
#include "report/path_strip.h"

namespace pv {
namespace {

// Wraps escaped text in a code element; the endpoint, remote IP and Now Playing rows use it.
std::string CodeHTML(std::string_view text) { return "<code>" + EscapeHTML(text) + "</code>"; }

// Builds the whole card in one string and writes it once; the Now Playing row appears only when
// NPURL is set, and the PID is formatted as a number beside the escaped process name.
void WriteMetaCard(BufferedWriter& w, const Meta& meta) {
  std::string card = "<div class=\"card meta\">\n";
  AppendPair(card, "Generated", EscapeHTML(FmtTime(meta.GeneratedAt)));
  AppendPair(card, "Duration", EscapeHTML(FmtDur(meta.Duration)));
  AppendPair(card, "Process",
             EscapeHTML(meta.Process) + fmt::format(" <span class=\"muted\">(PID {})</span>", meta.PID));
  AppendPair(card, "Endpoint", CodeHTML(meta.Endpoint));
  AppendPair(card, "Remote IP", CodeHTML(meta.RemoteIP));
  if (!meta.NPURL.empty()) AppendPair(card, "Now Playing", CodeHTML(meta.NPURL));
  card += "</div>\n";
  w.Write(card);
}

}  // namespace

// Writes the page top to bottom in one pass: head, title, meta card, verdict card, timeline chart,
// events, samples, end. A failed create returns its error before anything is written; otherwise
// the result is whatever Flush returns.
Status WriteHTML(const std::string& path, const SampleList& samples, const EventList& events, const Meta& meta,
                 const Verdict& verdict) {
  auto file = OutFile::Create(path, kPageMode);
  if (!file) return Fail(file.error());
  BufferedWriter w(*file, kPageBuffer);
  LocalTimeCache clock;

  // The path strip's rules join the style sheet only when the verdict's path will be shown.
  WritePageHead(w, "Broadcast path diagnostic", ShowsPath(verdict.Path) ? PathStripStyle() : std::string_view());
  w.Write("<h1>Broadcast path diagnostic</h1>\n<p class=\"sub\">Evidence report from the encoder PC \xE2\x80\x94 "
          "correlate dropouts with path quality vs server state.</p>\n");
  WriteMetaCard(w, meta);

  // The verdict code goes into the card's class list, escaped like any other text.
  std::string card = "<div class=\"card verdict ";
  AppendEscaped(card, verdict.Likely);
  card += "\">\n<div class=\"label\">Verdict \xE2\x80\x94 ";
  AppendEscaped(card, LikelyLabel(verdict.Likely));
  card += "</div>\n<p class=\"summary\">";
  AppendEscaped(card, verdict.Summary);
  card += "</p>\n";
  AppendWhereLine(card, verdict.Path);
  card += "<ul>\n";
  for (const std::string& d : verdict.Details) {
    card += "<li>";
    AppendEscaped(card, d);
    card += "</li>\n";
  }
  card += "</ul>\n";
  AppendPathStrip(card, verdict.Path);
  card += "</div>\n";
  w.Write(card);

  // The timeline chart above the tables.
  std::string chart = "<div class=\"card\">\n<div class=\"label\">Timeline</div>\n";
  AppendChart(chart, samples, events, ChartAxisOf(samples, events), meta.Endpoint + " (" + meta.Process + ")");
  chart += "</div>\n";
  w.Write(chart);

  w.Write("<div class=\"card\">\n<div class=\"label\">Events</div>\n");
  // One clock cache serves both tables.
  WriteEventsTable(w, clock, events);
  w.Write("</div>\n");

  // The heading counts every sample passed in.
  w.Write(fmt::format("<div class=\"card\">\n<div class=\"label\">Sample timeline (last {})</div>\n", samples.size()));
  WriteSamplesTable(w, clock, samples, SampleColumn::Live);
  w.Write("</div>\n");
  WritePageEnd(w);
  return w.Flush();
}

}  // namespace pv
