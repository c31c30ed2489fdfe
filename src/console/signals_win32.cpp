// The stop signals on Windows: Ctrl+C, Ctrl+Break and the closing of the
// console window, delivered by the system to a handler on a thread of its
// own. The first ends the context; later ones are swallowed.
//
// Closing the console is different: Windows ends the process as soon as
// the handler returns (and at the latest about 5 s after the close), so
// the handler holds the close until the catcher is destroyed, which is when
// the console run has written and uploaded its report, or until that
// system limit ends the process first.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "console/signals.h"

namespace pv {
namespace {

// The longest the close handler keeps the process alive for the report;
// Windows ends it at about 5 s whatever we do.
constexpr auto kCloseGrace = std::chrono::milliseconds(4500);

// What the handler reaches. It lives as long as the process, since a
// handler may still be running when a catcher is destroyed.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  CancelFunc cancel;  // empty when no catcher lives
  bool catching = false;
};

Shared& SharedState() {
  static Shared* s = new Shared;  // never destroyed: handlers may run at exit
  return *s;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  Shared& s = SharedState();
  std::unique_lock lock(s.mu);
  if (!s.catching) return FALSE;  // default handling: end the process
  if (s.cancel) s.cancel();
  if (type == CTRL_CLOSE_EVENT) {
    s.cv.wait_for(lock, kCloseGrace, [&] { return !s.catching; });
  }
  return TRUE;
}

class WindowsSignalCatcher : public SignalCatcher {
 public:
  WindowsSignalCatcher() {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    Shared& s = SharedState();
    {
      std::lock_guard lock(s.mu);
      s.cancel = cancel_;
      s.catching = true;
    }
    installed_ = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }

  ~WindowsSignalCatcher() override {
    if (installed_) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    Shared& s = SharedState();
    {
      std::lock_guard lock(s.mu);
      s.cancel = nullptr;
      s.catching = false;
    }
    s.cv.notify_all();
    // Whoever still holds the context sees it as it was; release it now.
    cancel_();
  }

  const ContextPtr& Signalled() const override { return ctx_; }

 private:
  ContextPtr ctx_;
  CancelFunc cancel_;
  bool installed_ = false;
};

}  // namespace

std::unique_ptr<SignalCatcher> SignalCatcher::Create() { return std::make_unique<WindowsSignalCatcher>(); }

}  // namespace pv
