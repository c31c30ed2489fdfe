#pragma once
// Where a stream's path runs: the hops that the path probes watch.

#include <string>

namespace pv {

/// The hops towards a harbor. An empty address means the hop is not known
/// (it never answered, or probing is not permitted here).
struct PathMap {
  std::string Router;        // the first hop: the presenter's router
  std::string ProviderEdge;  // the first hop after the router outside private ranges
  std::string Harbor;        // the harbor's address
  std::string Unavailable;   // why the hops could not be probed; empty when they could
};

}  // namespace pv
