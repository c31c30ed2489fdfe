// The console run of the real pathvigil binary, end to end: a typed-in
// target on loopback held by a child process, the report, the upload to a
// share service of the test's own and the clipboard, stopped by its
// duration or by signals; the candidate listing in an empty network
// namespace; a report folder that cannot be made.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "console_support.h"
#include "testing/http_server_thread.h"

namespace {

using namespace console_e2e;

// The share service: answers uploads with a token after an optional delay
// and records what it received.
class ShareService {
 public:
  explicit ShareService(std::string token, std::chrono::milliseconds delay = 0ms)
      : token_(std::move(token)), delay_(delay) {
    srv_.Post("/api/public/pathvigil", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      received_ = true;
      std::this_thread::sleep_for(delay_);
      res.status = 201;
      res.set_content(nlohmann::json{{"token", token_}}.dump(), "application/json");
    });
    server_.Start(srv_);
  }
  ~ShareService() { server_.Stop(); }
  std::string Base() const { return server_.Base(); }
  bool Received() const { return received_; }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  httplib::Server srv_;
  std::string token_;
  std::chrono::milliseconds delay_;
  pv::testing::HttpServerThread server_;  // stopped first, in the destructor
  std::atomic<bool> received_{false};
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

// A harbor on loopback held by an encoder, a share service answering with
// token, and a 5-s console run of the harbor as the typed-in target,
// reporting into dir.
struct TypedInRun {
  explicit TypedInRun(const std::string& token) : share(token) {}
  // moreArgs go at the end of the command line.
  RunResult Run(const std::vector<std::string>& moreArgs, Output where) {
    std::vector<std::string> argv{kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.Port()),
                                  "--duration", "5s", "--out", dir.File("reports")};
    argv.insert(argv.end(), moreArgs.begin(), moreArgs.end());
    return RunProcess(argv,
                      {"PATHVIGIL_SHARE_BASE=" + share.Base(), "PATH=" + FakeClipboardDir(dir),
                       "BUTTRC=" + dir.File("no-buttrc")},
                      60s, {}, where);
  }

  TempDir dir;
  LoopbackHarbor harbor;
  EncoderStandIn encoder{harbor.Port()};
  ShareService share;
  std::string key = fmt::format("127.0.0.1:{}", harbor.Port());
};

TEST(ConsoleRun, ManualTargetRunsToItsAutoStopAndSharesTheReport) {
  TypedInRun run("e2e-token");
  const TempDir& dir = run.dir;
  ShareService& share = run.share;
  const std::string& key = run.key;

  RunResult r = run.Run({}, Output::Pipe);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string link = share.Base() + "/diag/e2e-token";
  ExpectInOrder(r.out, {
                           "Tessivane Pathvigil v1.3.1 (console)\n"
                           "Monitors all live encoder streams on this PC independently.\n\n",
                           "Using manual target " + key + "\n",
                           "Tracking 1 stream(s). New ones auto-added.\n",
                           "Auto-stop after 5s (or press Ctrl+C sooner).\n",
                           kSeparator,
                           "  [" + key + "] [connected] ",
                           "\n" + kSeparator,
                           "\nVERDICT: ",
                           "\n\nReport written to:\n  " + dir.File("reports") + "/pathvigil-",
                           "\nUploading to 127.0.0.1\u2026\n",
                           "Share link (copied): " + link + "\nPaste that URL to Tessivane support.\n",
                       });
  // The event line stands on a line of its own, with the local time.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\\d\\d:\\d\\d:\\d\\d  \\[" + key + "\\] \\[connected\\] ")));
  // Into a pipe the status comes as whole lines, at most one per 10 s: in
  // a 5-s run with a 2-s interval only the first, before the second
  // separator, and nowhere a carriage return.
  size_t second = r.out.rfind(kSeparator);
  std::regex status("\n\\d\\d:\\d\\d:\\d\\d  streams=1 up=\\d\n");
  std::string monitoring = r.out.substr(0, second);
  EXPECT_EQ(std::distance(std::sregex_iterator(monitoring.begin(), monitoring.end(), status), std::sregex_iterator()), 1)
      << r.out;
  EXPECT_EQ(r.out.find("streams=", second), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);

  // The two printed paths and the three files of the bundle.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Report written to:\n  (.*)\\.html\n  (.*)\\.csv\n")));
  EXPECT_EQ(m[1].str(), m[2].str());
  std::string stem = std::filesystem::path(m[1].str()).filename().string();
  EXPECT_EQ(ReportFiles(dir.File("reports")),
            (std::vector<std::string>{stem + "-verdict.txt", stem + ".csv", stem + ".html"}));

  // The service got the page that was written, and the link reached the clipboard.
  auto bodies = share.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto doc = nlohmann::json::parse(bodies[0]);
  EXPECT_EQ(doc["html"], ReadFile(m[1].str() + ".html"));
  EXPECT_EQ(doc["meta"]["endpoint"], "multi-stream");
  EXPECT_EQ(doc["meta"]["pid"], 0);
  EXPECT_TRUE(std::regex_match(doc["meta"]["process"].get<std::string>(), std::regex("\\d+ streams")));
  EXPECT_EQ(ReadFile(dir.File("clipboard.txt")), link);
}

// On a terminal the status line overwrites itself at every interval and
// each event line begins below it; the rest reads as through a pipe.
TEST(ConsoleRun, TerminalShowsTheStatusLineInPlace) {
  TypedInRun run("tty-token");
  const std::string& key = run.key;

  RunResult r = run.Run({"--interval", "1s"}, Output::Terminal);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectInOrder(r.out, {"Tessivane Pathvigil v1.3.1 (console)\n", "Using manual target " + key + "\n",
                        "Auto-stop after 5s (or press Ctrl+C sooner).\n", kSeparator,
                        "\r", "\n" + kSeparator, "\nVERDICT: ", "\nUploading to 127.0.0.1\u2026\n",
                        "Share link (copied): " + run.share.Base() + "/diag/tty-token\n"});
  size_t second = r.out.rfind(kSeparator);
  std::string monitoring = r.out.substr(0, second);
  // A status line at every 1-s interval (not held back as in a pipe), each
  // starting with a carriage return and ending in three spaces.
  std::regex status("\r\\d\\d:\\d\\d:\\d\\d  streams=1 up=\\d   ");
  EXPECT_GE(std::distance(std::sregex_iterator(monitoring.begin(), monitoring.end(), status), std::sregex_iterator()), 2)
      << r.out;
  EXPECT_TRUE(std::regex_search(monitoring, std::regex("\n\\d\\d:\\d\\d:\\d\\d  \\[" + key + "\\] \\[connected\\] ")));
  EXPECT_EQ(r.out.find('\r', second), std::string::npos);
}

class ConsoleRunSignals : public ::testing::TestWithParam<int> {};

// The first signal stops the monitoring and the report follows; a second
// one during the (slow) upload does not end the program.
TEST_P(ConsoleRunSignals, FirstStopsSecondIsSwallowed) {
  const int sig = GetParam();
  TempDir dir;
  LoopbackHarbor harbor;
  EncoderStandIn encoder(harbor.Port());
  ShareService share("slow-token", 3000ms);

  std::optional<Clock::time_point> monitoringSince;
  bool firstSent = false, secondSent = false;
  auto watch = [&](pid_t pid, const std::string& out) {
    if (!monitoringSince && out.find(kSeparator) != std::string::npos) monitoringSince = Clock::now();
    if (monitoringSince && !firstSent && Clock::now() - *monitoringSince >= 2s) {
      kill(pid, sig);
      firstSent = true;
    }
    if (firstSent && !secondSent && share.Received()) {
      kill(pid, sig);
      secondSent = true;
    }
  };
  RunResult r = RunProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.Port()),
                            "--out", dir.File("reports")},
                           {"PATHVIGIL_SHARE_BASE=" + share.Base(), "PATH=" + FakeClipboardDir(dir),
                            "BUTTRC=" + dir.File("no-buttrc")},
                           60s, watch);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(firstSent);
  EXPECT_TRUE(secondSent);
  EXPECT_TRUE(r.exited) << "ended by signal " << -r.code;
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectInOrder(r.out, {"Press Ctrl+C to stop and write the report.\n", kSeparator, "\n" + kSeparator,
                        "\nVERDICT: ", "Report written to:\n", "\nUploading to 127.0.0.1\u2026\n",
                        "Share link (copied): " + share.Base() + "/diag/slow-token\n"});
  EXPECT_EQ(ReportFiles(dir.File("reports")).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, ConsoleRunSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

TEST(ConsoleRun, ReportFolderThatCannotBeMadeEndsWithAnError) {
  TempDir dir;
  LoopbackHarbor harbor;
  ShareService share("never");
  RunResult r = RunProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.Port()),
                            "--duration", "1s", "--out", "/dev/null/reports"},
                           {"PATHVIGIL_SHARE_BASE=" + share.Base(), "PATH=" + FakeClipboardDir(dir)}, 60s);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: write report: ")) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n" + kSeparator)) << r.out;
  EXPECT_EQ(r.out.find("VERDICT:"), std::string::npos);
  EXPECT_EQ(r.out.find("Uploading"), std::string::npos);
  EXPECT_TRUE(share.Bodies().empty());
}

TEST(ConsoleRun, FailedUploadKeepsTheLocalReport) {
  TempDir dir;
  LoopbackHarbor harbor;
  // Nothing listens on port 1 of loopback.
  RunResult r = RunProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.Port()),
                            "--duration", "1s", "--out", dir.File("elsewhere")},
                           {"PATHVIGIL_SHARE_BASE=http://127.0.0.1:1", "PATH=" + FakeClipboardDir(dir)}, 60s);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.code, 0) << r.err;
  // The hint names the folder that holds the report: the out option's.
  ExpectInOrder(r.out, {"\nUploading to 127.0.0.1\u2026\n", "Upload failed: upload failed: ",
                        "\nYou can still send the local HTML file from " + dir.File("elsewhere") + "\n"});
  EXPECT_TRUE(r.out.ends_with("You can still send the local HTML file from " + dir.File("elsewhere") + "\n"));
  EXPECT_EQ(ReportFiles(dir.File("elsewhere")).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("clipboard.txt")));
}

// The candidate listing sees the whole host's connections; a fresh network
// namespace (needs root) has none, which makes the empty listing certain.
bool CanUnshareNetwork() {
  if (geteuid() != 0) return false;
  RunResult r = RunProcess({"unshare", "-n", "true"}, {}, 10s);
  return r.exited && r.code == 0;
}

struct ListCase {
  const char* label;
  const char* buttrc;  // file name under the fixtures folder, or "" for none
  std::string wantAfterBanner;
};

TEST(ConsoleRun, ListingInAnEmptyNetwork) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "needs root and unshare -n for an empty network namespace";
  const ListCase cases[] = {
      {"no BUTT configuration", "", "(no candidates)\n"},
      {"BUTT configured", "buttrc-two-servers",
       "(no candidates)\n"
       "BUTT config servers (not live yet):\n"
       "  - Main Studio \u2192 192.0.2.10:8005 (1)\n"
       "  - Backup \u2192 radio.example.org:8000 (0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string buttrc = *c.buttrc ? std::string(PV_FIXTURES_DIR "/") + c.buttrc : dir.File("none");
    RunResult r = RunProcess({"unshare", "-n", kBinary, "--list"}, {"BUTTRC=" + buttrc}, 30s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Tessivane Pathvigil v1.3.1 (console)\n"
              "Monitors all live encoder streams on this PC independently.\n\n" +
                  c.wantAfterBanner);
  }
}

TEST(ConsoleRun, EmptyWatchWithoutWaiting) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "needs root and unshare -n for an empty network namespace";
  TempDir dir;
  RunResult r = RunProcess({"unshare", "-n", kBinary, "--cli", "--wait=false", "--duration", "2s", "--out",
                            dir.File("reports")},
                           {"BUTTRC=" + dir.File("none"), "PATHVIGIL_SHARE_BASE=http://127.0.0.1:1",
                            "PATH=" + FakeClipboardDir(dir)},
                           60s);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectInOrder(r.out, {"No live encoder-like connection found yet.\n"
                        "Starting empty watch \u2014 will attach as streams appear.\n"
                        "Tracking 0 stream(s). New ones auto-added.\n"
                        "Auto-stop after 2s (or press Ctrl+C sooner).\n" +
                            kSeparator,
                        "\n" + kSeparator, "\nVERDICT: ", "Report written to:\n", "Upload failed: "});
}

}  // namespace
