// The connect probe's system calls over Winsock: getaddrinfo, non-blocking
// sockets and select.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <vector>

#include "base/wide_win32.h"
#include "monitor/tcp_connect.h"

namespace pv {
namespace {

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

class SelectAttempts final : public ConnectAttempts {
 public:
  ~SelectAttempts() override {
    for (const Attempt& a : live_) closesocket(a.s);
  }

  Result<Begun> Begin(const SocketAddress& addr, size_t index) override {
    SOCKET s = ::WSASocketW(addr.family, addr.socktype, addr.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return Fail("socket: " + socketText(WSAGetLastError()));
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
      int err = WSAGetLastError();
      closesocket(s);
      return Fail("ioctlsocket: " + socketText(err));
    }
    Begun out{Clock::now(), std::nullopt};
    auto* sa = reinterpret_cast<const sockaddr*>(addr.sockaddr.data());
    if (::connect(s, sa, static_cast<int>(addr.sockaddr.size())) == 0) {
      out.doneAt = Clock::now();
      closesocket(s);
      return out;
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
      closesocket(s);
      return Fail("connect: " + socketText(err));
    }
    live_.push_back({s, index});
    return out;
  }

  Result<std::vector<Answer>> Wait(int waitMs) override {
    timeval tv{};
    timeval* wait = nullptr;
    if (waitMs >= 0) {
      tv.tv_sec = waitMs / 1000;
      tv.tv_usec = (waitMs % 1000) * 1000;
      wait = &tv;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const Attempt& a : live_) {
      FD_SET(a.s, &writable);
      FD_SET(a.s, &failed);
    }
    int n = ::select(0, nullptr, &writable, &failed, wait);
    if (n == SOCKET_ERROR) return Fail("select: " + socketText(WSAGetLastError()));
    std::vector<Answer> out;
    for (size_t i = live_.size(); n > 0 && i-- > 0;) {
      Attempt a = live_[i];
      bool refused = FD_ISSET(a.s, &failed);
      if (!refused && !FD_ISSET(a.s, &writable)) continue;
      int soErr = 0;
      int len = sizeof soErr;
      if (getsockopt(a.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) soErr = WSAGetLastError();
      // Windows reports a refused connect in the exception set.
      if (soErr == 0 && refused) soErr = WSAECONNREFUSED;
      if (soErr == 0) {
        out.push_back({a.index, std::nullopt});
        return out;
      }
      out.push_back({a.index, Error("connect: " + socketText(soErr))});
      closesocket(a.s);
      live_.erase(live_.begin() + static_cast<long>(i));
    }
    return out;
  }

  bool Empty() const override { return live_.empty(); }
  size_t OldestIndex() const override { return live_.front().index; }

 private:
  struct Attempt {
    SOCKET s = INVALID_SOCKET;
    size_t index = 0;  // position in the address list
  };
  std::vector<Attempt> live_;
};

}  // namespace

bool StartSockets() { return EnsureWinsock(); }

Result<std::vector<SocketAddress>> LookupTCP(const std::string& host, uint16_t port, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  std::string service = std::to_string(port);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return Fail((rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) ? "no such host" : socketText(rc));
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    out.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                   std::string(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen)});
  }
  freeaddrinfo(res);
  return out;
}

std::unique_ptr<ConnectAttempts> ConnectAttempts::Create() { return std::make_unique<SelectAttempts>(); }

}  // namespace pv
