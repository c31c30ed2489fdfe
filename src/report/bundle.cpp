#include "report/bundle.h"

#include "base/platform.h"
#include "base/text.h"
#include "report/csv.h"
#include "report/html.h"
#include "report/out_file.h"

namespace pv {
namespace {

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kVerdictMode = 0644;

struct Paths {
  std::string html, csv, verdict;
};

// Whole seconds only: a second bundle in the same second replaces the first.
Paths bundlePaths(const std::string& folder, TimePoint at) {
  std::string base = "pathvigil-" + FormatLocal(at, "%Y%m%d-%H%M%S");
  return {JoinPath(folder, base + ".html"), JoinPath(folder, base + ".csv"), JoinPath(folder, base + "-verdict.txt")};
}

// The verdict text in one write; a failure here does not fail the bundle.
void writeVerdictText(const std::string& path, const Verdict& v) {
  auto file = OutFile::Create(path, kVerdictMode);
  if (!file) return;
  (void)file->Write(verdictText(v));
}

WrittenReport failed(Verdict v, Error err) { return WrittenReport{"", std::move(v), std::move(err)}; }

}  // namespace

std::string verdictText(const Verdict& v) {
  std::string out = ToValidUtf8(v.Summary);
  out += "\n\n";
  for (size_t i = 0; i < v.Details.size(); i++) {
    if (i > 0) out += '\n';
    out += ToValidUtf8(v.Details[i]);
  }
  out += '\n';
  return out;
}

WrittenReport WriteBundle(const std::string& folder, const SampleList& samples, const EventList& events,
                          const Meta& meta) {
  if (auto st = MakeDirs(folder, kFolderMode); !st) return failed({}, st.error());
  Verdict v = Analyze(samples, events);
  Paths p = bundlePaths(folder, meta.GeneratedAt);
  if (auto st = WriteCSV(p.csv, samples); !st) return failed(std::move(v), st.error());
  if (auto st = WriteHTML(p.html, samples, events, meta, v); !st) return failed(std::move(v), st.error());
  writeVerdictText(p.verdict, v);
  return WrittenReport{p.html, std::move(v), std::nullopt};
}

WrittenReport WriteMultiBundle(const std::string& folder, Duration duration, std::vector<StreamBundle> bundles) {
  return WriteMultiBundle(folder, duration, std::move(bundles), Now());
}

WrittenReport WriteMultiBundle(const std::string& folder, Duration duration, std::vector<StreamBundle> bundles,
                               TimePoint now) {
  if (bundles.size() == 1) {
    StreamBundle& b = bundles.front();
    b.Meta.GeneratedAt = now;
    return WriteBundle(folder, b.Samples, b.Events, b.Meta);
  }
  if (auto st = MakeDirs(folder, kFolderMode); !st) return failed({}, st.error());
  Verdict v = AnalyzeMulti(bundles);
  Paths p = bundlePaths(folder, now);
  if (auto st = writeMultiCSV(p.csv, bundles); !st) return failed(std::move(v), st.error());
  if (auto st = writeMultiHTML(p.html, now, duration, bundles, v); !st) return failed(std::move(v), st.error());
  writeVerdictText(p.verdict, v);
  return WrittenReport{p.html, std::move(v), std::nullopt};
}

}  // namespace pv
