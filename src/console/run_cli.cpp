#include "console/run_cli.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"
#include "base/safe_text.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "console/console_lines.h"
#include "console/line_writer.h"
#include "console/signals.h"
#include "discover/buttrc.h"
#include "hub/hub.h"
#include "hub/run_report.h"
#include "hub/session.h"
#include "monitor/manual_target.h"
#include "share/upload.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

// First table reading to second in a scan: 2 s.
constexpr Duration kScanWait = 2s;
// Pause between scans while waiting for an encoder: 3 s.
constexpr auto kRescanPause = 3s;

// 60 × U+2500, box drawings light horizontal.
std::string Separator() {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\u2500";
  return s + "\n";
}

void PrintCandidates(LineWriter& out, const std::vector<Conn>& conns) { out.Write(CandidatesText(conns)); }

// A configuration that cannot be read only leaves the hint out.
void HintButt(LineWriter& out) {
  ButtRead read = ReadButtServers();
  if (read.Err) return;
  std::string text = ButtHintText(read.Servers);
  if (!text.empty()) out.Write(text);
}

// The initial targets: the typed-in one, or the scanned candidates.
// `done` is set when the run ends here (a listing).
Result<std::vector<Target>> ChooseTargets(LineWriter& out, const Options& opts, bool wait, bool list, bool& done) {
  if (auto manual = ManualTarget(opts)) {
    out.Write(fmt::format("Using manual target {}\n", JoinHostPort(opts.ManualHost, std::to_string(opts.ManualPort))));
    return std::vector<Target>{*manual};
  }
  for (;;) {
    auto conns = ScanCandidates(kScanWait);
    if (!conns) return Fail(conns.error());
    if (list) {
      PrintCandidates(out, *conns);
      HintButt(out);
      done = true;
      return std::vector<Target>{};
    }
    if (!conns->empty()) {
      PrintCandidates(out, *conns);
      return TargetsFromConns(*conns);
    }
    out.Write("No live encoder-like connection found yet.\n");
    HintButt(out);
    if (!wait) {
      out.Write("Starting empty watch \u2014 will attach as streams appear.\n");
      return std::vector<Target>{};
    }
    out.Write("Waiting\u2026 (Ctrl+C to cancel)\n");
    // Signals are not caught yet: Ctrl+C here ends the program at once.
    std::this_thread::sleep_for(kRescanPause);
  }
}

// Offers the status line once per sample interval until the hub stops or
// the first signal arrives (the writer decides what of it to show). Nothing
// is printed at the start itself.
void StatusLoop(const std::shared_ptr<Hub>& hub, const ContextPtr& signalled, Duration interval,
                const std::shared_ptr<LineWriter>& out) {
  Ticker ticker(interval);
  while (ticker.Wait(hub->Done(), signalled)) {
    auto snaps = hub->Snapshots();
    size_t up = 0;
    for (const auto& s : snaps) up += s.TCP ? 1 : 0;
    out->WriteStatus(ConsoleStatusLine(Now(), snaps.size(), up));
  }
}

// Monitoring, report, verdict and upload: everything that runs while the
// signals are caught.
Status MonitorAndReport(const std::shared_ptr<LineWriter>& out, const Options& opts,
                        const std::vector<Target>& targets, const ContextPtr& signalled) {
  // The event printer holds its own reference to the writer: events may be
  // delivered while the hub is being destroyed.
  auto printer = [out](const std::string& key, const Event& ev) { out->WriteOnNewLine(ConsoleEventLine(key, ev)); };
  std::shared_ptr<Hub> hub = Hub::Start(signalled, opts, targets, printer);

  std::thread status([hub, signalled, interval = hub->Opts().Interval, out] {
    StatusLoop(hub, signalled, interval, out);
  });
  hub->Done()->Wait();
  status.join();

  out->Write("\n" + Separator());

  RunReport report = WriteRunReport(*hub);
  if (report.Written.Err) return FailWrap("write report: ", *report.Written.Err);
  const WrittenReport& written = report.Written;

  out->Write(VerdictBlock(written.Verdict));
  out->Write(fmt::format("Report written to:\n  {}\n  {}\n", written.HTMLPath, CsvPathFor(written.HTMLPath)));

  out->Write(fmt::format("\nUploading to {}\u2026\n", ShareHost()));
  // The link is shown either way; a failed copy is not reported.
  SharedReport shared = ShareReport(written.HTMLPath, written.Verdict, report.Summary);
  if (!shared.Link) {
    // The error may quote the share service (already cut to a screen's worth).
    out->Write(fmt::format("Upload failed: {}\n", SafeText(shared.Link.error().Message())));
    // The folder the report was written to (the out option, or the default).
    out->Write(fmt::format("You can still send the local HTML file from {}\n", hub->Opts().OutDir));
    return {};
  }
  // The upload returns only a clean http(s) link.
  out->Write(fmt::format("Share link (copied): {}\nPaste that URL to Tessivane support.\n", SafeText(*shared.Link)));
  return {};
}

}  // namespace

Status RunCli(const Options& options, bool wait, bool list) {
  auto out = std::make_shared<LineWriter>();
  out->Write(fmt::format("Tessivane Pathvigil v{} (console)\n", kVersion));
  out->Write("Monitors all live encoder streams on this PC independently.\n\n");

  bool listed = false;
  auto targets = ChooseTargets(*out, options, wait, list, listed);
  if (!targets) return Fail(targets.error());
  if (listed) return {};

  out->Write(fmt::format("Tracking {} stream(s). New ones auto-added.\n", targets->size()));
  if (options.MaxDur <= Duration(0)) {
    out->Write("Press Ctrl+C to stop and write the report.\n");
  } else {
    out->Write(fmt::format("Auto-stop after {} (or press Ctrl+C sooner).\n", FormatDuration(options.MaxDur)));
  }
  out->Write(Separator());

  // From here on the first Ctrl+C or SIGTERM stops the monitoring and later
  // ones are swallowed; the catcher puts the old handling back on return.
  std::unique_ptr<SignalCatcher> signals = SignalCatcher::Create();
  return MonitorAndReport(out, options, *targets, signals->Signalled());
}

}  // namespace pv
