// The multi-stream report page: the run's meta and overall verdict, then one
// card per stream in hub order.

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "report/chart.h"
#include "report/html.h"
#include "report/page_parts.h"
#include "report/path_strip.h"

namespace pv {
namespace {

// axis is the time axis shared by every stream's chart on the page.
void WriteStreamCard(BufferedWriter& w, LocalTimeCache& clock, const StreamBundle& b, const ChartAxis& axis) {
  // The heading, pairs, verdict text and chart are built in one string and written once. The
  // tables after it write to w directly, so the card text must reach w first.
  std::string card = "<div class=\"card\">\n<h2><code>";
  AppendEscaped(card, b.Meta.Endpoint);
  card += "</code> <span class=\"proc\">";
  AppendEscaped(card, b.Meta.Process);
  fmt::format_to(std::back_inserter(card), " (PID {})</span></h2>\n<div class=\"pairs\">\n", b.Meta.PID);
  // AppendPair takes its value as ready HTML, so each value is escaped first, while the keys are
  // fixed literals.
  AppendPair(card, "Duration", EscapeHTML(FmtDur(b.Meta.Duration)));
  AppendPair(card, "Verdict", EscapeHTML(LikelyLabel(b.Verdict.Likely)));
  card += "</div>\n<p>";
  AppendEscaped(card, b.Verdict.Summary);
  card += "</p>\n";
  AppendWhereLine(card, b.Verdict.Path);
  card += "<ul>\n";
  for (const std::string& d : b.Verdict.Details) {
    card += "<li>";
    AppendEscaped(card, d);
    card += "</li>\n";
  }
  card += "</ul>\n";
  // AppendWhereLine and AppendPathStrip both get the same verdict path.
  AppendPathStrip(card, b.Verdict.Path);
  // The timeline chart above the tables.
  card += "<div class=\"label sec\">Timeline</div>\n";
  // Every card gets the same axis, so the streams' charts line up in time. For endpoint E and
  // process P, the title is "E (P)".
  AppendChart(card, b.Samples, b.Events, axis, b.Meta.Endpoint + " (" + b.Meta.Process + ")");
  card += "<div class=\"label sec\">Events</div>\n";
  w.Write(card);
  WriteEventsTable(w, clock, b.Events);
  w.Write(fmt::format("<div class=\"label sec\">Samples ({})</div>\n", b.Samples.size()));
  // Multi-stream tables show the Cycle column, not Live.
  WriteSamplesTable(w, clock, b.Samples, SampleColumn::Cycle);
  w.Write("</div>\n");
}

}  // namespace

Status WriteMultiHTML(const std::string& path, Duration duration, const std::vector<StreamBundle>& bundles,
                      const Verdict& overall) {
  // Uses Now() as the generated time; the next overload takes that time as an argument.
  return WriteMultiHTML(path, Now(), duration, bundles, overall);
}

Status WriteMultiHTML(const std::string& path, TimePoint generatedAt, Duration duration,
                      const std::vector<StreamBundle>& bundles, const Verdict& overall) {
  auto file = OutFile::Create(path, kPageMode);
  if (!file) return Fail(file.error());
  // w remembers the first failed write and reports it only from the final Flush. file outlives w,
  // so it closes after the flush.
  BufferedWriter w(*file, kPageBuffer);
  // One LocalTimeCache serves every table on the page.
  LocalTimeCache clock;

  // The path-strip rules go into the head only when the overall verdict or some stream would show
  // a path. Otherwise an empty extra style is passed, and WritePageHead adds nothing.
  bool hasPath = ShowsPath(overall.Path) || std::any_of(bundles.begin(), bundles.end(), [](const StreamBundle& b) {
                   return ShowsPath(b.Verdict.Path);
                 });
  WritePageHead(w, "Broadcast path diagnostic (multi-stream)", hasPath ? PathStripStyle() : std::string_view());
  w.Write("<h1>Broadcast path diagnostic</h1>\n<p class=\"sub\">Multi-stream evidence from the encoder PC \xE2\x80\x94 "
          "each harbor connection tracked separately.</p>\n");

  std::string head = "<div class=\"card meta\">\n";
  AppendPair(head, "Generated", EscapeHTML(FmtTime(generatedAt)));
  AppendPair(head, "Duration", EscapeHTML(FmtDur(duration)));
  AppendPair(head, "Streams", fmt::format("{}", bundles.size()));
  head += "</div>\n<div class=\"card verdict ";
  // The escaped verdict code becomes a second CSS class, so codes such as stable pick their border
  // colour from the page's style rules.
  AppendEscaped(head, overall.Likely);
  head += "\">\n<div class=\"label\">Overall verdict \xE2\x80\x94 ";
  AppendEscaped(head, LikelyLabel(overall.Likely));
  head += "</div>\n<p class=\"summary\">";
  AppendEscaped(head, overall.Summary);
  head += "</p>\n";
  AppendWhereLine(head, overall.Path);
  head += "<ul>\n";
  for (const std::string& d : overall.Details) {
    head += "<li>";
    AppendEscaped(head, d);
    head += "</li>\n";
  }
  head += "</ul>\n</div>\n";
  w.Write(head);

  ChartAxis axis;
  // The axis is widened by every stream's samples and events before any card is written, so each
  // card gets the final union. That is why there are two loops.
  for (const StreamBundle& b : bundles) axis = UnionAxis(axis, ChartAxisOf(b.Samples, b.Events));
  for (const StreamBundle& b : bundles) WriteStreamCard(w, clock, b, axis);
  WritePageEnd(w);
  // With no bundles the page still has its head, meta and verdict cards and its end.
  return w.Flush();
}

}  // namespace pv
