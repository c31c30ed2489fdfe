#include "monitor/manual_target.h"

namespace pv {

std::optional<Target> ManualTarget(const Options& opts) {
  if (opts.ManualHost.empty() || opts.ManualPort <= 0) return std::nullopt;
  Target t;
  t.RemoteIP = opts.ManualHost;
  t.Hostname = opts.ManualHost;
  // The command line refuses more than 16 bits; an Options value made
  // elsewhere keeps the low ones.
  t.RemotePort = static_cast<uint16_t>(opts.ManualPort);
  t.Process = std::string(kManualProcess);
  return t;
}

}  // namespace pv
