#pragma once
// What the end-to-end tests of the console run share: a temporary folder,
// a loopback harbor and an encoder that holds a connection to it, running
// the real binary with its output captured, and a clipboard stand-in.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

extern char** environ;

namespace console_e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string kBinary = PV_BINARY_DIR "/pathvigil";
inline const std::string kSeparator = [] {
  std::string s;
  for (int i = 0; i < 60; ++i) s += "\u2500";
  return s + "\n";
}();

using pv::testing::TempDir;

inline std::string ReadFile(const std::string& path) {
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
  int Port() const { return port_; }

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

struct RunResult {
  std::string out, err;
  bool exited = false;
  int code = -1;
  bool timedOut = false;
};

// Where the run's standard output goes: a pipe (as in a CI log), or a
// pseudo-terminal in raw mode (as in a presenter's console; no newline
// translation, so the bytes read are the program's own).
enum class Output { Pipe, Terminal };

// Standard output's two ends: [0] read by the test, [1] given to the child.
inline bool OpenOutput(Output where, int ends[2]) {
  if (where == Output::Pipe) return pipe2(ends, O_CLOEXEC) == 0;
  if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) return false;
  termios t{};
  tcgetattr(ends[1], &t);
  cfmakeraw(&t);
  tcsetattr(ends[1], TCSANOW, &t);
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// Runs argv with the given environment additions, reading standard output
// and error until the process ends. `watch` is called with the output so
// far whenever something arrives and at least every 100 ms, and may send
// signals to the pid. Ends the process (SIGKILL) after `limit`.
inline RunResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     Clock::duration limit, const std::function<void(pid_t, const std::string&)>& watch = {},
                     Output where = Output::Pipe) {
  RunResult r;
  int outPipe[2], errPipe[2];
  if (!OpenOutput(where, outPipe)) return r;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return r;
  }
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
inline std::string FakeClipboardDir(const TempDir& dir) {
  std::string bin = dir.File("bin");
  std::filesystem::create_directory(bin);
  std::string script = "#!/bin/sh\n/bin/cat > '" + dir.File("clipboard.txt") + "'\n";
  std::ofstream(bin + "/xclip") << script;
  chmod((bin + "/xclip").c_str(), 0755);
  return bin;
}

// Checks that the pieces occur in out in this order.
inline void ExpectInOrder(const std::string& out, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const auto& p : pieces) {
    size_t found = out.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << p << "\n--- output ---\n" << out;
    at = found + p.size();
  }
}

inline std::vector<std::string> ReportFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace console_e2e
