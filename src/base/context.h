#pragma once
// Cancellation contexts in the manner of Go's: a context ends when it is
// cancelled, when its deadline passes or when its parent ends, and everything
// derived from it ends with it. Waits that can block take a context and end
// promptly with it. A context is also the program's one-shot "done" signal:
// closing the signal is cancelling it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace pv {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using SteadyTime = std::chrono::steady_clock::time_point;

/// Ends a context; safe to call many times and from any thread.
using CancelFunc = std::function<void()>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  /// A root context that never ends by itself.
  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, SteadyTime deadline);
  static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent,
                                                       std::chrono::nanoseconds timeout);
  /// A fresh one-shot signal: Cancel() closes it, Wait() waits for it.
  static ContextPtr NewSignal() { return WithCancel(nullptr).first; }

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  /// True once the context has ended (checks the deadline too).
  bool Done();
  /// "context canceled" or "context deadline exceeded"; an empty message
  /// while the context runs.
  Error Err();
  /// The earliest deadline of this context and its ancestors.
  std::optional<SteadyTime> Deadline() const { return deadline_; }

  void Cancel();
  /// Blocks until the context ends.
  void Wait();
  /// Blocks until the context ends or `until` passes; true when it ended.
  bool WaitUntil(SteadyTime until);
  bool WaitFor(std::chrono::nanoseconds d) { return WaitUntil(std::chrono::steady_clock::now() + d); }

  /// Calls fn once when the context ends (at once, on this thread, when it
  /// has already ended). Returns an id for RemoveOnDone. fn runs on the
  /// thread that ends the context, without any context lock held.
  uint64_t OnDone(std::function<void()> fn);
  /// Unregisters a callback; after it returns, the callback is not running
  /// and will not run.
  void RemoveOnDone(uint64_t id);

  explicit Context(ContextPtr parent, std::optional<SteadyTime> deadline);

 private:
  void Finish(bool deadline);
  void Attach();

  ContextPtr parent_;
  std::optional<SteadyTime> deadline_;
  uint64_t parentReg_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool byDeadline_ = false;
  uint64_t nextId_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks_;
  // Id of the callback being run by Finish(), so RemoveOnDone can wait for it.
  uint64_t running_ = 0;
  std::thread::id runningThread_;
  std::condition_variable runningCv_;
};

/// Sleeps for d or until ctx ends; false when ctx ended first.
bool Sleep(const ContextPtr& ctx, std::chrono::nanoseconds d);

/// A periodic timer. Ticks that fall due while nobody waits collapse into
/// one pending tick that is delivered at once; the phase is kept.
class Ticker {
 public:
  /// period must be positive.
  explicit Ticker(std::chrono::nanoseconds period);
  /// Waits for the next tick; false when ctx ended first.
  bool Wait(const ContextPtr& ctx);
  /// Waits for the next tick or for either context to end; false when one
  /// of them ended first.
  bool Wait(const ContextPtr& ctx, const ContextPtr& other);

 private:
  void Advance();

  std::chrono::nanoseconds period_;
  SteadyTime next_;
};

}  // namespace pv
