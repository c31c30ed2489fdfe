#pragma once
// From the TCP table to targets: scanning for the encoder's candidate
// connections, turning connections into targets (one per server endpoint),
// following a connection's identity, and finding a target's Now Playing URL.
// What the engine reads from the outside world comes in through HubDeps, so
// tests replace the table, the host-name lookup and the probes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "discover/conn.h"
#include "discover/tcp_table.h"
#include "monitor/runner.h"
#include "monitor/target.h"

namespace pv {

/// What the engine reads from the outside world. Every member may be left
/// empty for the real thing; tests replace the table (a Scripted one), the
/// host-name lookup, the Now Playing probe and the runner's probe and clock.
struct HubDeps {
  std::shared_ptr<TableSource> Table;
  std::function<void(std::vector<Conn>&)> Enrich;                        // EnrichHostnames
  std::function<std::string(const std::string& host, Duration)> ProbeNP;  // ProbeNowPlayingURL
  RunnerHooks Hooks;

  std::shared_ptr<TableSource> TableOrSystem() const { return Table ? Table : TableSource::System(); }
};

/// Copies a connection's identity into a target (process and host name
/// only when known).
void ApplyConn(Target& target, const Conn& conn);
/// Same program: trimmed, last path component, lower-cased, non-empty.
bool SameProcess(std::string_view a, std::string_view b);

/// Two table snapshots `wait` apart, host names, scoring: the candidates,
/// best first.
Result<std::vector<Conn>> ScanCandidates(Duration wait, const HubDeps& deps = {});
/// The target that follows a connection (no Now Playing URL yet).
Target TargetFromConn(const Conn& c);
/// One target per remote endpoint, the first connection of each winning.
std::vector<Target> TargetsFromConns(const std::vector<Conn>& conns);
/// Sets the target's Now Playing URL from the option, or from a probe of
/// the host name when no option is given.
void ResolveNP(Target& target, const std::string& npURL, const HubDeps& deps = {});

}  // namespace pv
