#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/unique_fd_linux.h"
#include "console/signals.h"

namespace pv {
namespace {

// The self-pipe: the handler only writes one byte into it, which is
// async-signal-safe; a thread of the catcher reads it and does the rest.
// The pipe lives as long as the process, so a handler that runs late on
// another thread never writes into a closed or reused descriptor.
int gSignalPipe[2] = {-1, -1};
std::once_flag gPipeOnce;

void OnSignal(int) {
  int saved = errno;
  char b = 1;
  // Non-blocking: a full pipe already holds a wake-up, so a lost byte is fine.
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &b, 1);
  errno = saved;
}

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

class LinuxSignalCatcher : public SignalCatcher {
 public:
  LinuxSignalCatcher() {
    std::call_once(gPipeOnce, [] {
      if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) gSignalPipe[0] = gSignalPipe[1] = -1;
    });
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    int fds[2];
    if (gSignalPipe[0] < 0 || pipe2(fds, O_CLOEXEC) != 0) return;  // cannot catch: defaults stay
    stopRead_ = UniqueFd(fds[0]);
    stopWrite_ = UniqueFd(fds[1]);
    // Bytes of signals that arrived after an earlier catcher stopped
    // listening belong to nobody.
    Drain(gSignalPipe[0]);

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
    installed_ = true;
    thread_ = std::thread([this] { Watch(); });
  }

  ~LinuxSignalCatcher() override {
    if (installed_) {
      sigaction(SIGINT, &oldInt_, nullptr);
      sigaction(SIGTERM, &oldTerm_, nullptr);
      char b = 0;
      [[maybe_unused]] ssize_t n = write(stopWrite_.Get(), &b, 1);
      thread_.join();
    }
    // Whoever still holds the context sees it as it was; release it now.
    cancel_();
  }

  const ContextPtr& Signalled() const override { return ctx_; }

 private:
  // Ends the context at the first signal; later ones are read and dropped
  // until the catcher is destroyed.
  void Watch() {
    for (;;) {
      pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return;
      if (fds[0].revents & POLLIN) {
        Drain(gSignalPipe[0]);
        cancel_();
      }
    }
  }

  ContextPtr ctx_;
  CancelFunc cancel_;
  UniqueFd stopRead_, stopWrite_;  // wakes the watcher when the catcher goes
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SignalCatcher> SignalCatcher::Create() { return std::make_unique<LinuxSignalCatcher>(); }

}  // namespace pv
