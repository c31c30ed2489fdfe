#pragma once
// Delivers callbacks on a thread of its own, in the order they were posted.
// Engine threads post and never wait for the receiver; the owner destroys the
// dispatcher only after everything that posts to it has stopped, and the
// destructor runs what is still queued and joins the thread, so no callback
// runs after its owner is gone.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pv {

class Dispatcher {
 public:
  Dispatcher();
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  /// Queues fn; never blocks on the receiver.
  void Post(std::function<void()> fn);
  /// Waits until everything posted before the call has run.
  void Drain();

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace pv
