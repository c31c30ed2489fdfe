// The connect probe over Winsock against loopback listeners of the test's
// own.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "base/wide_win32.h"
#include "monitor/tcp_probe.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a free port; closed at scope end.
struct Listener {
  SOCKET s = INVALID_SOCKET;
  // Stays 0 when bind or listen fails, which the tests check before going on.
  uint16_t port = 0;
  Listener() {
    // Starts Winsock before the first socket call.
    EnsureWinsock();
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Loopback address with the port left 0: the system picks a free port, which getsockname reads
    // back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) return;
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { closesocket(s); }
};

TEST(TcpProbeWin32, MeasuresAConnect) {
  Listener l;
  ASSERT_NE(l.port, 0);
  auto rtt = TCPConnectRTT("127.0.0.1", l.port, 3s);
  ASSERT_TRUE(rtt) << rtt.error().Message();
  EXPECT_GE(*rtt, 0.0);
}

// The refused port comes from a listener closed when the inner block ends; the lookup case is
// matched only up to the host name, as the resolver's reason follows.
TEST(TcpProbeWin32, Failures) {
  uint16_t closed = 0;
  {
    Listener l;
    closed = l.port;
  }
  ASSERT_NE(closed, 0);
  struct Case {
    std::string host;
    uint16_t port;
    std::string want;
  } cases[] = {
      {"127.0.0.1", closed, "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused"},
      {"no-such-host.invalid", 8005, "dial tcp: lookup no-such-host.invalid: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto rtt = TCPConnectRTT(c.host, c.port, 5s);
    ASSERT_FALSE(rtt);
    EXPECT_TRUE(rtt.error().Message().starts_with(c.want)) << rtt.error().Message();
  }
}

}  // namespace
}  // namespace pv
