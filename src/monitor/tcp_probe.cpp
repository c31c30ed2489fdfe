#include "monitor/tcp_probe.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/detached_call.h"
#include "base/platform.h"
#include "base/text.h"
#include "monitor/tcp_connect.h"

namespace pv {
namespace {

using Clock = ConnectAttempts::Clock;

// How long the attempts in flight get before the next address is tried
// beside them.
constexpr auto kNextAddressDelay = std::chrono::milliseconds(300);

std::string LookupError(const std::string& host, const Error& why) {
  return fmt::format("dial tcp: lookup {}: {}", host, why.Message());
}

// Resolves host within the deadline (nullopt deadline = no limit).
Result<std::vector<SocketAddress>> Resolve(const std::string& host, uint16_t port,
                                           std::optional<Clock::time_point> deadline, const std::string& addr) {
  if (host.empty() || IsIPLiteral(host)) {
    // Address literals need no resolver: no thread, no waiting.
    auto r = LookupTCP(host, port, !host.empty());
    if (!r) return Fail(LookupError(host, r.error()));
    return r;
  }
  // The resolver cannot be interrupted: it runs detached, and a late answer
  // is dropped.
  auto answer = CallDetached<Result<std::vector<SocketAddress>>>(
      [host, port] { return LookupTCP(host, port, false); }, deadline);
  if (!answer) return Fail(fmt::format("dial tcp {}: {}", addr, answer.error().Message()));
  if (!*answer) return Fail(fmt::format("dial tcp {}: i/o timeout", addr));
  Result<std::vector<SocketAddress>>& found = **answer;
  if (!found) return Fail(LookupError(host, found.error()));
  return std::move(found);
}

// The winner's set-up time, or the error of the first address (the one
// the resolver preferred), as most dialers report it.
struct Outcome {
  std::optional<Duration> setup;
  Error firstErr;
};

// The milliseconds from now to wakeAt for a wait (-1: no limit).
int WaitMillis(std::optional<Clock::time_point> wakeAt, Clock::time_point now) {
  if (!wakeAt) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Happy-eyeballs style: the addresses are tried in order, the next one
// started when the ones in flight have not answered within
// kNextAddressDelay (or have failed), and the first to connect wins. So a
// blackholed first address costs that delay, not the whole limit.
Outcome ConnectAny(const std::vector<SocketAddress>& list, std::optional<Clock::time_point> deadline) {
  Outcome out;
  bool firstKnown = false;
  auto noteErr = [&](size_t index, Error e) {
    if (index == 0 && !firstKnown) {
      out.firstErr = std::move(e);
      firstKnown = true;
    }
  };
  std::unique_ptr<ConnectAttempts> live = ConnectAttempts::Create();
  // For each attempt in flight, by its position in `live`: the address
  // index and when its connect started.
  struct InFlight {
    size_t index;
    Clock::time_point started;
  };
  std::vector<InFlight> flying;
  size_t next = 0;
  Clock::time_point nextAt = Clock::now();
  for (;;) {
    Clock::time_point now = Clock::now();
    // Start further addresses: at once while nothing is in flight, else
    // once the delay has passed.
    while (next < list.size() && (flying.empty() || now >= nextAt)) {
      auto begun = live->Begin(list[next]);
      if (!begun) {
        noteErr(next, begun.error());
        next++;
        continue;
      }
      if (begun->doneAt) {
        out.setup = *begun->doneAt - now;
        return out;
      }
      flying.push_back({next, begun->started});
      next++;
      nextAt = now + kNextAddressDelay;
    }
    if (flying.empty()) {
      if (!firstKnown) out.firstErr = Error("connect: no address answered");
      return out;
    }
    if (deadline && now >= *deadline) {
      noteErr(flying.front().index, Error("i/o timeout"));
      if (!firstKnown) out.firstErr = Error("i/o timeout");
      return out;
    }
    std::optional<Clock::time_point> wakeAt = deadline;
    if (next < list.size() && (!wakeAt || nextAt < *wakeAt)) wakeAt = nextAt;
    auto answered = live->Wait(WaitMillis(wakeAt, now));
    Clock::time_point after = Clock::now();
    if (!answered) {
      noteErr(0, answered.error());
      return out;
    }
    // No answer: the loop head starts the next address or reports the
    // timeout. Answers are read from the last position down, so that
    // dropping one keeps the positions still to read.
    for (size_t k = answered->size(); k-- > 0;) {
      size_t pos = (*answered)[k];
      std::optional<Error> err = live->Outcome(pos);
      if (!err) {
        out.setup = after - flying[pos].started;
        return out;
      }
      noteErr(flying[pos].index, std::move(*err));
      live->Drop(pos);
      flying.erase(flying.begin() + static_cast<long>(pos));
    }
  }
}

// The addresses in order: the system resolver's, or those of another
// resolver for names, each literal looked up as a number.
Result<std::vector<SocketAddress>> AddressesOf(const std::string& host, uint16_t port,
                                               std::optional<Clock::time_point> deadline, const std::string& addr,
                                               const ProbeResolver& resolver) {
  if (!resolver || host.empty() || IsIPLiteral(host)) return Resolve(host, port, deadline, addr);
  auto literals = resolver(host);
  if (!literals) return Fail(LookupError(host, literals.error()));
  std::vector<SocketAddress> list;
  for (const std::string& lit : *literals) {
    auto one = Resolve(lit, port, deadline, addr);
    if (one) list.insert(list.end(), one->begin(), one->end());
  }
  return list;
}

}  // namespace

Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout) {
  return TCPConnectRTT(host, port, timeout, nullptr);
}

Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout,
                             const ProbeResolver& resolver) {
  std::string addr = JoinHostPort(host, port);
  if (!StartSockets()) return Fail(fmt::format("dial tcp {}: sockets could not be started", addr));
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout > Duration::zero()) deadline = start + timeout;

  auto list = AddressesOf(host, port, deadline, addr, resolver);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return Fail(fmt::format("dial tcp: lookup {}: no such host", host));

  Duration resolving = Clock::now() - start;
  Outcome o = ConnectAny(*list, deadline);
  if (o.setup) {
    // Resolving counts inside the measured time, as does the winning
    // attempt's own set-up; the delay before it was started does not.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(resolving + *o.setup);
    return static_cast<double>(elapsed.count()) / 1000.0;
  }
  return Fail(fmt::format("dial tcp {}: {}", addr, o.firstErr.Message()));
}

}  // namespace pv
