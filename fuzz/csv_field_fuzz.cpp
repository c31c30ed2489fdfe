// CSV quoting over any text, and the two timelines with that text as the
// streamer name and the process name. A quoted cell reads back, with a
// plain RFC 4180 reader, to exactly its text; in the files every row has
// its full count of cells and the outside text reads back repaired to
// valid UTF-8.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/safe_text.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "report/csv.h"
#include "report_dir.h"

namespace {

using Row = std::vector<std::string>;

// Reads a whole file of LF-ended records; nullopt when a quote is left open
// or stray text follows a closing quote.
std::optional<std::vector<Row>> ReadCSV(std::string_view s) {
  std::vector<Row> rows;
  Row row;
  std::string cell;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      i++;
      while (true) {
        if (i >= s.size()) return std::nullopt;
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        cell += s[i++];
      }
      if (i < s.size() && s[i] != ',' && s[i] != '\n') return std::nullopt;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '\n') cell += s[i++];
    row.push_back(std::move(cell));
    cell.clear();
    if (i < s.size() && s[i] == '\n') {
      rows.push_back(std::move(row));
      row.clear();
    }
    if (i < s.size()) i++;
    if (i == s.size() && !row.empty()) row.push_back("");  // a final "," leaves an empty cell
  }
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

// A cell that a spreadsheet would take for a formula may carry a leading
// apostrophe, so that it shows as text; nothing else may change.
bool ReadsBackAs(const std::string& cell, const std::string& text) {
  if (cell == text) return true;
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
         cell == "'" + text;
}

// How a recorded text is written into the timelines: control characters and
// invalid UTF-8 replaced, and an apostrophe first when the text as recorded
// would start a spreadsheet formula.
std::string WrittenText(const std::string& text) {
  bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  return (formula ? "'" : "") + pv::SafeText(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const pv::fuzz::ReportDir dir;
  std::string text(pv::fuzz::Text(data, size));

  // One quoted cell, then the same cell between two others.
  std::string one;
  pv::AppendCSVField(one, text);
  auto cells = ReadCSV(one + "\n");
  PV_FUZZ_CHECK(cells && cells->size() == 1 && cells->front().size() == 1);
  PV_FUZZ_CHECK(ReadsBackAs(cells->front()[0], text));
  std::string three = "a,";
  pv::AppendCSVField(three, text);
  three += ",b\n";
  cells = ReadCSV(three);
  PV_FUZZ_CHECK(cells && cells->size() == 1 && cells->front().size() == 3);
  PV_FUZZ_CHECK(ReadsBackAs(cells->front()[1], text));

  // The written timelines: a header and one record each.
  const std::string written = WrittenText(text);
  pv::Sample s;
  s.Time = pv::TimePoint{std::chrono::seconds(1740839130)};
  s.LiveIsLive = true;
  s.LiveStreamer = text;
  s.ProbeRTTMs = -1;
  pv::SampleList samples{s};

  std::string single = dir.File("single.csv");
  PV_FUZZ_CHECK(pv::WriteCSV(single, samples).has_value());
  std::string file = pv::fuzz::ReadAll(single);
  PV_FUZZ_CHECK(pv::IsValidUtf8(file));
  auto rows = ReadCSV(file);
  PV_FUZZ_CHECK(rows && rows->size() == 2);
  PV_FUZZ_CHECK((*rows)[0].size() == 13 && (*rows)[1].size() == 13);
  PV_FUZZ_CHECK((*rows)[0][8] == "streamer");
  PV_FUZZ_CHECK((*rows)[1][8] == written);

  pv::StreamBundle b;
  b.Meta.Process = text;
  b.Meta.Endpoint = "198.18.0.2:8005";
  b.Samples = samples;
  std::string multi = dir.File("multi.csv");
  PV_FUZZ_CHECK(pv::WriteMultiCSV(multi, {b}).has_value());
  file = pv::fuzz::ReadAll(multi);
  PV_FUZZ_CHECK(pv::IsValidUtf8(file));
  rows = ReadCSV(file);
  PV_FUZZ_CHECK(rows && rows->size() == 2);
  PV_FUZZ_CHECK((*rows)[0].size() == (*rows)[1].size());
  PV_FUZZ_CHECK((*rows)[0][1] == "process");
  PV_FUZZ_CHECK((*rows)[1][1] == written);
  return 0;
}
