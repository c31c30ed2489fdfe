#include "monitor/tcp_probe.h"
#include "testing/loopback_listener_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace pv {
namespace {

using namespace std::chrono_literals;

using Listener = pv::testing::LoopbackListener;

TEST(TCPConnectRTT, ConnectsToListeners) {
  Listener v4(AF_INET);
  ASSERT_NE(v4.Port(), 0);
  struct Case {
    const char* host;
    uint16_t port;
  };
  std::vector<Case> cases = {{"127.0.0.1", v4.Port()}};
  Listener v6(AF_INET6);
  if (v6.Port() != 0) cases.push_back({"::1", v6.Port()});
  else std::printf("no IPv6 loopback here: ::1 not tried\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = TCPConnectRTT(c.host, c.port, 2s);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_GT(*r, 0);
    // Whole microseconds in milliseconds.
    double us = *r * 1000;
    EXPECT_NEAR(us, static_cast<double>(static_cast<long long>(us + 0.5)), 1e-6);
  }
}

TEST(TCPConnectRTT, ResolvesNamesInsideTheAttempt) {
  // "localhost" goes through the resolver. It may give ::1 first, where
  // nothing listens on this port: the probe then goes on to 127.0.0.1.
  Listener v4(AF_INET);
  ASSERT_NE(v4.Port(), 0);
  auto r = TCPConnectRTT("localhost", v4.Port(), 2s);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_GT(*r, 0);
}

TEST(TCPConnectRTT, Failures) {
  Listener closed4(AF_INET);
  uint16_t port4 = closed4.Port();
  closed4.Close();
  Listener closed6(AF_INET6);
  uint16_t port6 = closed6.Port();
  closed6.Close();

  struct Case {
    std::string host;
    uint16_t port;
    std::string want;  // exact message, or a part of it for lookups
    bool exact;
  };
  std::vector<Case> cases = {
      {"127.0.0.1", port4, "dial tcp 127.0.0.1:" + std::to_string(port4) + ": connect: connection refused", true},
      {"nonexistent.invalid", 80, "lookup nonexistent.invalid", false},
  };
  if (port6 != 0) {
    cases.push_back({"::1", port6, "dial tcp [::1]:" + std::to_string(port6) + ": connect: connection refused", true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto r = TCPConnectRTT(c.host, c.port, 2s);
    ASSERT_FALSE(r.has_value());
    if (c.exact) {
      EXPECT_EQ(r.error().Message(), c.want);
    } else {
      EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
    }
  }
}

TEST(TCPConnectRTT, UnansweredConnectTimesOut) {
  // A listener with a full accept queue that never accepts: the kernel
  // drops further SYNs, so a connect neither succeeds nor is refused.
  Listener full(AF_INET, 0);
  ASSERT_NE(full.Port(), 0);
  bool blocked = false;
  for (int i = 0; i < 8 && !blocked; i++) {
    auto r = TCPConnectRTT("127.0.0.1", full.Port(), 200ms);
    if (!r) {
      EXPECT_EQ(r.error().Message(), "dial tcp 127.0.0.1:" + std::to_string(full.Port()) + ": i/o timeout");
      blocked = true;
    }
  }
  if (!blocked) GTEST_SKIP() << "this kernel accepted every connection; no unanswered connect to time";
}

// A listener on a given loopback address and port (0 = any free one).
int ListenOn(const char* addr, uint16_t port, int backlog, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *bound = ntohs(a.sin_port);
  return fd;
}

TEST(TCPConnectRTT, NameWithABlackholedFirstAddressConnectsThroughTheNext) {
  // 127.0.0.1:P is a listener with a full accept queue that never accepts
  // (the kernel drops further SYNs: a blackhole); 127.0.0.2:P answers.
  uint16_t port = 0;
  int full = ListenOn("127.0.0.1", 0, 0, &port);
  ASSERT_GE(full, 0);
  uint16_t same = 0;
  int good = ListenOn("127.0.0.2", port, 16, &same);
  if (good < 0) {
    close(full);
    GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  }
  // Fill the accept queue until a connect goes unanswered.
  std::vector<int> fillers;
  bool blackholed = false;
  for (int i = 0; i < 8 && !blackholed; i++) {
    auto r = TCPConnectRTT("127.0.0.1", port, 200ms);
    blackholed = !r.has_value();
  }
  if (!blackholed) {
    close(full);
    close(good);
    GTEST_SKIP() << "this kernel accepted every connection; no blackhole to test against";
  }
  struct Case {
    std::vector<std::string> addrs;
    bool ok;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1", "127.0.0.2"}, true, ""},
      {{"127.0.0.2"}, true, ""},
      // Only the blackhole: the whole limit, then the first address's error.
      {{"127.0.0.1"}, false, "dial tcp station.test:" + std::to_string(port) + ": i/o timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addrs.front() + " first, " + std::to_string(c.addrs.size()) + " address(es)");
    std::vector<std::string> asked;
    ProbeResolver resolver = [&](const std::string& host) -> Result<std::vector<std::string>> {
      asked.push_back(host);
      return c.addrs;
    };
    // A limit well above the step to the next address and well below the
    // kernel's SYN retry, so only trying the next address can succeed.
    auto r = TCPConnectRTT("station.test", port, 900ms, resolver);
    EXPECT_EQ(asked, std::vector<std::string>{"station.test"});
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_GT(*r, 0);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  // Address literals never go through the resolver.
  ProbeResolver never = [](const std::string&) -> Result<std::vector<std::string>> {
    ADD_FAILURE() << "resolver called for a literal";
    return std::vector<std::string>{};
  };
  EXPECT_TRUE(TCPConnectRTT("127.0.0.2", port, 900ms, never).has_value());
  close(full);
  close(good);
}

}  // namespace
}  // namespace pv
