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

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBinary = PV_BINARY_DIR "/pathvigil";
const std::string kSeparator = [] {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\u2500";
  return s + "\n";
}();

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pv-console-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A server port on loopback that accepts every connection (the encoder's
// and the monitor's probes) and keeps them open until the test ends.
class LoopbackHarbor {
 public:
  LoopbackHarbor() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) accepted_.push_back(c);
        }
      }
    });
  }
  ~LoopbackHarbor() {
    stop_ = true;
    thread_.join();
    for (int c : accepted_) close(c);
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;
  std::thread thread_;
};

// A child process that holds one connection to the harbor, as an encoder
// would, until the test ends it.
class EncoderStandIn {
 public:
  explicit EncoderStandIn(int port) {
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and _exit.
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
      char b;
      while (read(s, &b, 1) > 0) {
      }
      _exit(0);
    }
  }
  ~EncoderStandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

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
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !srv_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~ShareService() {
    srv_.stop();
    thread_.join();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  bool received() const { return received_; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  httplib::Server srv_;
  std::string token_;
  std::chrono::milliseconds delay_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> received_{false};
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

struct RunResult {
  std::string out, err;
  bool exited = false;
  int code = -1;
  bool timedOut = false;
};

// Runs argv with the given environment additions, reading standard output
// and error until the process ends. `watch` is called with the output so
// far whenever something arrives and at least every 100 ms, and may send
// signals to the pid. Ends the process (SIGKILL) after `limit`.
RunResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     Clock::duration limit, const std::function<void(pid_t, const std::string&)>& watch = {}) {
  RunResult r;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& o : env) replaced |= o.substr(0, o.find('=')) == key;
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& o : env) envStore.push_back(o);
  std::vector<char*> envp, args;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = argv;
  for (auto& s : argStore) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (err != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
  }

  auto deadline = Clock::now() + limit;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    if (Clock::now() > deadline) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    poll(fds, 2, 100);
    char buf[4096];
    if (fds[0].revents) {
      ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n > 0) r.out.append(buf, static_cast<size_t>(n));
      else outOpen = false;
    }
    if (fds[1].revents) {
      ssize_t n = read(errPipe[0], buf, sizeof buf);
      if (n > 0) r.err.append(buf, static_cast<size_t>(n));
      else errOpen = false;
    }
    if (watch) watch(pid, r.out);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
  return r;
}

// A clipboard program for the run: records the text it was given.
std::string fakeClipboardDir(const TempDir& dir) {
  std::string bin = dir.file("bin");
  std::filesystem::create_directory(bin);
  std::string script = "#!/bin/sh\n/bin/cat > '" + dir.file("clipboard.txt") + "'\n";
  std::ofstream(bin + "/xclip") << script;
  chmod((bin + "/xclip").c_str(), 0755);
  return bin;
}

// Checks that the pieces occur in out in this order.
void expectInOrder(const std::string& out, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const auto& p : pieces) {
    size_t found = out.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << p << "\n--- output ---\n" << out;
    at = found + p.size();
  }
}

std::vector<std::string> reportFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConsoleRun, ManualTargetRunsToItsAutoStopAndSharesTheReport) {
  TempDir dir;
  LoopbackHarbor harbor;
  EncoderStandIn encoder(harbor.port());
  ShareService share("e2e-token");
  std::string key = fmt::format("127.0.0.1:{}", harbor.port());

  RunResult r = runProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.port()),
                            "--duration", "5s", "--out", dir.file("reports")},
                           {"PATHVIGIL_SHARE_BASE=" + share.base(), "PATH=" + fakeClipboardDir(dir),
                            "BUTTRC=" + dir.file("no-buttrc")},
                           60s);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string link = share.base() + "/diag/e2e-token";
  expectInOrder(r.out, {
                           "Tessivane Pathvigil v1.3.1 (console)\n"
                           "Monitors all live encoder streams on this PC independently.\n\n",
                           "Using manual target " + key + "\n",
                           "Tracking 1 stream(s). New ones auto-added.\n",
                           "Auto-stop after 5s (or press Ctrl+C sooner).\n",
                           kSeparator,
                           "  [" + key + "] [connected] ",
                           "\n" + kSeparator,
                           "\nVERDICT: ",
                           "\n\nReport written to:\n  " + dir.file("reports") + "/pathvigil-",
                           "\nUploading to 127.0.0.1\u2026\n",
                           "Share link (copied): " + link + "\nPaste that URL to Tessivane support.\n",
                       });
  // The event line stands on a line of its own, with the local time.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n\\d\\d:\\d\\d:\\d\\d  \\[" + key + "\\] \\[connected\\] ")));
  // Status lines overwrite each other and stay before the second separator.
  size_t second = r.out.rfind(kSeparator);
  EXPECT_TRUE(std::regex_search(r.out.substr(0, second), std::regex("\r\\d\\d:\\d\\d:\\d\\d  streams=\\d+ up=\\d+   ")));
  EXPECT_EQ(r.out.substr(second).find('\r'), std::string::npos);

  // The two printed paths and the three files of the bundle.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Report written to:\n  (.*)\\.html\n  (.*)\\.csv\n")));
  EXPECT_EQ(m[1].str(), m[2].str());
  std::string stem = std::filesystem::path(m[1].str()).filename().string();
  EXPECT_EQ(reportFiles(dir.file("reports")),
            (std::vector<std::string>{stem + "-verdict.txt", stem + ".csv", stem + ".html"}));

  // The service got the page that was written, and the link reached the clipboard.
  auto bodies = share.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto doc = nlohmann::json::parse(bodies[0]);
  EXPECT_EQ(doc["html"], readFile(m[1].str() + ".html"));
  EXPECT_EQ(doc["meta"]["endpoint"], "multi-stream");
  EXPECT_EQ(doc["meta"]["pid"], 0);
  EXPECT_TRUE(std::regex_match(doc["meta"]["process"].get<std::string>(), std::regex("\\d+ streams")));
  EXPECT_EQ(readFile(dir.file("clipboard.txt")), link);
}

class ConsoleRunSignals : public ::testing::TestWithParam<int> {};

// The first signal stops the monitoring and the report follows; a second
// one during the (slow) upload does not end the program.
TEST_P(ConsoleRunSignals, FirstStopsSecondIsSwallowed) {
  const int sig = GetParam();
  TempDir dir;
  LoopbackHarbor harbor;
  EncoderStandIn encoder(harbor.port());
  ShareService share("slow-token", 3000ms);

  std::optional<Clock::time_point> monitoringSince;
  bool firstSent = false, secondSent = false;
  auto watch = [&](pid_t pid, const std::string& out) {
    if (!monitoringSince && out.find(kSeparator) != std::string::npos) monitoringSince = Clock::now();
    if (monitoringSince && !firstSent && Clock::now() - *monitoringSince >= 2s) {
      kill(pid, sig);
      firstSent = true;
    }
    if (firstSent && !secondSent && share.received()) {
      kill(pid, sig);
      secondSent = true;
    }
  };
  RunResult r = runProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.port()),
                            "--out", dir.file("reports")},
                           {"PATHVIGIL_SHARE_BASE=" + share.base(), "PATH=" + fakeClipboardDir(dir),
                            "BUTTRC=" + dir.file("no-buttrc")},
                           60s, watch);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(firstSent);
  EXPECT_TRUE(secondSent);
  EXPECT_TRUE(r.exited) << "ended by signal " << -r.code;
  EXPECT_EQ(r.code, 0) << r.err;
  expectInOrder(r.out, {"Press Ctrl+C to stop and write the report.\n", kSeparator, "\n" + kSeparator,
                        "\nVERDICT: ", "Report written to:\n", "\nUploading to 127.0.0.1\u2026\n",
                        "Share link (copied): " + share.base() + "/diag/slow-token\n"});
  EXPECT_EQ(reportFiles(dir.file("reports")).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, ConsoleRunSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

TEST(ConsoleRun, ReportFolderThatCannotBeMadeEndsWithAnError) {
  TempDir dir;
  LoopbackHarbor harbor;
  ShareService share("never");
  RunResult r = runProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.port()),
                            "--duration", "1s", "--out", "/dev/null/reports"},
                           {"PATHVIGIL_SHARE_BASE=" + share.base(), "PATH=" + fakeClipboardDir(dir)}, 60s);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: write report: ")) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n" + kSeparator)) << r.out;
  EXPECT_EQ(r.out.find("VERDICT:"), std::string::npos);
  EXPECT_EQ(r.out.find("Uploading"), std::string::npos);
  EXPECT_TRUE(share.bodies().empty());
}

TEST(ConsoleRun, FailedUploadKeepsTheLocalReport) {
  TempDir dir;
  LoopbackHarbor harbor;
  // Nothing listens on port 1 of loopback.
  RunResult r = runProcess({kBinary, "--cli", "--host", "127.0.0.1", "--port", std::to_string(harbor.port()),
                            "--duration", "1s", "--out", dir.file("elsewhere")},
                           {"PATHVIGIL_SHARE_BASE=http://127.0.0.1:1", "PATH=" + fakeClipboardDir(dir)}, 60s);
  ASSERT_FALSE(r.timedOut) << r.out;
  EXPECT_EQ(r.code, 0) << r.err;
  expectInOrder(r.out, {"\nUploading to 127.0.0.1\u2026\n", "Upload failed: upload failed: ",
                        "\nYou can still send the local HTML file from Desktop\\pathvigil-reports\n"});
  EXPECT_TRUE(r.out.ends_with("Desktop\\pathvigil-reports\n"));
  EXPECT_EQ(reportFiles(dir.file("elsewhere")).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("clipboard.txt")));
}

// The candidate listing sees the whole host's connections; a fresh network
// namespace (needs root) has none, which makes the empty listing certain.
bool canUnshareNetwork() {
  if (geteuid() != 0) return false;
  RunResult r = runProcess({"unshare", "-n", "true"}, {}, 10s);
  return r.exited && r.code == 0;
}

struct ListCase {
  const char* label;
  const char* buttrc;  // file name under the fixtures folder, or "" for none
  std::string wantAfterBanner;
};

TEST(ConsoleRun, ListingInAnEmptyNetwork) {
  if (!canUnshareNetwork()) GTEST_SKIP() << "needs root and unshare -n for an empty network namespace";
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
    std::string buttrc = *c.buttrc ? std::string(PV_FIXTURES_DIR "/") + c.buttrc : dir.file("none");
    RunResult r = runProcess({"unshare", "-n", kBinary, "--list"}, {"BUTTRC=" + buttrc}, 30s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Tessivane Pathvigil v1.3.1 (console)\n"
              "Monitors all live encoder streams on this PC independently.\n\n" +
                  c.wantAfterBanner);
  }
}

TEST(ConsoleRun, EmptyWatchWithoutWaiting) {
  if (!canUnshareNetwork()) GTEST_SKIP() << "needs root and unshare -n for an empty network namespace";
  TempDir dir;
  RunResult r = runProcess({"unshare", "-n", kBinary, "--cli", "--wait=false", "--duration", "2s", "--out",
                            dir.file("reports")},
                           {"BUTTRC=" + dir.file("none"), "PATHVIGIL_SHARE_BASE=http://127.0.0.1:1",
                            "PATH=" + fakeClipboardDir(dir)},
                           60s);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 0) << r.err;
  expectInOrder(r.out, {"No live encoder-like connection found yet.\n"
                        "Starting empty watch \u2014 will attach as streams appear.\n"
                        "Tracking 0 stream(s). New ones auto-added.\n"
                        "Auto-stop after 2s (or press Ctrl+C sooner).\n" +
                            kSeparator,
                        "\n" + kSeparator, "\nVERDICT: ", "Report written to:\n", "Upload failed: "});
}

}  // namespace
