/*
 * Finds the router and the provider edge on a harbor's path by probing with rising TTL. FindPath
 * keeps one answer per TTL, so an answer's index plus one is its TTL. It re-runs ChooseHops after
 * each answer to stop once a provider edge outside private ranges appears. ChooseHops alone builds
 * the map, and IsPrivateHop decides which hops are skipped.
 */
#include "monitor/path_probe.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace pv {
namespace {

// Parses a dotted-decimal IPv4 address.
bool ParseIPv4(const std::string& s, std::array<uint8_t, 4>& out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  out = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
  return true;
}

// The first 16 bits of an IPv6 literal (enough for fc00::/7 and fe80::/10).
bool FirstIPv6Group(const std::string& s, unsigned& group) {
  if (s.find(':') == std::string::npos) return false;
  if (s.rfind("::", 0) == 0) {
    group = 0;
    return true;
  }
  size_t end = s.find(':');
  if (end == 0 || end > 4) return false;
  group = 0;
  for (size_t i = 0; i < end; i++) {
    char c = s[i];
    unsigned v;
    if (c >= '0' && c <= '9') v = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    group = group << 4 | v;
  }
  return true;
}

}  // namespace

bool IsPrivateHop(const std::string& addr) {
  std::array<uint8_t, 4> v4;
  if (ParseIPv4(addr, v4)) {
    if (v4[0] == 10) return true;
    // Mask example: 172.31 passes (31 & 0xF0 = 16) but 172.32 does not; likewise 100.127 passes
    // (127 & 0xC0 = 64) but 100.128 does not.
    if (v4[0] == 172 && (v4[1] & 0xF0) == 16) return true;
    if (v4[0] == 192 && v4[1] == 168) return true;
    if (v4[0] == 100 && (v4[1] & 0xC0) == 64) return true;
    if (v4[0] == 169 && v4[1] == 254) return true;
    return false;
  }
  unsigned g;
  if (FirstIPv6Group(addr, g)) {
    if ((g & 0xFE00) == 0xFC00) return true;  // fc00::/7
    if ((g & 0xFFC0) == 0xFE80) return true;  // fe80::/10
  }
  return false;
}

PathHops ChooseHops(const std::vector<HopAnswer>& answers, const std::string& harbor) {
  PathHops out;
  out.Map.Harbor = harbor;
  bool anyAnswer = false;
  for (const HopAnswer& a : answers) anyAnswer = anyAnswer || a.What != HopAnswer::Kind::Silent;
  if (!anyAnswer) {
    out.Map.Unavailable = kNoHopAnswered;
    return out;
  }
  auto isHop = [&](const HopAnswer& a) { return a.What == HopAnswer::Kind::Hop && a.From != harbor; };
  // Without an answering first hop other than the harbor there is no router, and no provider edge
  // is searched for either; Unavailable stays empty in that case.
  if (answers.empty() || !isHop(answers[0])) return out;
  out.Map.Router = answers[0].From;
  out.RouterTTL = 1;
  for (size_t i = 1; i < answers.size(); i++) {
    const HopAnswer& a = answers[i];
    if (a.What == HopAnswer::Kind::Reached || a.What == HopAnswer::Kind::Unreachable) break;
    if (!isHop(a) || IsPrivateHop(a.From) || a.From == out.Map.Router) continue;
    out.Map.ProviderEdge = a.From;
    out.ProviderTTL = static_cast<int>(i) + 1;
    break;
  }
  return out;
}

PathHops FindPath(HopSender& sender, const std::string& harbor, const TraceLimits& limits, const ContextPtr& ctx) {
  std::vector<HopAnswer> answers;
  for (int ttl = 1; ttl <= limits.MaxTTL; ttl++) {
    if (ctx && ctx->Done()) break;
    auto probe = sender.Send(ttl);
    if (!probe) {
      PathHops out = ChooseHops(answers, harbor);
      // A send failure replaces any kNoHopAnswered reason set by ChooseHops, while hops found
      // before it are kept.
      out.Map.Unavailable = probe.error().Message() == kNotPermitted
                                ? std::string(kProbesNotPermitted)
                                : "path probes failed: " + probe.error().Message();
      return out;
    }
    HopAnswer a = (*probe)->Wait(std::chrono::steady_clock::now() + limits.PerHop);
    answers.push_back(a);
    if (a.What == HopAnswer::Kind::Reached || a.What == HopAnswer::Kind::Unreachable) break;
    if (!ChooseHops(answers, harbor).Map.ProviderEdge.empty()) break;
  }
  return ChooseHops(answers, harbor);
}

}  // namespace pv
