// The Linux hop prober against the real kernel: loopback (no privilege
// needed: the kernel answers a UDP probe to a closed port on 127.0.0.1 with
// port unreachable, read from the error queue), and, as root only, a chain
// of network namespaces PC -> router -> provider -> harbor of the test's
// own (names with this process's ID; the first three 198.18.N.0/24 that no
// interface of this machine uses; fd00:198:N::/64 for IPv6).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "monitor/path_probe.h"
#include "testing/netns_linux.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using testing::Canonical6;
using testing::FreeSubnets;
using testing::Sh;
using testing::ShOut;

TEST(LinuxHopSender, LoopbackHarborAnswersPortUnreachable) {
  struct Case {
    const char* harbor;
  } cases[] = {{"127.0.0.1"}, {"::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harbor);
    if (std::string(c.harbor) == "::1" && ShOut("ip -6 -o addr show dev lo 2>/dev/null").find("::1") == std::string::npos)
      continue;  // no IPv6 loopback on this machine
    auto sender = SystemHopSender(c.harbor);
    ASSERT_TRUE(sender) << sender.error().Message();
    auto probe = (*sender)->Send(1);
    ASSERT_TRUE(probe) << probe.error().Message();
    HopAnswer a = (*probe)->Wait(std::chrono::steady_clock::now() + 2s);
    EXPECT_EQ(a.What, HopAnswer::Kind::Reached);
    EXPECT_EQ(a.From, c.harbor);
    EXPECT_GE(a.RTTMs, 0);
    PathHops hops = FindPath(**sender, c.harbor, TraceLimits{4, 2s});
    EXPECT_EQ(hops.Map.Router, "");
    EXPECT_EQ(hops.Map.Harbor, c.harbor);
    EXPECT_EQ(hops.Map.Unavailable, "");
  }
}

TEST(LinuxHopSender, NotAnAddress) {
  auto sender = SystemHopSender("radio.example.org");
  ASSERT_FALSE(sender);
  EXPECT_EQ(sender.error().Message(), "not an address: radio.example.org");
}

// PC -> router -> provider -> harbor, each link a veth pair.
class Chain {
 public:
  Chain() : tag_(std::to_string(getpid())) {
    for (const char* n : {"pc", "rt", "pr", "hb"}) ns_.push_back(std::string("pvpp") + n + tag_);
  }
  ~Chain() {
    for (const auto& n : ns_) Sh("ip netns del " + n + " 2>/dev/null");
  }
  bool Up() {
    nets_ = FreeSubnets(3);
    if (nets_.size() < 3) return false;
    for (const auto& n : ns_) {
      if (Sh("ip netns add " + n) != 0) return false;
      if (Sh(In(n) + "ip link set lo up") != 0) return false;
    }
    for (int i = 0; i < 3; i++) {
      std::string a = "pvpa" + std::to_string(i) + tag_, b = "pvpb" + std::to_string(i) + tag_;
      std::string net = std::to_string(nets_[i]);
      // Link i joins ns_[i] (.1, the side towards the PC) and ns_[i+1] (.2).
      bool ok = Sh("ip link add " + a + " netns " + ns_[i] + " type veth peer name " + b + " netns " + ns_[i + 1]) == 0 &&
                Sh(In(ns_[i]) + "ip addr add 198.18." + net + ".1/24 dev " + a) == 0 &&
                Sh(In(ns_[i + 1]) + "ip addr add 198.18." + net + ".2/24 dev " + b) == 0 &&
                Sh(In(ns_[i]) + "ip -6 addr add fd00:198:" + net + "::1/64 dev " + a + " nodad") == 0 &&
                Sh(In(ns_[i + 1]) + "ip -6 addr add fd00:198:" + net + "::2/64 dev " + b + " nodad") == 0 &&
                Sh(In(ns_[i]) + "ip link set " + a + " up") == 0 && Sh(In(ns_[i + 1]) + "ip link set " + b + " up") == 0;
      if (!ok) return false;
    }
    // Towards the harbor everything goes down the chain, back up towards
    // the PC; the router and the provider forward.
    std::string n0 = std::to_string(nets_[0]), n1 = std::to_string(nets_[1]), n2 = std::to_string(nets_[2]);
    return Sh(In(ns_[0]) + "ip route add default via 198.18." + n0 + ".2") == 0 &&
           Sh(In(ns_[0]) + "ip -6 route add default via fd00:198:" + n0 + "::2") == 0 &&
           Sh(In(ns_[1]) + "ip route add 198.18." + n2 + ".0/24 via 198.18." + n1 + ".2") == 0 &&
           Sh(In(ns_[1]) + "ip -6 route add fd00:198:" + n2 + "::/64 via fd00:198:" + n1 + "::2") == 0 &&
           Sh(In(ns_[2]) + "ip route add default via 198.18." + n1 + ".1") == 0 &&
           Sh(In(ns_[2]) + "ip -6 route add default via fd00:198:" + n1 + "::1") == 0 &&
           Sh(In(ns_[3]) + "ip route add default via 198.18." + n2 + ".1") == 0 &&
           Sh(In(ns_[3]) + "ip -6 route add default via fd00:198:" + n2 + "::1") == 0 &&
           Sh(In(ns_[1]) + "sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1") == 0 &&
           Sh(In(ns_[2]) + "sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1") == 0;
  }
  std::string Net(int i) const { return std::to_string(nets_[i]); }
  const std::string& PC() const { return ns_[0]; }

 private:
  static std::string In(const std::string& ns) { return "ip netns exec " + ns + " "; }
  std::string tag_;
  std::vector<std::string> ns_;
  std::vector<int> nets_;
};

// Runs fn on a thread of its own that has entered the namespace (a
// socket stays in the namespace it was made in).
template <class Fn>
bool InNamespace(const std::string& ns, Fn fn) {
  bool entered = false;
  std::thread t([&] {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) fn();
  });
  t.join();
  return entered;
}

TEST(LinuxHopSender, NamespaceChain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces)";
  if (Sh("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs the ip tool";
  Chain chain;
  ASSERT_TRUE(chain.Up()) << ShOut("ip -o addr show 2>&1");
  struct Case {
    std::string harbor, router, provider;
  } cases[] = {
      {"198.18." + chain.Net(2) + ".2", "198.18." + chain.Net(0) + ".2", "198.18." + chain.Net(1) + ".2"},
      {Canonical6("fd00:198:" + chain.Net(2) + "::2"), Canonical6("fd00:198:" + chain.Net(0) + "::2"),
       Canonical6("fd00:198:" + chain.Net(1) + "::2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.harbor);
    PathHops hops;
    HopAnswer harborAnswer;
    ASSERT_TRUE(InNamespace(chain.PC(), [&] {
      auto sender = SystemHopSender(c.harbor);
      if (!sender) return;
      hops = FindPath(**sender, c.harbor, TraceLimits{8, 2s});
      if (auto p = (*sender)->Send(3)) harborAnswer = (*p)->Wait(std::chrono::steady_clock::now() + 2s);
    }));
    // fd00::/8 is private, so over IPv6 the provider's edge of this chain
    // is skipped like a second home router.
    bool v6 = c.harbor.find(':') != std::string::npos;
    EXPECT_EQ(hops.Map.Router, c.router);
    EXPECT_EQ(hops.Map.ProviderEdge, v6 ? "" : c.provider);
    EXPECT_EQ(hops.RouterTTL, 1);
    EXPECT_EQ(hops.ProviderTTL, v6 ? 0 : 2);
    EXPECT_EQ(hops.Map.Unavailable, "");
    EXPECT_EQ(harborAnswer.What, HopAnswer::Kind::Reached);
    EXPECT_EQ(harborAnswer.From, c.harbor);
  }
}

}  // namespace
}  // namespace pv
