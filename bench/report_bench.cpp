// Cost of writing a day's report: a multi-stream bundle of 8 streams and a
// single-stream bundle, each stream with 86,400 samples (24 h at a 1-second
// interval) and a few hundred events. Reports the time, the bytes written,
// the writers' throughput against a plain buffered write (fwrite with a
// 64 KiB buffer) of the same number of bytes into the same folder, and the
// peak resident memory while writing against the size of the sample data.
//
// Plain main: run as ./report_bench [folder] (default: a new folder in /tmp).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/bundle.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 8;
constexpr size_t kSamples = 86'400;     // one day at 1 s
constexpr size_t kEventsPerStream = 300;

// One stream with the shape a runner gives: mostly good probes, a failed
// probe now and then, a drop and reconnect every few hours, live readings.
pv::StreamBundle makeStream(int index, pv::TimePoint start) {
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

long vmKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::string(field).size();
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  }
  return -1;
}

// Resets the peak-RSS mark so that VmHWM then shows the peak of what follows.
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

size_t folderBytes(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.file_size();
  return n;
}

double plainWriteSeconds(const fs::path& dir, size_t bytes) {
  std::string path = (dir / "plain-write.bin").string();
  std::vector<char> chunk(4096, 'x');
  auto t0 = Clock::now();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::vector<char> buf(64 * 1024);
  std::setvbuf(f, buf.data(), _IOFBF, buf.size());
  // Small writes, as the writers make them (about one table row each).
  for (size_t done = 0; done < bytes; done += 100) {
    std::fwrite(chunk.data(), 1, std::min<size_t>(100, bytes - done), f);
  }
  std::fclose(f);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove(path);
  return s;
}

size_t sampleDataBytes(const std::vector<pv::StreamBundle>& bundles) {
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

void run(const char* name, const fs::path& dir, const std::vector<pv::StreamBundle>& bundles, pv::Duration runLen) {
  fs::create_directories(dir);
  size_t dataBytes = sampleDataBytes(bundles);
  long rssBefore = vmKB("VmRSS:");
  bool reset = resetPeak();
  auto t0 = Clock::now();
  pv::WrittenReport r = pv::WriteMultiBundle(dir.string(), runLen, bundles);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  long hwm = vmKB("VmHWM:");
  if (!r.ok()) {
    std::printf("%s: write failed: %s\n", name, r.Err->message().c_str());
    return;
  }
  size_t bytes = folderBytes(dir);
  double plain = plainWriteSeconds(dir, bytes);
  std::printf("%s\n", name);
  std::printf("  samples          %zu in %zu stream(s)\n", bundles.size() * kSamples, bundles.size());
  std::printf("  bytes written    %zu (%.1f MiB)\n", bytes, static_cast<double>(bytes) / (1 << 20));
  std::printf("  writer time      %.3f s  (%.1f MiB/s)\n", secs, static_cast<double>(bytes) / (1 << 20) / secs);
  std::printf("  plain write time %.3f s  (%.1f MiB/s)\n", plain, static_cast<double>(bytes) / (1 << 20) / plain);
  std::printf("  throughput ratio %.2f of plain write (target >= 0.5)\n", plain / secs);
  std::printf("  sample data      %.1f MiB in memory\n", static_cast<double>(dataBytes) / (1 << 20));
  if (reset) {
    double extra = static_cast<double>(hwm - rssBefore) / 1024;
    std::printf("  peak RSS while writing %.1f MiB above the %.1f MiB before (%.3f of the sample data; target <= 1)\n",
                extra, static_cast<double>(rssBefore) / 1024, extra * (1 << 20) / static_cast<double>(dataBytes));
  } else {
    std::printf("  peak RSS: could not reset the high-water mark\n");
  }
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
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
  for (int i = 0; i < kStreams; i++) multi.push_back(makeStream(i, start));
  run("multi-stream bundle (8 x 86,400 samples)", root / "multi", multi, std::chrono::seconds(kSamples));
  std::vector<pv::StreamBundle> single = {multi.front()};
  multi.clear();
  run("single-stream bundle (86,400 samples)", root / "single", single, std::chrono::seconds(kSamples));
  std::error_code ec;
  if (argc <= 1) fs::remove_all(root, ec);
  return 0;
}
