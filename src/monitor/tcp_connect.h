#pragma once
// The system calls under the connect probe (tcp_probe.cpp), one file per
// platform: asking the resolver for a host's TCP addresses, and
// non-blocking connect attempts waited for together. The probe's order of
// addresses, its next-address delay, its time limit and its error texts
// are portable and live in tcp_probe.cpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace pv {

/// One address to connect to, in the system's own form (the bytes of a
/// sockaddr and the socket() arguments that go with it).
struct SocketAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string sockaddr;
};

/// Starts the system's sockets where they need starting; false when they
/// cannot be.
bool StartSockets();

/// The TCP addresses of host at port from the system resolver, in its
/// order; host empty means this machine, `numeric` accepts address
/// literals only. Blocks for as long as the resolver takes. The error text
/// is the resolver's reason ("no such host", …).
Result<std::vector<SocketAddress>> LookupTCP(const std::string& host, uint16_t port, bool numeric);

/// Non-blocking connect attempts in flight, kept in the order they were
/// started (positions 0, 1, …); all are closed when the set is destroyed.
class ConnectAttempts {
 public:
  using Clock = std::chrono::steady_clock;

  static std::unique_ptr<ConnectAttempts> Create();
  virtual ~ConnectAttempts() = default;

  /// How a started connect stands.
  struct Begun {
    Clock::time_point started;                // just before connect()
    std::optional<Clock::time_point> doneAt;  // set when it connected at once
  };
  /// Starts a connect to addr, added at the end of the set while it is in
  /// flight; an error ("socket: …", "connect: …") when it failed at once.
  virtual Result<Begun> Begin(const SocketAddress& addr) = 0;

  /// Waits at most waitMs (below zero: no limit) for the attempts in
  /// flight; the positions of those that answered, in ascending order.
  /// Empty when the wait ran out or was interrupted; an error ("poll: …")
  /// when the wait itself failed.
  virtual Result<std::vector<size_t>> Wait(int waitMs) = 0;
  /// How the answered attempt at pos ended: no error means it connected.
  virtual std::optional<Error> Outcome(size_t pos) = 0;
  /// Closes the attempt at pos and takes it out of the set.
  virtual void Drop(size_t pos) = 0;
};

}  // namespace pv
