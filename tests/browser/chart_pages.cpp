// Writes a day-long single-stream report page for the chart tests in the
// browser: 86,400 samples at one a second with a 900 ms spike, failed
// probes, three outages with reconnections, a not-live hour and events.
//
//   chart_pages OUT_DIR      writes OUT_DIR/day-long.html

#include <cstdio>
#include <string>

#include "report/html.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  constexpr int kDay = 86'400;
  const pv::TimePoint start{std::chrono::seconds(1'740'800'000)};
  pv::AppendLog<pv::Sample> samples;
  pv::AppendLog<pv::Event> events;
  int64_t cycle = 1;
  bool wasDown = false;
  for (int i = 0; i < kDay; i++) {
    pv::Sample s;
    s.Time = start + std::chrono::seconds(i);
    // Ten-minute outages, wide enough to see at a day's scale.
    bool down = (i >= 20'000 && i < 20'600) || (i >= 45'000 && i < 45'600) || (i >= 70'000 && i < 70'600);
    if (wasDown && !down) cycle++;
    wasDown = down;
    s.TCPConnected = !down;
    bool fail = i % 1'499 == 7;
    s.ProbeOK = !fail;
    s.ProbeRTTMs = s.ConnectRTTMs = fail ? -1 : 30.0 + static_cast<double>((i * 7'919) % 300) / 10.0;
    if (i == 61'234) s.ProbeRTTMs = s.ConnectRTTMs = 900;
    s.LiveIsLive = i < 50'000 || i >= 53'600;
    s.Cycle = cycle;
    samples.push_back(std::move(s));
  }
  const char* kinds[] = {pv::kHighRTT, pv::kPacketLoss, pv::kTxStall};
  for (int e = 0; e < 60; e++) {
    events.push_back(pv::Event{start + std::chrono::seconds(e * 1'400), kinds[e % 3], "day-long test event", 160});
  }
  pv::Meta meta;
  meta.GeneratedAt = start + std::chrono::seconds(kDay);
  meta.Process = "butt";
  meta.PID = 4711;
  meta.Endpoint = "radio.example.org:8005";
  meta.RemoteIP = "192.0.2.10";
  meta.Duration = std::chrono::seconds(kDay);
  pv::SampleList list = samples.View();
  pv::EventList evs = events.View();
  auto st = pv::WriteHTML(std::string(argv[1]) + "/day-long.html", list, evs, meta, pv::Analyze(list, evs));
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}
