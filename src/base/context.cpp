/*
 * Implements contexts that end when cancelled, when their deadline passes or when their parent
 * ends. A child is built with make_shared and then hooked to its parent by Attach, which registers
 * a callback on the parent that finishes the child. Finish marks the context done once under mu_,
 * wakes waiters on cv_, then runs the registered callbacks one by one while recording which one is
 * running, so RemoveOnDone can wait for it. Deadlines are not driven by a timer: Done and
 * WaitUntil notice a passed deadline and end the context themselves. Ticker waits on a temporary
 * child of ctx that the optional second context also cancels.
 */
#include "base/context.h"

#include <algorithm>
#include <thread>

namespace pv {

using Clock = std::chrono::steady_clock;

Context::Context(ContextPtr parent, std::optional<SteadyTime> deadline) : parent_(std::move(parent)) {
  deadline_ = deadline;
  // A child never outlives its parent's deadline. If the parent ends at t+30ms and the child asks
  // for t+1h, the child takes t+30ms; a child without a deadline inherits the parent's.
  if (parent_ && parent_->deadline_ && (!deadline_ || *parent_->deadline_ < *deadline_)) {
    deadline_ = parent_->deadline_;
  }
}

Context::~Context() {
  // Unregistering keeps the parent from keeping a callback for a freed child. parentReg_ stays 0
  // when there is no parent, or when the parent had already ended and OnDone ran the callback at
  // once.
  if (parent_ && parentReg_ != 0) parent_->RemoveOnDone(parentReg_);
}

void Context::Attach() {
  if (!parent_) return;
  // weak_from_this needs the object to be owned by a shared_ptr already, so this runs after
  // make_shared and not in the constructor. The weak capture keeps the parent's callback list from
  // holding the child alive.
  std::weak_ptr<Context> weak = weak_from_this();
  Context* parent = parent_.get();
  parentReg_ = parent_->OnDone([weak, parent] {
    if (auto self = weak.lock()) {
      bool byDeadline;
      {
        // The child copies the parent's reason, so a parent that ends by deadline makes its
        // children report "context deadline exceeded" too.
        std::lock_guard lk(parent->mu_);
        byDeadline = parent->byDeadline_;
      }
      self->Finish(byDeadline);
    }
  });
}

ContextPtr Context::Background() { return std::make_shared<Context>(nullptr, std::nullopt); }

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  auto ctx = std::make_shared<Context>(parent, std::nullopt);
  ctx->Attach();
  // A weak capture means holding the cancel function does not keep the context alive; once the
  // context is freed, calling it does nothing.
  std::weak_ptr<Context> weak = ctx;
  return {ctx, [weak] {
            if (auto c = weak.lock()) c->Cancel();
          }};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent, SteadyTime deadline) {
  auto ctx = std::make_shared<Context>(parent, deadline);
  ctx->Attach();
  std::weak_ptr<Context> weak = ctx;
  return {ctx, [weak] {
            if (auto c = weak.lock()) c->Cancel();
          }};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() {
  {
    std::lock_guard lk(mu_);
    if (done_) return true;
    // The deadline is checked only when asked. The first call after it passes ends the context by
    // calling Finish outside the lock, since Finish takes mu_ itself.
    if (!deadline_ || Clock::now() < *deadline_) return false;
  }
  Finish(true);
  return true;
}

Error Context::Err() {
  if (!Done()) return Error();
  std::lock_guard lk(mu_);
  return Error(byDeadline_ ? "context deadline exceeded" : "context canceled");
}

void Context::Cancel() { Finish(false); }

void Context::Wait() {
  while (!WaitUntil(SteadyTime::max())) {
  }
}

bool Context::WaitUntil(SteadyTime until) {
  {
    std::unique_lock lk(mu_);
    for (;;) {
      if (done_) return true;
      SteadyTime limit = until;
      // The wake time is the earlier of `until` and the deadline. With until at now+1h and the
      // deadline at now+30ms, the wait wakes at 30ms and ends the context below.
      if (deadline_ && *deadline_ < limit) limit = *deadline_;
      // With neither a limit nor a deadline, the wait relies only on Finish's notify.
      if (limit == SteadyTime::max()) {
        cv_.wait(lk);
        continue;
      }
      if (Clock::now() >= limit) break;
      cv_.wait_until(lk, limit);
    }
    // Waking because `until` passed, not the deadline, returns false and leaves the context
    // running.
    if (!deadline_ || Clock::now() < *deadline_) return false;
  }
  Finish(true);
  return true;
}

void Context::Finish(bool byDeadline) {
  {
    std::lock_guard lk(mu_);
    // Only the first end counts, so a Cancel after the deadline keeps "deadline exceeded" as the
    // reason.
    if (done_) return;
    done_ = true;
    byDeadline_ = byDeadline;
  }
  cv_.notify_all();
  // Run the callbacks one at a time so that RemoveOnDone can wait for one
  // that is running.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (callbacks_.empty()) break;
      // Each callback is taken off the list under the lock and run without it, in registration
      // order, so it may call OnDone or RemoveOnDone on this context.
      running_ = callbacks_.front().first;
      runningThread_ = std::this_thread::get_id();
      fn = std::move(callbacks_.front().second);
      callbacks_.erase(callbacks_.begin());
    }
    fn();
    {
      std::lock_guard lk(mu_);
      running_ = 0;
    }
    runningCv_.notify_all();
  }
}

uint64_t Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!done_) {
      // Ids start at 1; 0 means the callback already ran at once and there is nothing to remove.
      uint64_t id = nextId_++;
      callbacks_.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnDone(uint64_t id) {
  if (id == 0) return;
  std::unique_lock lk(mu_);
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [id](const auto& p) { return p.first == id; });
  if (it != callbacks_.end()) {
    callbacks_.erase(it);
    return;
  }
  // A callback that is running on another thread must finish first; one
  // that removes itself from inside its own run must not wait for itself.
  runningCv_.wait(lk, [&] { return running_ != id || runningThread_ == std::this_thread::get_id(); });
}

bool Sleep(const ContextPtr& ctx, std::chrono::nanoseconds d) {
  if (!ctx) {
    std::this_thread::sleep_for(d);
    return true;
  }
  // WaitFor returns true when the context ended, so Sleep inverts it: true means the full duration
  // passed.
  return !ctx->WaitFor(d);
}

// The first tick falls one period after construction.
Ticker::Ticker(std::chrono::nanoseconds period) : period_(period), next_(Clock::now() + period) {}

bool Ticker::Wait(const ContextPtr& ctx) { return Wait(ctx, nullptr); }

bool Ticker::Wait(const ContextPtr& ctx, const ContextPtr& other) {
  if ((ctx && ctx->Done()) || (other && other->Done())) return false;
  if (Clock::now() >= next_) {
    // A tick is already due: deliver it without setting up a wait.
    Advance();
    return true;
  }
  // Wake on either context: a child of ctx that also ends with `other`.
  auto [waiter, cancel] = Context::WithCancel(ctx ? ctx : Context::Background());
  uint64_t reg = 0;
  // If `other` has already ended, cancel runs at once, so the wait below returns immediately, and
  // reg stays 0.
  if (other) reg = other->OnDone(cancel);
  bool ticked = !waiter->WaitUntil(next_);
  // Unregistering keeps a callback from piling up on `other` for every Wait call.
  if (other) other->RemoveOnDone(reg);
  if (!ticked) return false;
  Advance();
  return true;
}

void Ticker::Advance() {
  // A late tick is delivered once; the next one keeps the original phase.
  SteadyTime now = Clock::now();
  if (next_ > now) return;
  // This skips every missed tick while keeping the phase. With a period of 10ms, next_=100 and
  // now=135: 35/10+1=4, so next_ becomes 140.
  auto periods = (now - next_) / period_ + 1;
  next_ += periods * period_;
}

}  // namespace pv
