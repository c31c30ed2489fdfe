#pragma once
// Times one TCP connection set-up to a server: the path round-trip time the
// runner records every tick.

#include <cstdint>
#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace pv {

/// Opens a TCP connection to host:port and closes it again; returns the
/// set-up time in milliseconds, truncated to whole microseconds. When host
/// is a name, resolving it counts inside `timeout` and inside the measured
/// time. Each resolved address is tried in turn within the time left. A
/// timeout of zero or less sets no limit of our own. Errors read like
/// "dial tcp 192.0.2.10:8005: connect: connection refused" or
/// "dial tcp [2001:db8::1]:8005: i/o timeout".
Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout);

}  // namespace pv
