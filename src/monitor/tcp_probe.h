#pragma once
// Times one TCP connection set-up to a server: the path round-trip time the
// runner records every tick.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace pv {

/// Opens a TCP connection to host:port and closes it again; returns the
/// set-up time in milliseconds, truncated to whole microseconds. When host
/// is a name, resolving it counts inside `timeout` and inside the measured
/// time. The resolved addresses (IPv6 and IPv4) are tried in the resolver's
/// order, each next one started beside those in flight when they have not
/// answered within 300 ms or have failed; the first connection set up wins
/// and its own set-up time is the one measured. A timeout of zero or less
/// sets no limit of our own. Errors read like
/// "dial tcp 192.0.2.10:8005: connect: connection refused" or
/// "dial tcp [2001:db8::1]:8005: i/o timeout".
Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout);

/// The addresses of a host name, as address literals in the order to try
/// them; stands in for the system resolver in tests.
using ProbeResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;
/// The same with another resolver for names (address literals are used as
/// they are); an empty resolver means the system's.
Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout, const ProbeResolver& resolver);

}  // namespace pv
