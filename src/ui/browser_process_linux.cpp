/*
 * Starts the browser on Linux with posix_spawnp and follows it by process id. Exited polls without
 * blocking and remembers once the child has been reaped, so later calls make no system call. End
 * asks with SIGTERM, polls through the grace period, then sends SIGKILL and waits.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ui/browser_launch.h"

extern char** environ;

namespace pv {

namespace {

class LinuxBrowserProcess : public BrowserProcess {
 public:
  explicit LinuxBrowserProcess(pid_t pid) : pid_(pid) {}

  bool Exited() override {
    if (reaped_) return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means no such child is left to wait for, which counts as ended too.
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
  }

  void End(Duration grace) override {
    if (Exited()) return;
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + grace;
    // Polling every 50 ms instead of a blocking waitpid lets the grace period run out on time.
    while (!Exited() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (Exited()) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // A blocking wait reaps the killed child; it is repeated only when a signal interrupts it.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<BrowserProcess>> BrowserProcess::Start(const std::string& program,
                                                              const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The browser's own chatter would mix into the program's console.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptors 1 and 2 open on /dev/null; descriptor 0 is inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH when program has no slash. On failure it returns the error number,
  // not errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("start " + program + ": " + std::strerror(rc));
  return std::unique_ptr<BrowserProcess>(new LinuxBrowserProcess(pid));
}

}  // namespace pv
