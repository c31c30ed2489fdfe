// The connect probe's system calls over Winsock: getaddrinfo, non-blocking
// sockets and select.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/wide_win32.h"
#include "monitor/tcp_connect.h"

namespace pv {
namespace {

// The same words as the Linux probe, so that reports read alike.
std::string SocketText(int err) {
  // Maps the common Winsock connect errors to the words the Linux system messages give; any other
  // code takes the system's own message.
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

// Holds each connect still in flight as a socket, with the flag from the last select; the
// destructor closes those never dropped, as nothing else owns them.
class SelectAttempts final : public ConnectAttempts {
 public:
  ~SelectAttempts() override {
    for (const Attempt& a : live_) closesocket(a.s);
  }

  Result<Begun> Begin(const SocketAddress& addr) override {
    SOCKET s = ::WSASocketW(addr.family, addr.socktype, addr.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return Fail("socket: " + SocketText(WSAGetLastError()));
    u_long nonBlocking = 1;
    // FIONBIO makes the socket non-blocking; on failure the socket is closed before returning, as
    // it is on every failing path here.
    int err = ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ? WSAGetLastError() : 0;
    if (err != 0) {
      closesocket(s);
      return Fail("ioctlsocket: " + SocketText(err));
    }
    Begun out{Clock::now(), std::nullopt};
    auto* sa = reinterpret_cast<const sockaddr*>(addr.sockaddr.data());
    if (::connect(s, sa, static_cast<int>(addr.sockaddr.size())) == 0) {
      out.doneAt = Clock::now();
      // A connect that completed at once is closed straight away and never enters live_.
      closesocket(s);
      return out;
    }
    err = WSAGetLastError();
    // WSAEWOULDBLOCK is how a non-blocking Winsock connect reports that it is under way.
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) {
      live_.push_back({s, false});
      return out;
    }
    closesocket(s);
    return Fail("connect: " + SocketText(err));
  }

  Result<std::vector<size_t>> Wait(int waitMs) override {
    // Splits milliseconds into seconds and microseconds: 1250 ms gives 1 s and 250000 µs. A
    // negative waitMs passes no timeval, so select waits without limit.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const Attempt& a : live_) {
      FD_SET(a.s, &writable);
      FD_SET(a.s, &failed);
    }
    if (::select(0, nullptr, &writable, &failed, waitMs < 0 ? nullptr : &tv) == SOCKET_ERROR)
      return Fail("select: " + SocketText(WSAGetLastError()));
    std::vector<size_t> answered;
    for (size_t pos = 0; pos < live_.size(); pos++) {
      // The flag is rewritten at every Wait, so Outcome sees only the latest select's verdict.
      live_[pos].failed = FD_ISSET(live_[pos].s, &failed);
      if (live_[pos].failed || FD_ISSET(live_[pos].s, &writable)) answered.push_back(pos);
    }
    return answered;
  }

  std::optional<Error> Outcome(size_t pos) override {
    int soErr = 0;
    int len = sizeof soErr;
    // Winsock's getsockopt takes a char pointer and an int length; if the call fails, its own
    // error code is reported.
    if (getsockopt(live_[pos].s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
      soErr = WSAGetLastError();
    // Windows reports a refused connect in the exception set.
    if (soErr == 0 && live_[pos].failed) soErr = WSAECONNREFUSED;
    if (soErr == 0) return std::nullopt;
    return Error("connect: " + SocketText(soErr));
  }

  // Closes the socket before erasing it; every later position moves down by one.
  void Drop(size_t pos) override {
    closesocket(live_[pos].s);
    live_.erase(live_.begin() + static_cast<long>(pos));
  }

 private:
  struct Attempt {
    SOCKET s = INVALID_SOCKET;
    bool failed = false;  // in the last select's exception set
  };
  std::vector<Attempt> live_;
};

}  // namespace

bool StartSockets() { return EnsureWinsock(); }

// GetAddrInfoW, so that a host name outside ASCII reaches the resolver as
// the user typed it.
Result<std::vector<SocketAddress>> LookupTCP(const std::string& host, uint16_t port, bool numeric) {
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The name is widened to UTF-16 for GetAddrInfoW; an empty host passes a null node.
  std::wstring node = Widen(host);
  ADDRINFOW* res = nullptr;
  int rc = ::GetAddrInfoW(host.empty() ? nullptr : node.c_str(), std::to_wstring(port).c_str(), &hints, &res);
  // GetAddrInfoW returns a Winsock error code, so SocketText can word it; unknown names read "no
  // such host" as on Linux.
  if (rc != 0) return Fail((rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) ? "no such host" : SocketText(rc));
  std::vector<SocketAddress> out;
  for (const ADDRINFOW* ai = res; ai; ai = ai->ai_next) {
    std::string bytes(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen);
    out.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol, std::move(bytes)});
  }
  ::FreeAddrInfoW(res);
  return out;
}

std::unique_ptr<ConnectAttempts> ConnectAttempts::Create() { return std::make_unique<SelectAttempts>(); }

}  // namespace pv
