#pragma once
// A TCP listener on the loopback address at a free port: the real server end
// of the connections that the table, probe, session and controller tests
// open. Connections wait in the backlog unless the listener holds them.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd_linux.h"

namespace pv::testing {

class LoopbackListener {
 public:
  /// family is AF_INET (127.0.0.1) or AF_INET6 (::1). Valid() tells whether
  /// the socket listens (::1 may be missing on a machine).
  explicit LoopbackListener(int family = AF_INET, int backlog = 64);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool Valid() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  /// Accepts one connection, waiting at most timeout; -1 when none came.
  /// The caller owns the descriptor.
  int Accept(std::chrono::milliseconds timeout);
  /// From now on accepts every connection on a thread of its own and keeps
  /// it open until the listener is destroyed, so that a peer never sees the
  /// server close it.
  void HoldConnections();
  /// Stops listening now: later connects are refused.
  void Close();

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::thread holder_;
  std::vector<UniqueFd> held_;  // touched only by holder_ until it is joined
};

}  // namespace pv::testing
