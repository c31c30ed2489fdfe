/*
 * Picks the host a probe dials for a Target, preferring a host name over RemoteIP, and joins it
 * with the port.
 */
#include "monitor/target.h"

#include "base/platform.h"
#include "base/text.h"

namespace pv {

std::string Target::HostForProbe() const {
  // A literal Hostname is skipped, so RemoteIP is used even when it is empty.
  if (!Hostname.empty() && !IsIPLiteral(Hostname)) return Hostname;
  return RemoteIP;
}

std::string Target::Addr() const { return JoinHostPort(HostForProbe(), RemotePort); }

}  // namespace pv
