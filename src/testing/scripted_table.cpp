/*
 * Serves scripted TCP tables under one mutex. Snapshot counts every call and returns the set error
 * while failing. Otherwise it moves the oldest queued table into current_ and returns a copy of
 * current_. Set, Push and Fail may change this state between snapshots from any thread.
 */
#include "testing/scripted_table.h"

#include <utility>

namespace pv {

Result<std::vector<Conn>> ScriptedTable::Snapshot() {
  std::lock_guard lock(mu_);
  ++calls_;
  if (failing_) {
    // A failing snapshot leaves the queue alone, so tables pushed before Fail wait until the next
    // Set drops them.
    ++failedCalls_;
    return std::unexpected(err_);
  }
  if (!queue_.empty()) {
    current_ = std::move(queue_.front());
    queue_.pop_front();
  }
  return current_;
}

void ScriptedTable::Set(std::vector<Conn> conns) {
  std::lock_guard lock(mu_);
  current_ = std::move(conns);
  queue_.clear();
  failing_ = false;
}

void ScriptedTable::Push(std::vector<Conn> conns) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(conns));
}

void ScriptedTable::Fail(Error err) {
  std::lock_guard lock(mu_);
  failing_ = true;
  err_ = std::move(err);
}

size_t ScriptedTable::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

size_t ScriptedTable::FailedCalls() const {
  std::lock_guard lock(mu_);
  return failedCalls_;
}

Conn EstablishedConn(std::string remote, uint16_t remotePort, uint16_t localPort, uint32_t pid, std::string process,
                     uint64_t bytesOut) {
  Conn c;
  c.LocalAddr = "192.168.1.20";
  c.LocalPort = localPort;
  c.RemoteAddr = std::move(remote);
  c.RemotePort = remotePort;
  c.State = "ESTABLISHED";
  c.PID = pid;
  c.Process = std::move(process);
  c.BytesOut = bytesOut;
  return c;
}

}  // namespace pv
