#pragma once
// Finding and watching the hops of the path towards a harbor, the way an
// unprivileged path tracer does: probes with a limited hop count (TTL) that
// the hop where the count runs out answers with "time exceeded", and the
// harbor itself with "port unreachable". No raw sockets and no privilege:
// on Linux UDP probes and the kernel's error queue, on Windows the ICMP
// helper API with a TTL option.
//
// The system part sits behind HopSender, so the hop finder can be driven
// from a Scripted table in tests.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "monitor/path_map.h"

namespace pv {

/// What came back for one probe.
struct HopAnswer {
  enum class Kind {
    Silent,       // nothing within the time limit
    Hop,          // time exceeded: a hop on the way answered
    Reached,      // the harbor itself answered (port unreachable or echo reply)
    Unreachable,  // a hop said the harbor cannot be reached from there
  };
  Kind What = Kind::Silent;
  std::string From;  // the answering address; empty when silent
  double RTTMs = -1; // send to answer; -1 when silent
};

/// One probe in flight.
class HopProbe {
 public:
  virtual ~HopProbe() = default;
  /// Waits until the probe has been answered or `deadline` has passed.
  virtual HopAnswer Wait(SteadyTime deadline) = 0;
};

/// Sends probes towards one harbor address.
class HopSender {
 public:
  virtual ~HopSender() = default;
  /// Sends one probe with this hop count. An error means the system
  /// refused the probe (see kNotPermitted); no answer is data, not an error.
  virtual Result<std::unique_ptr<HopProbe>> Send(int ttl) = 0;
};

/// The error text of a probe that the system does not permit; the path map
/// then says kProbesNotPermitted.
inline constexpr const char* kNotPermitted = "not permitted";
inline constexpr const char* kProbesNotPermitted = "path probes are not permitted on this system";
inline constexpr const char* kNoHopAnswered = "no hop answered";

/// The system's sender towards `harbor` (an IPv4 or IPv6 address literal).
Result<std::unique_ptr<HopSender>> SystemHopSender(const std::string& harbor);

/// True for addresses a home network uses behind its router: RFC 1918,
/// shared address space 100.64.0.0/10, link-local (169.254/16, fe80::/10)
/// and unique-local IPv6 (fc00::/7). Not an address literal: false.
bool IsPrivateHop(const std::string& addr);

/// The hop map plus the hop counts that reach the two watched hops (0 when
/// that hop is not known).
struct PathHops {
  PathMap Map;
  int RouterTTL = 0;
  int ProviderTTL = 0;
};

/// Picks the router and the provider's edge from the answers of TTL 1, 2,
/// ... (index 0 is TTL 1): the router is the hop that answered TTL 1; the
/// provider's edge is the first hop after it that answered and is not in a
/// private range (a second home router is skipped). The harbor never counts
/// as a hop. Map.Harbor is `harbor`; Map.Unavailable is kNoHopAnswered when
/// nothing answered at all.
PathHops ChooseHops(const std::vector<HopAnswer>& answers, const std::string& harbor);

struct TraceLimits {
  int MaxTTL = 16;
  Duration PerHop = std::chrono::seconds(1);  // how long each TTL waits for its answer
};

/// Sends TTL 1, 2, ... one after the other until the harbor (or a hop
/// saying it is unreachable) answers, the provider's edge is known, MaxTTL
/// is reached or ctx ends. A refused probe ends the trace: the map says
/// kProbesNotPermitted (or the system's reason).
PathHops FindPath(HopSender& sender, const std::string& harbor, const TraceLimits& limits,
                  const ContextPtr& ctx = nullptr);

}  // namespace pv
