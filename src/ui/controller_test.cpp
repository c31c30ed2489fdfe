/*
 * Drives UiController the way its page does, calling Scan, Start, Status, Stop, ShareLink and
 * OpenReport, with every outside dependency replaced through UiDeps. The replacements are a
 * scripted or flapping TCP table for the hub, a scanner that returns whatever the test sets, a
 * fixed probe, and a clipboard and opener that record their calls. A loopback HTTP share service
 * counts uploads and can be made to fail, so the upload paths can be checked. Hub threads run for
 * real, so tests poll Status until the expected state appears instead of asserting at once.
 * Temporary folders are named after the process id and cleared before use.
 */
#include "ui/controller.h"
#include "ui/window_lines.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "testing/scripted_table.h"
#include "share/upload.h"
#include "testing/loopback_listener_linux.h"
#include "testing/http_server_thread.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

using Listener = pv::testing::LoopbackListener;

// A share service on loopback that counts uploads and answers with a link
// or, while failing, with an error status.
class ShareServer {
 public:
  // Each POST is counted and its body kept before the failing flag is checked, so failed uploads
  // count too. The links are numbered by that count, so a success after two failures answers with
  // link t3.
  ShareServer() {
    srv_.Post("/api/public/pathvigil", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      ++uploads_;
      bodies_.push_back(req.body);
      // While failing, the answer is 503 with the body "busy", which reaches the controller as the
      // message "upload HTTP 503: busy".
      if (failing_) {
        res.status = 503;
        res.set_content("busy", "text/plain");
        return;
      }
      res.set_content(json{{"url", "https://share.test/diag/t" + std::to_string(uploads_)}}.dump(),
                      "application/json");
    });
    // The server thread picks a free port. The environment variable then points the uploader at
    // this server, overwriting any earlier value, for as long as this object lives.
    server_.Start(srv_);
    port_ = server_.Port();
    setenv("PATHVIGIL_SHARE_BASE", ("http://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
  }
  // The server is stopped before the variable is cleared, so no request arrives while the variable
  // is gone.
  ~ShareServer() {
    server_.Stop();
    unsetenv("PATHVIGIL_SHARE_BASE");
  }
  void SetFailing(bool f) {
    std::lock_guard lk(mu_);
    failing_ = f;
  }
  int Uploads() {
    std::lock_guard lk(mu_);
    return uploads_;
  }
  std::string LastBody() {
    std::lock_guard lk(mu_);
    return bodies_.empty() ? "" : bodies_.back();
  }

 private:
  httplib::Server srv_;
  pv::testing::HttpServerThread server_;
  int port_ = 0;
  std::mutex mu_;
  int uploads_ = 0;
  bool failing_ = false;
  std::vector<std::string> bodies_;
};

// The local port is derived from the remote one, so 8005 gives 40005. The score of 7 is what shows
// up in a scan row's label as "(score 7)".
Conn MakeConn(std::string remote, uint16_t rport, uint32_t pid, std::string proc) {
  Conn c = EstablishedConn(std::move(remote), rport, static_cast<uint16_t>(40000 + rport % 1000), pid, std::move(proc), 1000);
  c.Score = 7;
  return c;
}

// Shared by pointer with the lambdas built in Fixture::Deps, so the lambdas can still record after
// the fixture has handed them out. The scan count is atomic because concurrent Starts may scan
// from several threads at once.
struct Recorded {
  std::mutex mu;
  std::vector<std::string> clipboard;
  std::vector<std::string> opened;
  std::atomic<int> scans{0};
};

// Removes what an earlier run left under this name. The folder itself is not created here.
fs::path TempDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("pv-ui-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  return p;
}

// Dependencies that keep a test on this machine: a Scripted table for the
// hub, no reverse lookups or Now Playing probes, a scanner that returns
// what the test sets (or fails), and recording clipboard and opener.
struct Fixture {
  std::shared_ptr<ScriptedTable> table = std::make_shared<ScriptedTable>();
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  std::shared_ptr<std::mutex> scanMu = std::make_shared<std::mutex>();
  // The scanner lambda captures this pointer and the mutex, not a copy, so SetScan after Deps()
  // still changes what Scan and Start see. It starts as an empty success.
  std::shared_ptr<Result<std::vector<Conn>>> scanResult =
      std::make_shared<Result<std::vector<Conn>>>(std::vector<Conn>{});
  // These three flags are read or copied when Deps() runs, so a test has to set them before it
  // calls Deps().
  bool buttConfigured = false;
  bool clipboardOK = true;
  bool scriptedProbe = true;

  UiDeps Deps() {
    UiDeps d;
    d.Hub.Table = table;
    // A no-op enrichment and an empty Now Playing answer keep the hub from looking anything up.
    d.Hub.Enrich = [](std::vector<Conn>&) {};
    d.Hub.ProbeNP = [](const std::string&, Duration) { return std::string(); };
    if (scriptedProbe) {
      // Every probe succeeds with 20 ms, so a stream's state depends only on the scripted table.
      d.Hub.Hooks.Probe = [](const std::string&, uint16_t, Duration) -> Result<double> { return 20.0; };
    }
    // The scan is counted before the lock is taken, so a test also sees scans whose result it has
    // not yet read.
    d.Scan = [mu = scanMu, res = scanResult, rec = rec](Duration) {
      ++rec->scans;
      std::lock_guard lk(*mu);
      return *res;
    };
    d.ButtConfigured = [b = buttConfigured] { return b; };
    d.Clipboard = [rec = rec, ok = clipboardOK](const std::string& text) -> pv::Status {
      std::lock_guard lk(rec->mu);
      rec->clipboard.push_back(text);
      if (!ok) return Fail("no clipboard program could be started");
      return {};
    };
    d.Open = [rec = rec](const std::string& path) {
      std::lock_guard lk(rec->mu);
      rec->opened.push_back(path);
    };
    return d;
  }
  void SetScan(Result<std::vector<Conn>> r) {
    std::lock_guard lk(*scanMu);
    *scanResult = std::move(r);
  }
};

// A manual host with port 0 is ignored by the controller, which then scans instead. The 20 ms
// interval keeps the hub's ticks quick.
Options Opts(const fs::path& out, std::string host = "", int64_t port = 0) {
  Options o;
  o.ManualHost = std::move(host);
  o.ManualPort = port;
  o.Interval = 20ms;
  o.OutDir = out.string();
  return o;
}

std::vector<std::string> Strings(const json& j) {
  std::vector<std::string> v;
  for (const auto& x : j) v.push_back(x.get<std::string>());
  return v;
}

// Polls Status until pred holds or 10 s have passed.
json StatusUntil(UiController& c, const std::function<bool(const json&)>& pred) {
  json st;
  for (int i = 0; i < 1000; ++i) {
    st = c.Status();
    if (pred(st)) break;
    std::this_thread::sleep_for(10ms);
  }
  return st;
}

// Matches a line that opens with a clock such as "09:15:02" followed by two spaces: colons at
// offsets 2 and 5, spaces at 8 and 9. The text of the line then begins at offset 10.
bool IsClockStamp(const std::string& s) {
  return s.size() >= 10 && s[2] == ':' && s[5] == ':' && s.substr(8, 2) == "  ";
}

TEST(UiControllerTest, StopWithoutRunChangesNothing) {
  Fixture f;
  UiController c(Opts(TempDir("norun")), f.Deps());
  json r = c.Stop();
  EXPECT_EQ(r["status"], "Not monitoring.");
  EXPECT_TRUE(r["log"].empty());
  EXPECT_TRUE(r["events"].empty());
  EXPECT_FALSE(c.Monitoring());
  EXPECT_TRUE(c.Events().empty());
  json st = c.Status();
  // With no hub and nothing stopping, Status answers with only these two keys.
  EXPECT_EQ(st, (json{{"monitoring", false}, {"events", json::array()}}));
}

TEST(UiControllerTest, ScanAnswers) {
  struct Case {
    const char* name;
    Result<std::vector<Conn>> scan;
    bool butt;
    std::string status;
    std::string target;
    size_t logLines;
    size_t candidates;
  };
  // A log line appears only when nothing is found and the encoder configuration names a server. A
  // found stream never adds one.
  std::vector<Case> cases = {
      {"two streams", std::vector<Conn>{MakeConn("198.51.100.7", 8005, 41, "butt"), MakeConn("203.0.113.9", 8000, 42, "ffmpeg")},
       true, "Ready \u2014 2 live stream(s). Start monitors all of them.",
       "2 stream(s): 198.51.100.7:8005 \u00b7 203.0.113.9:8000", 0, 2},
      {"nothing, BUTT configured", std::vector<Conn>{}, true,
       "Waiting \u2014 start encoding (BUTT, SAM, RadioBOSS\u2026). Detected streams appear automatically.", "\u2014",
       1, 0},
      {"nothing, no BUTT", std::vector<Conn>{}, false,
       "Waiting \u2014 start encoding (BUTT, SAM, RadioBOSS\u2026). Detected streams appear automatically.", "\u2014",
       0, 0},
  };
  // Each case gets a fresh fixture and controller. The configuration flag is set before Deps()
  // because its lambda copies the flag.
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    f.buttConfigured = tc.butt;
    f.SetScan(tc.scan);
    UiController c(Opts(TempDir("scan")), f.Deps());
    json r = c.Scan();
    EXPECT_EQ(r["status"], tc.status);
    EXPECT_EQ(r["target"], tc.target);
    ASSERT_EQ(r["log"].size(), tc.logLines);
    if (tc.logLines) {
      std::string line = r["log"][0];
      EXPECT_TRUE(IsClockStamp(line)) << line;
      EXPECT_EQ(line.substr(10), "BUTT is configured but not connected yet.");
    }
    ASSERT_EQ(r["candidates"].size(), tc.candidates);
    if (tc.candidates) {
      // Scan rows come from CandDTOsFromConns, so the label includes the score that MakeConn set.
      EXPECT_EQ(r["candidates"][0],
                (json{{"label", "butt \u2192 198.51.100.7:8005  (score 7)"},
                      {"process", "butt"},
                      {"endpoint", "198.51.100.7:8005"},
                      {"score", 7}}));
    }
    // Scan answers carry their log lines but never write them into the controller's event log.
    EXPECT_TRUE(c.Events().empty()) << "a scan adds nothing to the event log";
  }
}

TEST(UiControllerTest, FailedScanKeepsCandidatesForStart) {
  Fixture f;
  f.SetScan(std::vector<Conn>{MakeConn("198.51.100.7", 8005, 41, "butt")});
  // The table holds the connection so that the hub started later finds the stream.
  f.table->Set({MakeConn("198.51.100.7", 8005, 41, "butt")});
  UiController c(Opts(TempDir("scanfail")), f.Deps());
  c.Scan();
  f.SetScan(std::unexpected(Error("netlink: permission denied")));
  json r = c.Scan();
  EXPECT_EQ(r["status"], "Scan failed: netlink: permission denied");
  EXPECT_TRUE(r["candidates"].empty());
  // A failed scan answers without a target key and leaves the stored candidates as they were.
  EXPECT_FALSE(r.contains("target"));

  // Start's own scan fails too: the candidates of the last good scan serve.
  auto started = c.Start();
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ((*started)["target"], "1 stream(s) active");
  ASSERT_EQ((*started)["candidates"].size(), 1u);
  EXPECT_EQ((*started)["candidates"][0]["label"], "butt \u2192 198.51.100.7:8005");
  // Rows built from targets have score 0 and a label without a score.
  EXPECT_EQ((*started)["candidates"][0]["score"], 0);
  auto log = Strings((*started)["log"]);
  ASSERT_EQ(log.size(), 2u);
  // Offset 8 skips only the clock, so the expected text begins with the two spaces that follow it.
  EXPECT_EQ(log[0].substr(8), "  Tracking 1 stream(s) independently (new ones auto-added)");
  EXPECT_EQ(log[1].substr(8), "  \u00b7 198.51.100.7:8005 (butt PID 41)");
  c.Stop();
}

TEST(UiControllerTest, StartTwiceFailsAndManualPortZeroScans) {
  Fixture f;
  ShareServer share;
  // A manual host without a port is ignored: the scanner runs and finds
  // nothing, so the hub starts armed.
  UiController c(Opts(TempDir("twice"), "127.0.0.1", 0), f.Deps());
  auto first = c.Start();
  ASSERT_TRUE(first) << first.error().Message();
  // Start ran exactly one scan, because port 0 discards the manual target.
  EXPECT_EQ(f.rec->scans.load(), 1);
  EXPECT_EQ((*first)["status"],
            "Monitoring all streams \u2014 each disconnect is logged per harbor. Stop only when finished.");
  EXPECT_EQ((*first)["target"], "Watching for encoders\u2026");
  EXPECT_TRUE((*first)["candidates"].empty());
  auto log = Strings((*first)["log"]);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(IsClockStamp(log[0]));
  EXPECT_EQ(log[0].substr(10), "Multi-stream watch armed \u2014 attaches to each encoder as it connects");

  auto second = c.Start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "already monitoring");
  // The refusal comes from the first check in Start, which runs before ChooseTargets, so the count
  // stays at 1.
  EXPECT_EQ(f.rec->scans.load(), 1) << "a refused Start does not scan";

  // An armed hub with no streams reports zero streams, an empty metrics join, tcp false and the
  // armed texts. The event log holds just the line Start appended.
  json st = c.Status();
  EXPECT_EQ(st["monitoring"], true);
  EXPECT_EQ(st["stream_count"], 0);
  EXPECT_TRUE(st["streams"].empty());
  EXPECT_EQ(st["metrics"], "");
  EXPECT_EQ(st["tcp"], false);
  EXPECT_EQ(st["target"], "Watching for encoders\u2026");
  EXPECT_EQ(st["status"], "Armed \u2014 waiting for live encoder connections\u2026");
  EXPECT_EQ(Strings(st["events"]), log);
  c.Stop();
}

TEST(UiControllerTest, ConcurrentStartsLeaveOneRunAndConcurrentStopsOneReport) {
  Fixture f;
  ShareServer share;
  UiController c(Opts(TempDir("concurrent")), f.Deps());
  std::atomic<int> ok{0}, refused{0};
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        auto r = c.Start();
        if (r) {
          ++ok;
        } else if (r.error().Message() == "already monitoring") {
          ++refused;
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 3);

  std::atomic<int> reports{0}, notMonitoring{0};
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 3; ++i) {
      ts.emplace_back([&] {
        json r = c.Stop();
        if (r["status"] == "Not monitoring.") {
          ++notMonitoring;
        } else if (!r["report"].get<std::string>().empty()) {
          ++reports;
        }
      });
    }
  }
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(notMonitoring.load(), 2);
  EXPECT_EQ(share.Uploads(), 1);
}

TEST(UiControllerTest, StatusWithThreeStreamsOneUp) {
  Fixture f;
  ShareServer share;
  std::vector<Conn> three = {MakeConn("198.51.100.7", 8005, 41, "butt"), MakeConn("198.51.100.8", 8005, 42, "butt"),
                             MakeConn("198.51.100.9", 8005, 43, "butt")};
  f.SetScan(three);
  // The table holds only the second connection, so streams 0 and 2 are down and "up" counts 1.
  f.table->Set({three[1]});  // only the second stream's connection is there
  UiController c(Opts(TempDir("three")), f.Deps());
  ASSERT_TRUE(c.Start());
  // Waits for all three streams and for each to have metrics text, which appears once the hub has
  // ticked for it.
  json st = StatusUntil(c, [](const json& s) {
    if (s["stream_count"] != 3) return false;
    for (const auto& x : s["streams"]) {
      if (x["metrics"].get<std::string>().empty()) return false;
    }
    return true;
  });
  EXPECT_EQ(st["stream_count"], 3);
  EXPECT_EQ(st["target"], "3 stream(s) \u00b7 1 up / 2 down");
  EXPECT_EQ(st["status"], "Monitoring 3 stream(s) independently");
  EXPECT_EQ(st["tcp"], true);
  ASSERT_EQ(st["streams"].size(), 3u);
  EXPECT_EQ(st["streams"][1]["endpoint"], "198.51.100.8:8005");
  EXPECT_EQ(st["streams"][1]["process"], "butt");
  EXPECT_EQ(st["streams"][1]["pid"], 42);
  EXPECT_EQ(st["streams"][1]["tcp"], true);
  EXPECT_EQ(st["streams"][1]["cycles"], 1);
  EXPECT_EQ(st["streams"][0]["tcp"], false);
  std::string metrics = st["metrics"];
  auto first = metrics.substr(0, metrics.find('\n'));
  // Metrics lines follow the stream order, so the first line belongs to the first, down, stream.
  // Three lines joined give two newlines.
  EXPECT_EQ(first.rfind("198.51.100.7:8005  DOWN  ", 0), 0u) << first;
  EXPECT_NE(metrics.find("198.51.100.8:8005  UP  "), std::string::npos) << metrics;
  EXPECT_EQ(std::count(metrics.begin(), metrics.end(), '\n'), 2);
  json stop = c.Stop();
  // The verdict line counts every stream the run tracked, down ones included.
  EXPECT_NE(stop["log"][0].get<std::string>().find("VERDICT (3 streams): "), std::string::npos) << stop["log"];
}

// A real run against a manual target on loopback: the connected event comes
// by push and by pull, the report is written, uploaded and its link copied,
// and ShareLink then reuses that link without a second upload.
TEST(UiControllerTest, ManualRunReportUploadAndShareLink) {
  Listener server;
  ShareServer share;
  Fixture f;
  // This is cleared before Deps() so the hub's real connect probe reaches the listener.
  f.scriptedProbe = false;  // the real connect probe to the listener
  fs::path out = TempDir("manual");
  UiController c(Opts(out, "127.0.0.1", server.Port()), f.Deps());

  // With no report stored yet, ShareLink fails without uploading.
  auto early = c.ShareLink();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(), "no report yet \u2014 Start monitoring, then Stop & save first");

  auto started = c.Start();
  ASSERT_TRUE(started);
  EXPECT_EQ(f.rec->scans.load(), 0) << "a manual target needs no scan";
  std::string key = "127.0.0.1:" + std::to_string(server.Port());
  // A manual target's row shows "(manual)" as its process and PID 0. Entry 1 is used because entry
  // 0 is the tracking line.
  EXPECT_EQ(Strings((*started)["log"])[1].substr(8),
            "  \u00b7 " + key + " ((manual) PID 0)");
  // Waits until the hub has seen the loopback connection.
  json st = StatusUntil(c, [](const json& s) { return s["tcp"] == true; });
  ASSERT_EQ(st["tcp"], true);

  json stop = c.Stop();
  EXPECT_FALSE(c.Monitoring());
  std::string report = stop["report"];
  ASSERT_FALSE(report.empty());
  EXPECT_TRUE(fs::exists(report));
  EXPECT_EQ(stop["status"], "Stopped \u2014 share link copied to clipboard");
  EXPECT_EQ(stop["share_url"], "https://share.test/diag/t1");
  EXPECT_EQ(share.Uploads(), 1);
  // The upload's meta describes the whole run, not one stream.
  json meta = json::parse(share.LastBody())["meta"];
  EXPECT_EQ(meta["process"], "1 streams");
  EXPECT_EQ(meta["endpoint"], "multi-stream");
  EXPECT_EQ(meta["pid"], 0);

  auto log = Strings(stop["log"]);
  // Returns the index of the first log line that starts with prefix, or -1 when there is none.
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  int verdict = at("VERDICT (1 streams): ");
  ASSERT_GE(verdict, 0);
  // ShareRun logs the local report path directly after the verdict.
  EXPECT_EQ(log[verdict + 1], "Local report: " + report);
  int uploading = -1;
  // The uploading line carries a clock stamp and names the host taken from the share base this
  // server set. It comes after the verdict.
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("Uploading report to 127.0.0.1\u2026") != std::string::npos) uploading = static_cast<int>(i);
  }
  ASSERT_GT(uploading, verdict);
  EXPECT_TRUE(IsClockStamp(log[uploading]));
  // The copy succeeded, so the last line is the link marked as copied.
  EXPECT_EQ(log.back(), "Share link (copied): https://share.test/diag/t1");

  // Every line once: the connected event arrived by push and by pull.
  auto events = Strings(stop["events"]);
  std::set<std::string> unique(events.begin(), events.end());
  EXPECT_EQ(unique.size(), events.size());
  int connected = 0;
  // The connected event reaches the log twice, once pushed through the event sink and once pulled
  // by FlushHubEvents. AppendUnique keeps it once.
  for (const auto& e : events) connected += e.find("[" + key + "] [connected] ") != std::string::npos;
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(Strings(stop["events"]), c.Events());

  // The link is stored, so each call only copies it again. The clipboard ends with three entries:
  // the one from Stop plus these two.
  for (int i = 0; i < 2; ++i) {
    auto shared = c.ShareLink();
    ASSERT_TRUE(shared);
    EXPECT_EQ((*shared)["share_url"], "https://share.test/diag/t1");
    EXPECT_EQ((*shared)["status"], "Share link copied \u2014 paste it to Tessivane support");
    EXPECT_EQ(Strings((*shared)["log"]), std::vector<std::string>{"Share link (copied): https://share.test/diag/t1"});
  }
  EXPECT_EQ(share.Uploads(), 1) << "the stored link is reused";
  {
    std::lock_guard lk(f.rec->mu);
    EXPECT_EQ(f.rec->clipboard.size(), 3u);
  }
  // ShareLink returns its log lines to the page but does not add them to the event log.
  EXPECT_EQ(c.Events(), Strings(stop["events"])) << "share lines are not added to the event log";

  // An empty path opens the stored report. Any other path is passed on as it is.
  c.OpenReport("");
  c.OpenReport("/tmp/other.html");
  std::lock_guard lk(f.rec->mu);
  EXPECT_EQ(f.rec->opened, (std::vector<std::string>{report, "/tmp/other.html"}));
}

// The share server fails and so does the clipboard. Stop's upload, number 1, fails and leaves the
// stored link empty. The first ShareLink uploads again (number 2) and fails. The next ShareLink
// succeeds as number 3, hence link t3, and reports that the copy failed. The last call reuses the
// stored link.
TEST(UiControllerTest, FailedUploadIsRetriedByShareLink) {
  Listener server;
  ShareServer share;
  share.SetFailing(true);
  Fixture f;
  f.clipboardOK = false;
  UiController c(Opts(TempDir("retry"), "127.0.0.1", server.Port()), f.Deps());
  ASSERT_TRUE(c.Start());
  json stop = c.Stop();
  EXPECT_EQ(stop["status"], "Stopped \u2014 report saved locally (upload failed)");
  EXPECT_EQ(stop["share_url"], "");
  EXPECT_FALSE(stop["report"].get<std::string>().empty());
  EXPECT_EQ(stop["log"].back(),
            "Upload failed: upload HTTP 503: busy \u2014 use Open last report, or retry Copy share link");

  auto again = c.ShareLink();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "upload HTTP 503: busy");
  EXPECT_EQ(share.Uploads(), 2);

  share.SetFailing(false);
  auto ok = c.ShareLink();
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["share_url"], "https://share.test/diag/t3");
  EXPECT_EQ((*ok)["status"], "Link ready (clipboard copy failed): https://share.test/diag/t3");
  EXPECT_EQ(Strings((*ok)["log"]), std::vector<std::string>{"Share link: https://share.test/diag/t3"});
  ASSERT_TRUE(c.ShareLink());
  EXPECT_EQ(share.Uploads(), 3) << "once uploaded, the link is kept";
}

// The first run writes a report. The output folder is then replaced by a plain file, so the second
// run's write fails.
TEST(UiControllerTest, FailedWriteKeepsThePreviousReport) {
  Listener server;
  ShareServer share;
  Fixture f;
  fs::path out = TempDir("writefail");
  UiController c(Opts(out, "127.0.0.1", server.Port()), f.Deps());
  ASSERT_TRUE(c.Start());
  json first = c.Stop();
  std::string report = first["report"];
  ASSERT_FALSE(report.empty());

  // The report folder becomes a plain file: the next write must fail.
  fs::path keep = out.string() + "-kept";
  fs::remove_all(keep);
  fs::rename(out, keep);
  std::ofstream(out) << "not a folder";
  report = (keep / fs::path(report).filename()).string();

  ASSERT_TRUE(c.Start());
  json second = c.Stop();
  std::string status = second["status"];
  EXPECT_EQ(status.rfind("Failed to write report: ", 0), 0u) << status;
  EXPECT_EQ(second["log"].back(), status);
  // A failed write answers with an empty report and link, and ShareRun never runs, so nothing is
  // uploaded or stored.
  EXPECT_EQ(second["report"], "");
  EXPECT_EQ(second["share_url"], "");
  EXPECT_FALSE(c.Monitoring());
  EXPECT_EQ(share.Uploads(), 1) << "nothing is uploaded after a failed write";

  // ShareLink and OpenReport still work on the first report (its path as
  // stored, since the folder was only moved by this test).
  auto shared = c.ShareLink();
  ASSERT_TRUE(shared);
  EXPECT_EQ((*shared)["share_url"], "https://share.test/diag/t1");
  EXPECT_EQ(share.Uploads(), 1);
  // The opener only records the path, so the stored path of the first report is what it receives,
  // even though the file has moved.
  c.OpenReport("");
  std::lock_guard lk(f.rec->mu);
  ASSERT_EQ(f.rec->opened.size(), 1u);
  EXPECT_EQ(f.rec->opened[0], first["report"]);
  fs::remove(out);
  fs::remove_all(keep);
}

TEST(UiControllerTest, EventLogKeepsNewest500DistinctLines) {
  Fixture f;
  UiController c(Opts(TempDir("log")), f.Deps());
  for (int i = 0; i < 600; ++i) EXPECT_TRUE(c.AppendUnique("line " + std::to_string(i)));
  EXPECT_FALSE(c.AppendUnique("line 599"));
  auto ev = c.Events();
  ASSERT_EQ(ev.size(), 500u);
  EXPECT_EQ(ev.front(), "line 100");
  EXPECT_EQ(ev.back(), "line 599");
  // A line that aged out counts as new again.
  EXPECT_TRUE(c.AppendUnique("line 0"));
  EXPECT_EQ(c.Events().front(), "line 101");
}

TEST(UiControllerTest, PushThenPullHoldsOneLine) {
  Listener server;
  Fixture f;
  UiController c(Opts(TempDir("pushpull"), "127.0.0.1", server.Port()), f.Deps());
  ASSERT_TRUE(c.Start());
  auto hub = c.CurrentHub();
  ASSERT_NE(hub, nullptr);
  // Wait for the first event in the stream's history, push it by hand and
  // pull it: one line.
  std::vector<StreamSnapshot> snaps;
  // Waits up to about 10 s for the stream's history to hold its first event.
  for (int i = 0; i < 1000; ++i) {
    snaps = hub->Snapshots();
    if (!snaps.empty() && !snaps[0].Events.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(snaps.empty());
  ASSERT_FALSE(snaps[0].Events.empty());
  const Event& ev = snaps[0].Events[0];
  std::string line = FormatEventLine(snaps[0].Key, ev);
  // The line is pushed by hand first. The pull that follows finds it already held, so it reports
  // nothing added and the log holds it once.
  c.OnHubEvent(snaps[0].Key, ev);
  auto added = c.FlushHubEvents(hub);
  EXPECT_EQ(std::count(added.begin(), added.end(), line), 0);
  auto events = c.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), line), 1);
  // The test drops its own reference before Stop takes the hub from the controller.
  hub.reset();
  c.Stop();
}

// A table whose one connection is there on every other reading: the stream
// drops and reconnects on every tick, so its history grows by one distinct
// line per tick.
class Flapping : public TableSource {
 public:
  explicit Flapping(Conn c) : c_(std::move(c)) {}
  // fetch_add gives each reading its own number, even when readings overlap. Even-numbered
  // readings see the connection and odd ones do not.
  Result<std::vector<Conn>> Snapshot() override {
    if (n_.fetch_add(1) % 2 == 0) return std::vector<Conn>{c_};
    return std::vector<Conn>{};
  }

 private:
  Conn c_;
  std::atomic<uint64_t> n_{0};
};

TEST(UiControllerTest, LongHistoryKeepsNewestLinesOnceAcrossPulls) {
  ShareServer share;
  Fixture f;
  Conn flap = MakeConn("198.51.100.7", 8005, 41, "butt");
  f.SetScan(std::vector<Conn>{flap});
  UiDeps deps = f.Deps();
  deps.Hub.Table = std::make_shared<Flapping>(flap);
  Options o = Opts(TempDir("flap"));
  // A 2 ms interval makes the history pass 700 events quickly. Status runs every 5 ms, so the
  // pulls happen while the history grows.
  o.Interval = 2ms;
  UiController c(o, deps);
  ASSERT_TRUE(c.Start());
  auto hub = c.CurrentHub();
  // Pull all along while the history passes 700 events.
  size_t history = 0;
  for (int i = 0; i < 3000 && history < 700; ++i) {
    c.Status();
    auto snaps = hub->Snapshots();
    history = snaps.empty() ? 0 : snaps[0].Events.size();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(history, 700u);
  // The hub is stopped directly, so its history stops growing while the controller still holds it.
  // The Status that follows pulls whatever is left.
  hub->Stop();
  c.Status();
  // Nothing new happened: a further pull must not bring back lines that
  // aged out (the page would show them again as new).
  EXPECT_TRUE(c.FlushHubEvents(hub).empty());
  auto before = c.Events();
  c.Status();
  EXPECT_EQ(c.Events(), before);
  auto snaps = hub->Snapshots();
  std::vector<std::string> lines;
  for (const auto& ev : snaps[0].Events) lines.push_back(FormatEventLine(snaps[0].Key, ev));
  hub.reset();

  auto events = c.Events();
  ASSERT_EQ(events.size(), 500u);
  std::set<std::string> unique(events.begin(), events.end());
  EXPECT_EQ(unique.size(), events.size()) << "each line held once";
  // The log ends with the newest 500 history lines in order; the oldest
  // ones never come back through a later pull.
  std::vector<std::string> newest(lines.end() - 500, lines.end());
  EXPECT_EQ(events, newest);
  EXPECT_EQ(unique.count(lines.front()), 0u);
  c.Stop();
}

TEST(UiControllerTest, DestroyedWhileMonitoring) {
  Listener server;
  Fixture f;
  auto c = std::make_unique<UiController>(Opts(TempDir("destroy"), "127.0.0.1", server.Port()), f.Deps());
  ASSERT_TRUE(c->Start());
  StatusUntil(*c, [](const json& s) { return s["tcp"] == true; });
  auto hub = c->CurrentHub();
  // The destructor takes the hub, cancels the root context and stops the hub, which joins its
  // threads. The test still holds the hub, so it can check that the hub finished.
  c.reset();  // stops the hub; late callbacks find no controller
  EXPECT_TRUE(hub->Done()->Done());
}

// The live charts' samples: a poll that passes the last answer's "next" as
// its cursor gets only the samples recorded since, each once and in order,
// from the last 10 minutes of the stream; a poll without a cursor gets the
// whole window, and a cursor beyond the history (a page that still holds an
// earlier run's) starts over. A poll that asks for nothing gets no chart.
TEST(UiControllerTest, StatusSendsLiveChartSamplesOnce) {
  Fixture f;
  Conn butt = MakeConn("198.51.100.7", 8005, 41, "butt");
  f.SetScan(std::vector<Conn>{butt});
  f.table->Set({butt});
  UiDeps d = f.Deps();
  // Every third probe fails; each runner clock reading is 20 s later than
  // the one before, so that 10 minutes of samples pass within the test.
  auto probes = std::make_shared<std::atomic<int>>(0);
  d.Hub.Hooks.Probe = [probes](const std::string&, uint16_t, Duration) -> Result<double> {
    // The probe counter fails every third call, so the chart must show some -1 points.
    if (++*probes % 3 == 0) return Fail("connection refused");
    return 20.0;
  };
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  // Each clock reading is 20 s after the previous one, so 10 minutes of samples pass in 30
  // readings.
  d.Hub.Hooks.Now = [ticks] { return TimePoint(std::chrono::seconds(1740839130 + 20 * ++*ticks)); };
  UiController c(Opts(TempDir("livechart")), d);
  ASSERT_TRUE(c.Start());

  json plain = StatusUntil(c, [](const json& s) { return s["stream_count"] == 1; });
  ASSERT_EQ(plain["streams"].size(), 1u);
  EXPECT_EQ(plain["streams"][0]["key"], "198.51.100.7:8005");
  // A Status without "since" carries no chart.
  EXPECT_FALSE(plain["streams"][0].contains("chart"));

  // Poll as the page does until the stream's samples span over 10 minutes.
  std::vector<json> got;
  json cursor = json::object();
  int64_t lastFrom = -1;
  // Polls as the page does: each answer's "from" must equal the cursor sent, and next minus from
  // must equal the number of points. The loop stops once the samples received span more than 12
  // minutes (720000 ms), which is longer than the 10-minute window.
  for (int i = 0; i < 1000; ++i) {
    json st = c.Status(json{{"since", cursor}});
    const json& chart = st["streams"][0]["chart"];
    if (cursor.contains("198.51.100.7:8005")) {
      EXPECT_EQ(chart["from"], cursor["198.51.100.7:8005"]) << "starts where the last answer ended";
    }
    EXPECT_EQ(chart["next"].get<size_t>() - chart["from"].get<size_t>(), chart["points"].size());
    lastFrom = chart["from"].get<int64_t>();
    for (const auto& p : chart["points"]) got.push_back(p);
    cursor["198.51.100.7:8005"] = chart["next"];
    if (got.size() >= 2 && got.back()[0].get<int64_t>() - got.front()[0].get<int64_t>() > 12 * 60 * 1000) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(got.size(), 2u);
  ASSERT_GT(got.back()[0].get<int64_t>() - got.front()[0].get<int64_t>(), 12 * 60 * 1000);
  // Strictly increasing times show that no sample was sent twice and none came out of order.
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1][0], got[i][0]) << "each sample once, in order";
  size_t failed = 0;
  for (const auto& p : got) {
    // The RTT is either -1 for a failed probe or the scripted 20 ms. TCP is always 1 because the
    // table always holds the connection.
    EXPECT_TRUE(p[1] == -1 || p[1] == 20.0) << p;
    EXPECT_EQ(p[2], 1) << p;
    failed += p[1] == -1;
  }
  EXPECT_GT(failed, 0u);
  EXPECT_GE(lastFrom, 0);

  // Without a cursor: only the last 10 minutes, ending with the newest.
  json fresh = c.Status(json{{"since", json::object()}})["streams"][0]["chart"];
  const json& pts = fresh["points"];
  ASSERT_FALSE(pts.empty());
  EXPECT_GT(fresh["from"].get<size_t>(), 0u);
  int64_t newest = pts.back()[0].get<int64_t>();
  EXPECT_LE(newest - pts.front()[0].get<int64_t>(), 10 * 60 * 1000);
  EXPECT_EQ(fresh["next"].get<size_t>() - fresh["from"].get<size_t>(), pts.size());
  // A cursor from a longer history than this run's starts over.
  json stale = c.Status(json{{"since", {{"198.51.100.7:8005", 1u << 30}}}})["streams"][0]["chart"];
  EXPECT_LE(stale["from"].get<size_t>(), fresh["next"].get<size_t>());
  EXPECT_FALSE(stale["points"].empty());
  c.Stop();
}

}  // namespace
}  // namespace pv
