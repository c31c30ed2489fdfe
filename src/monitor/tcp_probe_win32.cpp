// The connect probe over Winsock: a non-blocking connect waited for with
// select, the resolver on a thread of its own so that a slow lookup cannot
// outlast the time limit.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/platform.h"
#include "base/wide_win32.h"
#include "monitor/tcp_probe.h"

namespace pv {
namespace {

using Clock = std::chrono::steady_clock;

// When several addresses remain, each gets an equal share of the time left,
// but never less than this (or the whole rest when that is shorter), so one
// unanswering address does not starve the others.
constexpr auto kMinPerAddress = std::chrono::seconds(2);

// The same words as the Linux probe, so that reports read alike.
std::string socketText(int err) {
  switch (err) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    default: return SystemMessage(static_cast<DWORD>(err));
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// State shared between a probe and its resolver thread. The thread may
// outlive the probe (getaddrinfo cannot be interrupted), so it only touches
// this block, which it co-owns.
struct Lookup {
  std::string host, service;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  AddrList result;
};

addrinfo hintsFor(bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  return hints;
}

std::string lookupError(const std::string& host, int rc) {
  std::string why = (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) ? "no such host" : socketText(rc);
  return fmt::format("dial tcp: lookup {}: {}", host, why);
}

Result<AddrList> resolve(const std::string& host, uint16_t port, std::optional<Clock::time_point> deadline,
                         const std::string& addr) {
  std::string service = std::to_string(port);
  if (host.empty() || IsIPLiteral(host)) {
    addrinfo hints = hintsFor(!host.empty());
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) return Fail(lookupError(host, rc));
    return AddrList(res);
  }
  auto lk = std::make_shared<Lookup>();
  lk->host = host;
  lk->service = service;
  try {
    std::thread([lk] {
      addrinfo hints = hintsFor(false);
      addrinfo* res = nullptr;
      int rc = getaddrinfo(lk->host.c_str(), lk->service.c_str(), &hints, &res);
      std::lock_guard g(lk->mu);
      lk->rc = rc;
      lk->result.reset(rc == 0 ? res : nullptr);
      lk->done = true;
      lk->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(fmt::format("dial tcp {}: {}", addr, e.what()));
  }
  std::unique_lock g(lk->mu);
  if (deadline) {
    if (!lk->cv.wait_until(g, *deadline, [&] { return lk->done; })) {
      return Fail(fmt::format("dial tcp {}: i/o timeout", addr));
    }
  } else {
    lk->cv.wait(g, [&] { return lk->done; });
  }
  if (lk->rc != 0) return Fail(lookupError(host, lk->rc));
  return std::move(lk->result);
}

Result<Clock::time_point> connectOne(const addrinfo* ai, std::optional<Clock::time_point> until) {
  SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Fail("socket: " + socketText(WSAGetLastError()));
  struct Closer {
    SOCKET s;
    ~Closer() { closesocket(s); }
  } closer{s};
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return Fail("ioctlsocket: " + socketText(WSAGetLastError()));

  if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return Clock::now();
  int err = WSAGetLastError();
  if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return Fail("connect: " + socketText(err));
  for (;;) {
    timeval tv{};
    timeval* wait = nullptr;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::microseconds>(*until - Clock::now()).count();
      if (left <= 0) return Fail("i/o timeout");
      // Short slices: the loop head reports the timeout.
      left = std::min<long long>(left, 1'000'000);
      tv.tv_sec = static_cast<long>(left / 1'000'000);
      tv.tv_usec = static_cast<long>(left % 1'000'000);
      wait = &tv;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    int n = ::select(0, nullptr, &writable, &failed, wait);
    if (n == SOCKET_ERROR) return Fail("select: " + socketText(WSAGetLastError()));
    if (n == 0) continue;
    int soErr = 0;
    int len = sizeof soErr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
      return Fail("getsockopt: " + socketText(WSAGetLastError()));
    // Windows reports a refused connect in the exception set.
    if (soErr != 0) return Fail("connect: " + socketText(soErr));
    if (FD_ISSET(s, &failed)) return Fail("connect: " + socketText(WSAECONNREFUSED));
    return Clock::now();
  }
}

}  // namespace

Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout) {
  std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (!EnsureWinsock()) return Fail(fmt::format("dial tcp {}: Winsock could not be started", addr));
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout > Duration::zero()) deadline = start + timeout;

  auto addrs = resolve(host, port, deadline, addr);
  if (!addrs) return std::unexpected(addrs.error());

  std::vector<const addrinfo*> list;
  for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) list.push_back(ai);
  if (list.empty()) return Fail(fmt::format("dial tcp: lookup {}: no such host", host));

  Error first;
  for (size_t i = 0; i < list.size(); i++) {
    std::optional<Clock::time_point> until = deadline;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Duration::zero()) {
        if (i == 0) first = Error("i/o timeout");
        break;
      }
      auto share = left / static_cast<long>(list.size() - i);
      if (share < kMinPerAddress) share = std::min<Duration>(left, kMinPerAddress);
      until = Clock::now() + share;
    }
    auto st = connectOne(list[i], until);
    if (st) {
      auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(*st - start);
      return static_cast<double>(elapsed.count()) / 1000.0;
    }
    if (i == 0) first = st.error();
  }
  // Report the first address's failure: it is the one the resolver preferred.
  return Fail(fmt::format("dial tcp {}: {}", addr, first.message()));
}

}  // namespace pv
