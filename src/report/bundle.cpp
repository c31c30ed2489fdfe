#include "report/bundle.h"

#include "base/platform.h"
#include "base/safe_text.h"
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

constexpr unsigned kCSVMode = 0666;
// Bundles written into one folder within one second: 1,000 at most.
constexpr int kMaxSameStamp = 1000;

// The stamp has whole seconds only, so a second bundle of the same second
// gets "-2" before its extensions, a third "-3", and so on: a report never
// replaces another. The name is taken when none of its three files exists,
// by creating its CSV file (written first anyway) exclusively. A folder in
// the way of a name is not skipped: writing there fails, as it always did.
Result<Paths> ClaimPaths(const std::string& folder, TimePoint at) {
  const std::string stamp = "pathvigil-" + FormatLocal(at, "%Y%m%d-%H%M%S");
  for (int n = 1; n <= kMaxSameStamp; n++) {
    std::string base = n == 1 ? stamp : stamp + "-" + std::to_string(n);
    Paths p{JoinPath(folder, base + ".html"), JoinPath(folder, base + ".csv"),
            JoinPath(folder, base + "-verdict.txt")};
    if (FileExists(p.html) || FileExists(p.verdict)) continue;
    auto claimed = ClaimNewFile(p.csv, kCSVMode);
    if (!claimed) return Fail(claimed.error());
    if (*claimed) return p;
  }
  return Fail("no free report name for " + stamp + " in " + folder);
}

// The verdict text in one write; a failure here does not fail the bundle.
void WriteVerdictText(const std::string& path, const Verdict& v) {
  auto file = OutFile::Create(path, kVerdictMode);
  if (!file) return;
  (void)file->Write(VerdictText(v));
}

WrittenReport Failed(Verdict v, Error err) { return WrittenReport{"", std::move(v), std::move(err)}; }

}  // namespace

std::string VerdictText(const Verdict& v) {
  // Details name processes and streams; their control characters are
  // replaced like in every other report file.
  std::string out = SafeText(v.Summary);
  out += "\n\n";
  for (size_t i = 0; i < v.Details.size(); i++) {
    if (i > 0) out += '\n';
    out += SafeText(v.Details[i]);
  }
  if (!v.Path.Text.empty()) {
    if (!v.Details.empty()) out += '\n';
    out += "Where on the path: " + SafeText(v.Path.Text);
  }
  out += '\n';
  return out;
}

WrittenReport WriteBundle(const std::string& folder, const SampleList& samples, const EventList& events,
                          const Meta& meta, const PathMap& path) {
  if (auto st = MakeDirs(folder, kFolderMode); !st) return Failed({}, st.error());
  Verdict v = Analyze(samples, events, path);
  auto paths = ClaimPaths(folder, meta.GeneratedAt);
  if (!paths) return Failed(std::move(v), paths.error());
  const Paths& p = *paths;
  if (auto st = WriteCSV(p.csv, samples); !st) return Failed(std::move(v), st.error());
  if (auto st = WriteHTML(p.html, samples, events, meta, v); !st) return Failed(std::move(v), st.error());
  WriteVerdictText(p.verdict, v);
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
    return WriteBundle(folder, b.Samples, b.Events, b.Meta, b.Path);
  }
  // The bundles' verdicts come from the samples and events alone; where on
  // the path each stream's trouble sat is added here, from its hops.
  for (StreamBundle& b : bundles) b.Verdict.Path = LocateOnPath(b.Samples, b.Events, b.Path, b.Verdict.Likely);
  if (auto st = MakeDirs(folder, kFolderMode); !st) return Failed({}, st.error());
  Verdict v = AnalyzeMulti(bundles);
  auto paths = ClaimPaths(folder, now);
  if (!paths) return Failed(std::move(v), paths.error());
  const Paths& p = *paths;
  if (auto st = WriteMultiCSV(p.csv, bundles); !st) return Failed(std::move(v), st.error());
  if (auto st = WriteMultiHTML(p.html, now, duration, bundles, v); !st) return Failed(std::move(v), st.error());
  WriteVerdictText(p.verdict, v);
  return WrittenReport{p.html, std::move(v), std::nullopt};
}

}  // namespace pv
