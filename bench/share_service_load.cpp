// Load on the share service over loopback, with the real report writer's
// output as the upload:
//   - uploads per second of a 1-hour single-stream report (1,800 samples at
//     the default 2-second interval, a few dozen events), one client
//     (one connection per upload, as the program makes) and four at once, each upload committed
//     (SQLite WAL, synchronous=FULL) before its answer;
//   - the time to serve a link (GET /diag/<token> of that report): p50, p99
//     and the largest over many fetches;
//   - the upload body of a 24-hour report of 8 streams (2-second interval)
//     against the default size limit.
// Prints the machine's figures (CPU model, cores). Plain main:
//   ./share_service_bench [folder]   (default: a new folder in /tmp)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/append_log.h"
#include "report/bundle.h"
#include "share/upload.h"
#include "share_service/share_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Four clients making 50 uploads each give 200 uploads in the parallel run, the same number as the
// one-client run, so both rates rest on equal work.
constexpr int kSingleUploads = 200;
constexpr int kParallelClients = 4;
constexpr int kParallelEach = 50;
constexpr int kFetches = 2000;

// Builds one synthetic stream of samplesN samples spaced step apart, with its events and a verdict
// analysed from them. Every 97th sample from index 13 is a failed probe with RTT -1 and 3.3% loss.
// Every 7,200th sample marks a dropped session, which at 2 s is every four hours.
pv::StreamBundle MakeStream(int index, pv::TimePoint start, size_t samplesN, std::chrono::seconds step,
                            size_t eventsN) {
  pv::AppendLog<pv::Sample> samples;
  pv::AppendLog<pv::Event> events;
  int64_t cycle = 1;
  for (size_t i = 0; i < samplesN; i++) {
    pv::Sample s;
    s.Time = start + step * i;
    s.TCPConnected = true;
    bool fail = i % 97 == 13;
    s.ProbeOK = !fail;
    // The RTT cycles through 20.0 to 59.9 ms: sample 1 of stream 0 gives 7919 % 400 = 319, so 20 +
    // 31.9 = 51.9 ms.
    s.ProbeRTTMs = fail ? -1 : 20.0 + static_cast<double>((i * 7919 + index) % 400) / 10.0;
    s.ConnectRTTMs = s.ProbeRTTMs;
    s.JitterMs = static_cast<double>(i % 53) / 10.0;
    s.LossWindowPct = fail ? 3.3 : 0;
    s.LiveIsLive = i % 5000 != 0;
    s.LiveStreamer = "DJ Night Shift";
    s.BytesOut = 32'000 * i;
    if (i % 7'200 == 7'199) {
      s.Note = "session dropped";
      s.TCPConnected = false;
      // The cycle is bumped before it is stored, so the dropped sample already carries the next
      // cycle number.
      cycle++;
    }
    s.Cycle = cycle;
    samples.push_back(std::move(s));
  }
  static const char* kinds[] = {"high_rtt", "packet_loss", "tx_stall", "live_off", "live_on", "disconnected",
                                "reconnected"};
  for (size_t e = 0; e < eventsN; e++) {
    pv::Event ev;
    // Events are spread evenly by integer division, so eventsN must be above zero. For 1,800
    // samples and 60 events the gap is 30 steps, or 60 s. For 43,200 samples and 300 events it is
    // 144 steps, or 288 s.
    ev.Time = start + step * (e * (samplesN / eventsN));
    ev.Kind = kinds[e % 7];
    ev.Message = "probe RTT 182 ms over the last window";
    ev.RTTMs = 182;
    events.push_back(std::move(ev));
  }
  pv::StreamBundle b;
  b.Meta.Endpoint = "192.0.2." + std::to_string(10 + index) + ":8005";
  b.Meta.Process = "butt";
  b.Meta.PID = 4000 + index;
  b.Meta.Duration = step * samplesN;
  b.Samples = samples.View();
  b.Events = events.View();
  b.Verdict = pv::Analyze(b.Samples, b.Events);
  return b;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the file's bytes as they are, so the upload carries the report files
  // unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The upload body exactly as the program builds it.
std::string UploadBodyFor(const pv::WrittenReport& w, const pv::Meta& meta) {
  // ordered_json keeps keys in insertion order, so the meta and body fields serialise in the order
  // written here.
  nlohmann::ordered_json m;
  m["app"] = "pathvigil";
  m["duration_s"] = std::chrono::duration_cast<std::chrono::seconds>(meta.Duration).count();
  m["endpoint"] = meta.Endpoint;
  m["generated"] = "2026-12-15T12:00:00Z";
  m["likely"] = w.Verdict.Likely;
  m["pid"] = meta.PID;
  m["process"] = meta.Process;
  m["remote_ip"] = meta.RemoteIP;
  m["version"] = "1.3.1";
  nlohmann::ordered_json j;
  j["html"] = ReadFile(w.HTMLPath);
  j["csv"] = ReadFile(pv::CsvPathFor(w.HTMLPath));
  j["verdict"] = w.Verdict.Summary;
  j["meta"] = m;
  // The dump is compact, and the replace handler swaps invalid UTF-8 for U+FFFD instead of
  // throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  // Takes the text after "model name" and its ": " separator from the first matching line of
  // /proc/cpuinfo.
  while (std::getline(in, line))
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  return "unknown";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Without a folder argument the work folder is named by PID. Only that default folder is removed
  // at the end.
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("pv-share-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "reports1");
  fs::create_directories(dir / "reports8");
  fs::create_directories(dir / "store");
  auto start = pv::Now() - std::chrono::hours(1);

  // A 1-hour single-stream report, written by the real writer.
  std::vector<pv::StreamBundle> one{MakeStream(0, start, 1800, std::chrono::seconds(2), 60)};
  // The meta is copied before the write, so the upload body describes the same stream the report
  // was written from.
  pv::Meta meta1 = one[0].Meta;
  auto w1 = pv::WriteMultiBundle((dir / "reports1").string(), std::chrono::hours(1), one);
  if (!w1.Ok()) {
    fprintf(stderr, "write report: %s\n", w1.Err->Message().c_str());
    return 1;
  }
  std::string body1 = UploadBodyFor(w1, meta1);

  // A 24-hour report of 8 streams at 2 s, for the size limit.
  std::vector<pv::StreamBundle> eight;
  for (int i = 0; i < 8; i++) eight.push_back(MakeStream(i, start, 43'200, std::chrono::seconds(2), 300));
  auto w8 = pv::WriteMultiBundle((dir / "reports8").string(), std::chrono::hours(24), eight);
  pv::Meta meta8;
  meta8.Process = "8 streams";
  meta8.Endpoint = "multi-stream";
  meta8.Duration = std::chrono::hours(24);
  // A failed 24-hour write is reported as a body of 0 bytes rather than ending the run.
  size_t body8 = w8.Ok() ? UploadBodyFor(w8, meta8).size() : 0;
  // The eight large bundles are dropped before the server starts and the load runs.
  eight.clear();

  pv::share::Settings s;
  s.ListenHost = "127.0.0.1";
  // Port 0 lets the kernel choose a free port, and Bind returns the port that was taken.
  s.ListenPort = 0;
  s.UploadsPerMinute = 0;  // no limit: one address makes every upload
  auto store = pv::share::OpenSqliteStore((dir / "store" / "reports.sqlite3").string());
  if (!store) {
    fprintf(stderr, "%s\n", store.error().Message().c_str());
    return 1;
  }
  pv::share::ServerHooks hooks;
  hooks.Log = [](const std::string&) {};
  auto server = pv::share::ShareServer::Create(s, std::move(*store), hooks);
  if (!server) return 1;
  int port = (*server)->Bind().value();
  std::thread runner([&] { (*server)->Run(); });

  // Every upload posts the same 1-hour body. Only a 201 counts as success, and the token comes
  // from the "token" field of the JSON answer.
  auto upload = [&](httplib::Client& c, std::string* token) {
    auto res = c.Post("/api/public/pathvigil", body1, "application/json");
    if (!res || res->status != 201) return false;
    if (token) *token = nlohmann::json::parse(res->body)["token"];
    return true;
  };

  int failures = 0;
  std::string token;
  httplib::Client c("127.0.0.1", port);
  // A request that takes longer than 60 seconds counts as a failure.
  c.set_read_timeout(60, 0);
  // Warm-up uploads are left out of the rate but their failures still count. The last successful
  // one supplies the token fetched below.
  for (int i = 0; i < 5; i++) failures += !upload(c, &token);  // warm-up

  auto t0 = Clock::now();
  for (int i = 0; i < kSingleUploads; i++) failures += !upload(c, nullptr);
  // For example, 200 uploads in 4 s give 50 uploads per second.
  double single = kSingleUploads / std::chrono::duration<double>(Clock::now() - t0).count();

  // The counter is atomic because all four client threads add to it.
  std::atomic<int> parFailures{0};
  t0 = Clock::now();
  {
    std::vector<std::thread> clients;
    for (int k = 0; k < kParallelClients; k++) {
      clients.emplace_back([&] {
        // Each thread opens its own client, so the four upload streams run side by side over
        // separate connections.
        httplib::Client pc("127.0.0.1", port);
        pc.set_read_timeout(60, 0);
        for (int i = 0; i < kParallelEach; i++) parFailures += !upload(pc, nullptr);
      });
    }
    for (auto& t : clients) t.join();
  }
  double parallel = kParallelClients * kParallelEach / std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<double> fetch;
  fetch.reserve(kFetches);
  size_t pageBytes = 0;
  for (int i = 0; i < kFetches; i++) {
    auto f0 = Clock::now();
    // If every warm-up failed, the token stays empty and each fetch asks for "/diag/" alone.
    auto res = c.Get("/diag/" + token);
    fetch.push_back(Ms(Clock::now() - f0));
    if (!res || res->status != 200) failures++;
    else pageBytes = res->body.size();
  }
  std::sort(fetch.begin(), fetch.end());
  // The index is p*(n-1) truncated. With 2,000 fetches p50 reads index 999 and p99 reads index
  // 1979.
  auto pct = [&](double p) { return fetch[static_cast<size_t>(p * (fetch.size() - 1))]; };

  (*server)->Stop();
  // Run returns once Stop has ended the server, so the join waits for the serving thread to
  // finish.
  runner.join();

  printf("machine: %s, %u cores\n", CpuModel().c_str(), std::thread::hardware_concurrency());
  printf("1-hour single-stream report: upload body %zu bytes (page %zu bytes)\n", body1.size(), pageBytes);
  printf("uploads/s, one client, one upload after another: %.1f (%d uploads)\n", single, kSingleUploads);
  printf("uploads/s, %d clients at once: %.1f (%d uploads)\n", kParallelClients, parallel,
         kParallelClients * kParallelEach);
  printf("link served (GET /diag/<token>, %d fetches): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", kFetches, pct(0.5),
         pct(0.99), fetch.back());
  // MaxUploadBytes is never set here, so it prints the Settings default.
  printf("24-hour 8-stream report (2 s interval): upload body %zu bytes; default limit %llu bytes\n", body8,
         static_cast<unsigned long long>(s.MaxUploadBytes));
  printf("failed requests: %d\n", failures + parFailures.load());
  std::error_code ec;
  if (argc <= 1) fs::remove_all(dir, ec);
  // The exit status is 1 if any request failed, warm-ups and fetches included.
  return failures + parFailures.load() == 0 ? 0 : 1;
}
