/*
 * Tests the hop finder and the hop chooser without touching the system. ScriptedSender answers
 * each TTL from a map and refuses from a chosen TTL on, and it records every TTL it was asked to
 * send. Table cases run FindPath over it and check the map, the router and provider TTLs, and the
 * exact list of TTLs sent, which pins down when a trace stops. ChooseHops and IsPrivateHop are
 * checked directly on answer lists and address strings, including the edges of each range.
 */
#include "monitor/path_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pv {
namespace {

using Kind = HopAnswer::Kind;

// The braces follow HopAnswer's member order (What, From, RTTMs). Silent() is the default value:
// Kind::Silent, an empty From and RTTMs of -1.
HopAnswer Hop(std::string from, double ms) { return {Kind::Hop, std::move(from), ms}; }
HopAnswer Reached(std::string from, double ms) { return {Kind::Reached, std::move(from), ms}; }
HopAnswer Unreach(std::string from, double ms) { return {Kind::Unreachable, std::move(from), ms}; }
HopAnswer Silent() { return {}; }

// A Scripted error queue: the answer each TTL gets (silence past the
// script), and a TTL from which the system refuses to send.
class ScriptedSender : public HopSender {
 public:
  // Wait ignores its deadline and returns at once, so a scripted trace never waits out PerHop.
  struct Probe : HopProbe {
    HopAnswer answer;
    HopAnswer Wait(SteadyTime) override { return answer; }
  };

  // A refuseFrom of 0 means the sender never refuses. The default refusal text is kNotPermitted,
  // which the map turns into kProbesNotPermitted.
  ScriptedSender(std::map<int, HopAnswer> script, int refuseFrom = 0, std::string refusal = kNotPermitted)
      : script_(std::move(script)), refuseFrom_(refuseFrom), refusal_(std::move(refusal)) {}

  Result<std::unique_ptr<HopProbe>> Send(int ttl) override {
    // The TTL is recorded before the refusal check, so a refused TTL still appears in sent. For
    // example, refuseFrom 2 gives sent {1, 2}.
    sent.push_back(ttl);
    if (refuseFrom_ > 0 && ttl >= refuseFrom_) return Fail(refusal_);
    auto p = std::make_unique<Probe>();
    // A TTL missing from the script keeps the probe's default answer, which is silence.
    auto it = script_.find(ttl);
    if (it != script_.end()) p->answer = it->second;
    return p;
  }

  // Every TTL passed to Send, in order, compared whole against each case's expected list.
  std::vector<int> sent;

 private:
  std::map<int, HopAnswer> script_;
  int refuseFrom_;
  std::string refusal_;
};

// FindPath is driven case by case through ScriptedSender and checked against the expected map,
// TTLs and sent list.
TEST(FindPath, ScriptedErrorQueue) {
  const std::string harbor = "198.18.3.2";
  struct Case {
    const char* name;
    std::string harbor;
    std::map<int, HopAnswer> script;
    int refuseFrom;
    std::string refusal;
    PathMap want;
    int routerTTL, providerTTL;
    std::vector<int> sent;
  };
  // TTLs 1 to 16: the sent list expected when nothing answers and the trace runs up to MaxTTL 16.
  std::vector<int> all;
  for (int t = 1; t <= 16; t++) all.push_back(t);
  // The sent lists show where a trace ends. In the normal chain the provider's edge is known at
  // TTL 2, so TTL 3 is never sent. With a silent router, sending goes on until the harbor answers
  // at TTL 3. A refusal other than kNotPermitted is expected as "path probes failed: " plus the
  // system's text.
  Case cases[] = {
      {"normal chain: router, provider, harbor",
       harbor,
       {{1, Hop("198.18.1.1", 0.4)}, {2, Hop("198.18.2.1", 0.6)}, {3, Reached(harbor, 0.9)}},
       0, "",
       {"198.18.1.1", "198.18.2.1", harbor, ""}, 1, 2,
       {1, 2}},
      {"a second home router and the carrier's shared range are skipped",
       harbor,
       {{1, Hop("192.168.1.1", 0.4)}, {2, Hop("10.0.0.1", 0.8)}, {3, Hop("100.64.12.1", 5)},
        {4, Hop("203.0.113.9", 9)}, {5, Reached(harbor, 20)}},
       0, "",
       {"192.168.1.1", "203.0.113.9", harbor, ""}, 1, 4,
       {1, 2, 3, 4}},
      {"a silent hop is passed over",
       harbor,
       {{1, Hop("198.18.1.1", 0.4)}, {2, Silent()}, {3, Hop("198.51.100.7", 7)}, {4, Reached(harbor, 9)}},
       0, "",
       {"198.18.1.1", "198.51.100.7", harbor, ""}, 1, 3,
       {1, 2, 3}},
      {"harbor reached right after the router",
       harbor,
       {{1, Hop("198.18.1.1", 0.4)}, {2, Reached(harbor, 0.7)}},
       0, "",
       {"198.18.1.1", "", harbor, ""}, 1, 0,
       {1, 2}},
      {"harbor on the same network: no router",
       harbor,
       {{1, Reached(harbor, 0.2)}},
       0, "",
       {"", "", harbor, ""}, 0, 0,
       {1}},
      {"a hop says the harbor is unreachable",
       harbor,
       {{1, Hop("192.168.1.1", 0.4)}, {2, Unreach("192.168.1.1", 0.5)}},
       0, "",
       {"192.168.1.1", "", harbor, ""}, 1, 0,
       {1, 2}},
      {"nothing answers: every TTL up to the limit, then said so",
       harbor,
       {},
       0, "",
       {"", "", harbor, kNoHopAnswered}, 0, 0,
       all},
      {"the router stays silent: no router, no provider's edge",
       harbor,
       {{1, Silent()}, {2, Hop("198.51.100.7", 7)}, {3, Reached(harbor, 9)}},
       0, "",
       {"", "", harbor, ""}, 0, 0,
       {1, 2, 3}},
      {"probes not permitted",
       harbor,
       {},
       1, kNotPermitted,
       {"", "", harbor, kProbesNotPermitted}, 0, 0,
       {1}},
      {"the system refuses after the router: the router is kept, the reason told",
       harbor,
       {{1, Hop("198.18.1.1", 0.4)}},
       2, "network is unreachable",
       {"198.18.1.1", "", harbor, "path probes failed: network is unreachable"}, 1, 0,
       {1, 2}},
      {"IPv6: unique-local and link-local hops are private",
       "fd00:3::2",
       {{1, Hop("fd00:1::1", 0.4)}, {2, Hop("fe80::1", 0.6)}, {3, Hop("2001:db8:5::1", 6)},
        {4, Reached("fd00:3::2", 9)}},
       0, "",
       {"fd00:1::1", "2001:db8:5::1", "fd00:3::2", ""}, 1, 3,
       {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSender sender(c.script, c.refuseFrom, c.refusal);
    // Ten milliseconds per hop with 16 TTLs; the scripted probes answer at once in any case.
    PathHops got = FindPath(sender, c.harbor, TraceLimits{16, std::chrono::milliseconds(10)});
    EXPECT_EQ(got.Map.Router, c.want.Router);
    EXPECT_EQ(got.Map.ProviderEdge, c.want.ProviderEdge);
    EXPECT_EQ(got.Map.Harbor, c.want.Harbor);
    EXPECT_EQ(got.Map.Unavailable, c.want.Unavailable);
    EXPECT_EQ(got.RouterTTL, c.routerTTL);
    EXPECT_EQ(got.ProviderTTL, c.providerTTL);
    EXPECT_EQ(sender.sent, c.sent);
  }
}

// Checks that FindPath sends no probe once its context has ended.
TEST(FindPath, EndsWithItsContext) {
  ScriptedSender sender({});
  // The context is cancelled before FindPath starts, so no probe is sent and the empty answer list
  // yields kNoHopAnswered.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  PathHops got = FindPath(sender, "198.18.3.2", TraceLimits{}, ctx);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(got.Map.Unavailable, kNoHopAnswered);
}

// ChooseHops is checked alone on answer lists, where index 0 is TTL 1.
TEST(ChooseHops, RouterAndProviderEdge) {
  const std::string harbor = "203.0.113.50";
  struct Case {
    const char* name;
    std::vector<HopAnswer> answers;
    std::string router, provider, unavailable;
    int routerTTL, providerTTL;
  };
  Case cases[] = {
      {"empty", {}, "", "", kNoHopAnswered, 0, 0},
      {"all silent", {Silent(), Silent()}, "", "", kNoHopAnswered, 0, 0},
      {"router only so far", {Hop("192.168.0.1", 1)}, "192.168.0.1", "", "", 1, 0},
      {"public router, public next hop", {Hop("198.18.1.1", 1), Hop("198.18.2.1", 2)}, "198.18.1.1", "198.18.2.1",
       "", 1, 2},
      {"RFC 1918 ranges behind the router",
       {Hop("192.168.0.1", 1), Hop("172.16.0.1", 1), Hop("172.31.255.1", 1), Hop("10.1.2.3", 1),
        Hop("172.32.0.1", 3)},
       "192.168.0.1", "172.32.0.1", "", 1, 5},
      {"link-local and shared range skipped, 100.128 is public",
       {Hop("192.168.0.1", 1), Hop("169.254.1.1", 1), Hop("100.127.255.254", 1), Hop("100.128.0.1", 4)},
       "192.168.0.1", "100.128.0.1", "", 1, 4},
      {"the router answering again is not the provider",
       {Hop("198.18.1.1", 1), Hop("198.18.1.1", 1), Hop("198.18.2.1", 2)}, "198.18.1.1", "198.18.2.1", "", 1, 3},
      {"the harbor is never a hop", {Hop("192.168.0.1", 1), Hop(harbor, 5)}, "192.168.0.1", "", "", 1, 0},
      {"nothing counts after the harbor answered",
       {Hop("192.168.0.1", 1), Reached(harbor, 5), Hop("198.51.100.1", 6)}, "192.168.0.1", "", "", 1, 0},
      {"fc00::/7 private, 2001:db8 public", {Hop("fd12::1", 1), Hop("fc00::9", 1), Hop("2001:db8::1", 3)},
       "fd12::1", "2001:db8::1", "", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathHops got = ChooseHops(c.answers, harbor);
    EXPECT_EQ(got.Map.Router, c.router);
    EXPECT_EQ(got.Map.ProviderEdge, c.provider);
    // Map.Harbor is expected to be the harbor argument in every case, even when nothing answered.
    EXPECT_EQ(got.Map.Harbor, harbor);
    EXPECT_EQ(got.Map.Unavailable, c.unavailable);
    EXPECT_EQ(got.RouterTTL, c.routerTTL);
    EXPECT_EQ(got.ProviderTTL, c.providerTTL);
  }
}

TEST(IsPrivateHop, Ranges) {
  struct Case {
    const char* addr;
    bool priv;
  } cases[] = {
      {"10.0.0.1", true},        {"9.255.255.255", false},  {"11.0.0.0", false},     {"172.15.255.255", false},
      {"172.16.0.0", true},      {"172.31.255.255", true},  {"172.32.0.0", false},   {"192.168.255.1", true},
      {"192.169.0.1", false},    {"100.63.255.255", false}, {"100.64.0.0", true},    {"100.127.0.1", true},
      {"100.128.0.0", false},    {"169.254.0.1", true},     {"198.18.0.1", false},   {"203.0.113.1", false},
      {"fc00::1", true},         {"fdff:1::1", true},       {"fe00::1", false},      {"fe80::1", true},
      {"febf::1", true},         {"fec0::1", false},        {"2001:db8::1", false},  {"::1", false},
      {"not an address", false}, {"", false},               {"256.1.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrivateHop(c.addr), c.priv) << c.addr;
}

}  // namespace
}  // namespace pv
