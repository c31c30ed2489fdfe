/*
 * Runs posted functions in order on one worker thread, each without the lock held. The busy_ flag
 * together with an empty queue tells Drain that everything has finished. The destructor sets
 * stopping_, and Loop returns only once the queue is empty.
 */
#include "base/dispatcher.h"

namespace pv {

Dispatcher::Dispatcher() : thread_([this] { Loop(); }) {}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Dispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void Dispatcher::Drain() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return queue_.empty() && !busy_; });
}

void Dispatcher::Loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lk.unlock();
    fn();
    lk.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace pv
