/*
 * Turns TCP table connections into monitoring targets. ScanCandidates scores a second snapshot
 * against an earlier one keyed by connection. TargetsFromConns maps the result to targets, one per
 * stream key, and ResolveNP adds each target's Now Playing URL. ApplyConn and SameProcess refresh
 * a target from a later connection and match process names that are written differently.
 */
#include "hub/candidates.h"

#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "discover/hostnames.h"
#include "discover/score.h"
#include "hub/stream_key.h"
#include "monitor/nowplaying.h"

namespace pv {
namespace {

constexpr Duration kNPProbeTimeout = std::chrono::seconds(2);

// The last path component of a process name, trimmed and lower-cased; both
// separators count and a drive prefix is dropped.
std::string ReducedName(std::string_view name) {
  name = TrimSpace(name);
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // A drive prefix is dropped only when no separator remained, so "C:butt.exe" gives "butt.exe"; "
  // C:\Tools\BUTT.exe " is cut at the backslash instead.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  return ToLowerAscii(name);
}

}  // namespace

void ApplyConn(Target& target, const Conn& conn) {
  target.RemoteIP = conn.RemoteAddr;
  target.RemotePort = conn.RemotePort;
  target.PID = conn.PID;
  // Address, port and PID are always overwritten; an empty process or host name keeps the target's
  // earlier value.
  if (!conn.Process.empty()) target.Process = conn.Process;
  if (!conn.RemoteHost.empty()) target.Hostname = conn.RemoteHost;
}

bool SameProcess(std::string_view a, std::string_view b) {
  std::string ra = ReducedName(a);
  // Two names that both reduce to empty never match.
  return !ra.empty() && ra == ReducedName(b);
}

Result<std::vector<Conn>> ScanCandidates(Duration wait, const HubDeps& deps) {
  auto table = deps.TableOrSystem();
  std::unordered_map<std::string, Conn> prev;
  // A failed first snapshot only leaves prev empty; just a failed second one fails the scan.
  if (auto first = table->Snapshot()) {
    for (Conn& c : *first) {
      std::string key = c.Key();
      prev.emplace(std::move(key), std::move(c));
    }
  }
  if (wait > Duration(0)) std::this_thread::sleep_for(wait);
  auto second = table->Snapshot();
  if (!second) return Fail(second.error());
  if (deps.Enrich) {
    deps.Enrich(*second);
  } else {
    // Without an injected lookup, a new cache serves this scan only.
    HostnameCache names;
    names.Enrich(*second);
  }
  return ScoreCandidates(*second, prev);
}

Target TargetFromConn(const Conn& c) {
  Target t;
  t.RemoteIP = c.RemoteAddr;
  t.RemotePort = c.RemotePort;
  t.Hostname = c.RemoteHost;
  t.PID = c.PID;
  t.Process = c.Process;
  return t;
}

std::vector<Target> TargetsFromConns(const std::vector<Conn>& conns) {
  std::vector<Target> out;
  std::vector<std::string> seen;
  for (const Conn& c : conns) {
    Target t = TargetFromConn(c);
    std::string key = StreamKey(t);
    bool dup = false;
    // Linear search of the keys kept so far, so the first connection for each key wins.
    for (const auto& k : seen) dup = dup || k == key;
    if (dup) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(t));
  }
  return out;
}

void ResolveNP(Target& target, const std::string& npURL, const HubDeps& deps) {
  if (!npURL.empty()) {
    target.NPURL = std::string(TrimTrailingSlashes(npURL));
    return;
  }
  // With no option and no host name, or an empty probe result, NPURL keeps its previous value.
  if (target.Hostname.empty()) return;
  std::string url = deps.ProbeNP ? deps.ProbeNP(target.Hostname, kNPProbeTimeout)
                                 : ProbeNowPlayingURL(target.Hostname, kNPProbeTimeout);
  if (!url.empty()) target.NPURL = url;
}

}  // namespace pv
