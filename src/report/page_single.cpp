// The single-stream report page.

#include <fmt/format.h>

#include "report/chart.h"
#include "report/html.h"
#include "report/page_parts.h"
#include "report/path_strip.h"

namespace pv {
namespace {

std::string codeHTML(std::string_view text) { return "<code>" + escapeHTML(text) + "</code>"; }

void writeMetaCard(BufferedWriter& w, const Meta& meta) {
  std::string card = "<div class=\"card meta\">\n";
  appendPair(card, "Generated", escapeHTML(fmtTime(meta.GeneratedAt)));
  appendPair(card, "Duration", escapeHTML(fmtDur(meta.Duration)));
  appendPair(card, "Process",
             escapeHTML(meta.Process) + fmt::format(" <span class=\"muted\">(PID {})</span>", meta.PID));
  appendPair(card, "Endpoint", codeHTML(meta.Endpoint));
  appendPair(card, "Remote IP", codeHTML(meta.RemoteIP));
  if (!meta.NPURL.empty()) appendPair(card, "Now Playing", codeHTML(meta.NPURL));
  card += "</div>\n";
  w.Write(card);
}

}  // namespace

Status WriteHTML(const std::string& path, const SampleList& samples, const EventList& events, const Meta& meta,
                 const Verdict& verdict) {
  auto file = OutFile::Create(path, kPageMode);
  if (!file) return Fail(file.error());
  BufferedWriter w(*file, kPageBuffer);
  LocalTimeCache clock;

  writePageHead(w, "Broadcast path diagnostic", ShowsPath(verdict.Path) ? PathStripStyle() : std::string_view());
  w.Write("<h1>Broadcast path diagnostic</h1>\n<p class=\"sub\">Evidence report from the encoder PC \xE2\x80\x94 "
          "correlate dropouts with path quality vs server state.</p>\n");
  writeMetaCard(w, meta);

  std::string card = "<div class=\"card verdict ";
  appendEscaped(card, verdict.Likely);
  card += "\">\n<div class=\"label\">Verdict \xE2\x80\x94 ";
  appendEscaped(card, likelyLabel(verdict.Likely));
  card += "</div>\n<p class=\"summary\">";
  appendEscaped(card, verdict.Summary);
  card += "</p>\n";
  AppendWhereLine(card, verdict.Path);
  card += "<ul>\n";
  for (const std::string& d : verdict.Details) {
    card += "<li>";
    appendEscaped(card, d);
    card += "</li>\n";
  }
  card += "</ul>\n";
  AppendPathStrip(card, verdict.Path);
  card += "</div>\n";
  w.Write(card);

  // The timeline chart above the tables.
  std::string chart = "<div class=\"card\">\n<div class=\"label\">Timeline</div>\n";
  appendChart(chart, samples, events, chartAxisOf(samples, events), meta.Endpoint + " (" + meta.Process + ")");
  chart += "</div>\n";
  w.Write(chart);

  w.Write("<div class=\"card\">\n<div class=\"label\">Events</div>\n");
  writeEventsTable(w, clock, events);
  w.Write("</div>\n");

  w.Write(fmt::format("<div class=\"card\">\n<div class=\"label\">Sample timeline (last {})</div>\n", samples.size()));
  writeSamplesTable(w, clock, samples, SampleColumn::Live);
  w.Write("</div>\n");
  writePageEnd(w);
  return w.Flush();
}

}  // namespace pv
