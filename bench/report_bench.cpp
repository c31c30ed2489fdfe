// Cost of writing a day's report: a multi-stream bundle of 8 streams and a
// single-stream bundle, each stream with 86,400 samples (24 h at a 1-second
// interval) and a few hundred events.
//
// Reports, for each bundle:
//   - the bundle writer's time (median of several runs, taking turns with the
//     baselines below) and the bytes it wrote;
//   - how that time splits into the verdict analysis, the CSV and the page
//     (each writer timed on its own, median of several runs);
//   - the writers' throughput against two plain writes of the same number of
//     bytes into the same folder, in row-sized pieces (the mean size of one
//     CSV record or table row of this bundle): fwrite through stdio with the
//     buffering C gives a new FILE (no setvbuf; glibc sizes it from the
//     file system's block size), and fwrite through a 64 KiB setvbuf buffer;
//   - the peak resident memory while writing against the size of the sample
//     data;
//   - the size of each stream's timeline chart on the page and the time to
//     draw the charts.
//
// Plain main: run as ./report_bench [folder] (default: a new folder in /tmp).

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "report/bundle.h"
#include "report/chart.h"
#include "report/csv.h"
#include "report/html.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 8;
constexpr size_t kSamples = 86'400;     // one day at 1 s
constexpr size_t kEventsPerStream = 300;
constexpr int kRuns = 7;                // timed repetitions; the median is shown
constexpr size_t kLargeBuffer = 64 * 1024;  // bytes, the second baseline's stdio buffer

// One stream with the shape a runner gives: mostly good probes, a failed
// probe now and then, a drop and reconnect every few hours, live readings.
pv::StreamBundle MakeStream(int index, pv::TimePoint start) {
  pv::AppendLog<pv::Sample> samples;
  pv::AppendLog<pv::Event> events;
  int64_t cycle = 1;
  for (size_t i = 0; i < kSamples; i++) {
    pv::Sample s;
    s.Time = start + std::chrono::seconds(i);
    s.TCPConnected = true;
    bool fail = i % 97 == 13;
    s.ProbeOK = !fail;
    s.ProbeRTTMs = fail ? -1 : 20.0 + static_cast<double>((i * 7919 + index) % 400) / 10.0;
    s.ConnectRTTMs = s.ProbeRTTMs;
    s.JitterMs = static_cast<double>(i % 53) / 10.0;
    s.LossWindowPct = fail ? 3.3 : 0;
    s.LiveIsLive = i % 5000 != 0;
    s.LiveStreamer = "DJ Night Shift";
    s.BytesOut = 16'000 * i;
    if (i % 14'400 == 14'399) {
      s.Note = "session dropped";
      s.TCPConnected = false;
      cycle++;
    }
    s.Cycle = cycle;
    samples.push_back(std::move(s));
  }
  static const char* kinds[] = {"high_rtt", "packet_loss", "tx_stall", "live_off", "live_on", "disconnected", "reconnected"};
  for (size_t e = 0; e < kEventsPerStream; e++) {
    pv::Event ev;
    ev.Time = start + std::chrono::seconds(e * (kSamples / kEventsPerStream));
    ev.Kind = kinds[e % 7];
    ev.Message = "probe RTT 182 ms over the last window";
    ev.RTTMs = 182;
    events.push_back(std::move(ev));
  }
  pv::StreamBundle b;
  b.Meta.Endpoint = "192.0.2." + std::to_string(10 + index) + ":8005";
  b.Meta.Process = "butt";
  b.Meta.PID = 4000 + index;
  b.Meta.Duration = std::chrono::seconds(kSamples);
  b.Samples = samples.View();
  b.Events = events.View();
  b.Verdict = pv::Analyze(b.Samples, b.Events);
  return b;
}

long VmKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::string(field).size();
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

// Resets the peak-RSS mark so that VmHWM then shows the peak of what follows.
bool ResetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

size_t FolderBytes(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.file_size();
  return n;
}

void ClearFolder(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times fn kRuns times and returns the median; cleanup runs after each
// timed call, untimed.
double TimeRuns(const std::function<void()>& fn, const std::function<void()>& cleanup) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; i++) {
    auto t0 = Clock::now();
    fn();
    t.push_back(Seconds(t0));
    cleanup();
  }
  return Median(t);
}

// fwrite of `bytes` bytes in pieces of `piece` bytes; largeBuffer selects a
// 64 KiB setvbuf buffer, otherwise the FILE keeps the buffering C gives it.
// Returns the time, or -1 when the file could not be made.
double PlainWrite(const fs::path& path, size_t bytes, size_t piece, bool largeBuffer) {
  std::vector<char> chunk(piece, 'x');
  std::vector<char> buf(kLargeBuffer);
  auto t0 = Clock::now();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  if (largeBuffer) std::setvbuf(f, buf.data(), _IOFBF, buf.size());
  for (size_t done = 0; done < bytes; done += piece) {
    std::fwrite(chunk.data(), 1, std::min(piece, bytes - done), f);
  }
  std::fclose(f);
  return Seconds(t0);
}

// The block size glibc takes for a new FILE's buffer in this folder.
long DefaultStdioBuffer(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_blksize <= 0) return BUFSIZ;
  return st.st_blksize;
}

size_t SampleDataBytes(const std::vector<pv::StreamBundle>& bundles) {
  size_t n = 0;
  for (const auto& b : bundles) {
    for (const auto& s : b.Samples) {
      n += sizeof(pv::Sample);
      if (s.LiveStreamer.capacity() > 15) n += s.LiveStreamer.capacity() + 1;
      if (s.Note.capacity() > 15) n += s.Note.capacity() + 1;
    }
  }
  return n;
}

double Mib(double bytes) { return bytes / (1 << 20); }

void Run(const char* name, const fs::path& dir, const std::vector<pv::StreamBundle>& bundles, pv::Duration runLen) {
  fs::create_directories(dir);
  const bool single = bundles.size() == 1;
  size_t dataBytes = SampleDataBytes(bundles);
  size_t samples = 0, events = 0;
  for (const auto& b : bundles) {
    samples += b.Samples.size();
    events += b.Events.size();
  }

  // The whole bundle, first run with the peak-memory mark.
  long rssBefore = VmKB("VmRSS:");
  bool reset = ResetPeak();
  pv::WrittenReport r = pv::WriteMultiBundle(dir.string(), runLen, bundles);
  long hwm = VmKB("VmHWM:");
  if (!r.Ok()) {
    std::printf("%s: write failed: %s\n", name, r.Err->Message().c_str());
    return;
  }
  size_t bytes = FolderBytes(dir);
  ClearFolder(dir);

  // The writer and the two baselines take turns, so that a change of load
  // on the machine during the runs falls on all three alike.
  size_t rows = 2 * samples + events;  // CSV records, sample rows, event rows
  size_t piece = std::max<size_t>(1, bytes / rows);
  fs::path plainPath = dir / "plain-write.bin";
  std::vector<double> totals, plainDefaults, plainLarges;
  for (int i = 0; i < kRuns; i++) {
    auto t0 = Clock::now();
    (void)pv::WriteMultiBundle(dir.string(), runLen, bundles);
    totals.push_back(Seconds(t0));
    ClearFolder(dir);
    plainDefaults.push_back(PlainWrite(plainPath, bytes, piece, false));
    fs::remove(plainPath);
    plainLarges.push_back(PlainWrite(plainPath, bytes, piece, true));
    fs::remove(plainPath);
  }
  double total = Median(totals);
  double plainDefault = Median(plainDefaults);
  double plainLarge = Median(plainLarges);

  // The parts on their own.
  std::string csvPath = (dir / "part.csv").string();
  std::string pagePath = (dir / "part.html").string();
  pv::Verdict v;
  double analyze = TimeRuns([&] { v = single ? pv::Analyze(bundles[0].Samples, bundles[0].Events)
                                             : pv::AnalyzeMulti(bundles); },
                            [] {});
  double csv = TimeRuns(
      [&] {
        if (single) (void)pv::WriteCSV(csvPath, bundles[0].Samples);
        else (void)pv::WriteMultiCSV(csvPath, bundles);
      },
      [&] { fs::remove(csvPath); });
  double page = TimeRuns(
      [&] {
        if (single) {
          (void)pv::WriteHTML(pagePath, bundles[0].Samples, bundles[0].Events, bundles[0].Meta, v);
        } else {
          (void)pv::WriteMultiHTML(pagePath, runLen, bundles, v);
        }
      },
      [&] { fs::remove(pagePath); });

  std::printf("%s\n", name);
  std::printf("  samples          %zu in %zu stream(s), %zu events\n", samples, bundles.size(), events);
  std::printf("  bytes written    %zu (%.1f MiB)\n", bytes, Mib(static_cast<double>(bytes)));
  std::printf("  writer time      %.3f s  (%.1f MiB/s), median of %d\n", total, Mib(static_cast<double>(bytes)) / total,
              kRuns);
  std::printf("    analysis       %.3f s  (%.0f%%)\n", analyze, 100 * analyze / total);
  std::printf("    CSV            %.3f s  (%.0f%%)\n", csv, 100 * csv / total);
  std::printf("    page           %.3f s  (%.0f%%)\n", page, 100 * page / total);
  std::printf("  plain fwrite, %zu-byte pieces:\n", piece);
  std::printf("    default stdio buffer (%ld bytes)  %.3f s  (%.1f MiB/s)  ratio %.2f (target >= 0.5)\n",
              DefaultStdioBuffer(dir), plainDefault, Mib(static_cast<double>(bytes)) / plainDefault,
              plainDefault / total);
  std::printf("    64 KiB stdio buffer              %.3f s  (%.1f MiB/s)  ratio %.2f\n", plainLarge,
              Mib(static_cast<double>(bytes)) / plainLarge, plainLarge / total);
  std::printf("  sample data      %.1f MiB in memory\n", Mib(static_cast<double>(dataBytes)));
  // The timeline charts on the page: bytes per stream on the page's shared
  // axis, and the time to draw them all.
  pv::ChartAxis axis;
  for (const auto& b : bundles) axis = pv::UnionAxis(axis, pv::ChartAxisOf(b.Samples, b.Events));
  size_t chartMax = 0, chartSum = 0;
  double charts = TimeRuns(
      [&] {
        chartMax = chartSum = 0;
        for (const auto& b : bundles) {
          std::string svg;
          pv::AppendChart(svg, b.Samples, b.Events, axis, b.Meta.Endpoint);
          chartMax = std::max(chartMax, svg.size());
          chartSum += svg.size();
        }
      },
      [] {});
  std::printf("  charts           %.1f KB per stream on average, %.1f KB at most (target <= 300 KB); %.3f s (%.0f%%)\n",
              static_cast<double>(chartSum) / static_cast<double>(bundles.size()) / 1024,
              static_cast<double>(chartMax) / 1024, charts, 100 * charts / total);
  if (reset) {
    double extra = static_cast<double>(hwm - rssBefore) / 1024;
    std::printf("  peak RSS while writing %.1f MiB above the %.1f MiB before (%.3f of the sample data; target <= 1)\n",
                extra, static_cast<double>(rssBefore) / 1024, extra * (1 << 20) / static_cast<double>(dataBytes));
  } else {
    std::printf("  peak RSS: could not reset the high-water mark\n");
  }
  ClearFolder(dir);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  if (argc > 1) {
    root = argv[1];
  } else {
    char tmpl[] = "/tmp/pv-report-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    root = tmpl;
  }
  pv::TimePoint start = pv::Now() - std::chrono::seconds(kSamples);
  std::vector<pv::StreamBundle> multi;
  for (int i = 0; i < kStreams; i++) multi.push_back(MakeStream(i, start));
  Run("multi-stream bundle (8 x 86,400 samples)", root / "multi", multi, std::chrono::seconds(kSamples));
  std::vector<pv::StreamBundle> single = {multi.front()};
  multi.clear();
  Run("single-stream bundle (86,400 samples)", root / "single", single, std::chrono::seconds(kSamples));
  std::error_code ec;
  if (argc <= 1) fs::remove_all(root, ec);
  return 0;
}
