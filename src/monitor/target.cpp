#include "monitor/target.h"

#include "base/platform.h"

namespace pv {

std::string Target::HostForProbe() const {
  if (!Hostname.empty() && !IsIPLiteral(Hostname)) return Hostname;
  return RemoteIP;
}

std::string Target::Addr() const { return HostForProbe() + ":" + std::to_string(RemotePort); }

}  // namespace pv
