#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd_linux.h"
#include "share/clipboard.h"

extern char** environ;

namespace pv {
namespace {

using namespace std::chrono_literals;

// The clipboard programs of Wayland and X11 desktops, in the order tried.
const std::vector<std::vector<const char*>> kPrograms = {
    {"wl-copy", nullptr},
    {"xclip", "-selection", "clipboard", nullptr},
    {"xsel", "--clipboard", "--input", nullptr},
};

// How long a started program gets to report a failure (no display, no
// compositor) before we take it as serving the selection: xclip, xsel and
// wl-copy stay behind for as long as they own the clipboard. 1000 ms.
constexpr auto kExitWait = 1000ms;
// Bound on handing the text over to a program that stops reading: 5 s.
constexpr auto kWriteTimeout = 5s;

std::string ErrnoText(int err) { return strerror(err); }

// Exit status of one child, filled in by the thread that reaps it. The
// reaper co-owns this record, so it may outlive the call that started it.
struct ExitState {
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  int status = 0;
};

// Reaps pid on a detached thread so that a program that keeps running
// never blocks the caller and never stays behind as a zombie.
std::shared_ptr<ExitState> ReapInBackground(pid_t pid) {
  auto st = std::make_shared<ExitState>();
  std::thread([pid, st] {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    std::lock_guard lock(st->mu);
    st->exited = true;
    st->status = r < 0 ? -1 : status;
    st->cv.notify_all();
  }).detach();
  return st;
}

// Starts argv with the read end of a new pipe as standard input and
// standard output and error on /dev/null, so that a program that stays
// behind holds on to none of our streams. Returns the pipe's write end.
Result<std::pair<pid_t, UniqueFd>> Spawn(const std::vector<const char*>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(fmt::format("pipe: {}", ErrnoText(errno)));
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&fa, readEnd.Get(), 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The caller's thread may have signals blocked (the console catches
  // SIGINT and SIGTERM); the child starts with a clean mask and defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Fail(fmt::format("start {}: {}", argv[0], ErrnoText(err)));
  return std::pair{pid, std::move(writeEnd)};
}

// Writes all of text to fd, giving up after kWriteTimeout. A reader that
// has gone away gives EPIPE, not a SIGPIPE that would end the program.
Status WriteAll(int fd, const std::string& text) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  bool wasPending = sigismember(&pendingBefore, SIGPIPE);

  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  size_t off = 0;
  int err = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      err = errno;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      err = ETIMEDOUT;
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }

  if (err == EPIPE && !wasPending) {
    // Take the SIGPIPE this write raised before unblocking it again.
    timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) return Fail(fmt::format("write: {}", ErrnoText(err)));
  return {};
}

// Hands text to one program. A program that is still running after
// kExitWait serves the selection and counts as success.
Status CopyWith(const std::vector<const char*>& argv, const std::string& text, bool& started) {
  auto sp = Spawn(argv);
  started = sp.has_value();
  if (!sp) return Fail(sp.error());
  pid_t pid = sp->first;
  auto st = ReapInBackground(pid);
  Status written = WriteAll(sp->second.Get(), text);
  sp->second.Reset();  // end of input: the program may now finish

  std::unique_lock lock(st->mu);
  st->cv.wait_for(lock, kExitWait, [&] { return st->exited; });
  if (st->exited) {
    int s = st->status;
    if (s < 0) return Fail(fmt::format("{}: lost track of the process", argv[0]));
    if (WIFEXITED(s) && WEXITSTATUS(s) != 0) return Fail(fmt::format("{}: exit status {}", argv[0], WEXITSTATUS(s)));
    if (WIFSIGNALED(s)) return Fail(fmt::format("{}: signal: {}", argv[0], strsignal(WTERMSIG(s))));
  }
  if (!written) return FailWrap(fmt::format("{}: ", argv[0]), written.error());
  return {};
}

}  // namespace

Status CopyToClipboard(const std::string& text) {
  // The first program that starts and takes the text wins. One that starts
  // but fails (wl-copy outside a Wayland session, xclip without an X
  // display) passes the turn to the next, and its error is kept.
  std::optional<Error> lastFailure;
  for (const auto& argv : kPrograms) {
    bool started = false;
    Status s = CopyWith(argv, text, started);
    if (s) return {};
    if (started) lastFailure = s.error();
  }
  if (lastFailure) return Fail(*lastFailure);
  return Fail("no clipboard program found (install wl-clipboard, xclip or xsel)");
}

}  // namespace pv
