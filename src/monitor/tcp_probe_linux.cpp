// The connect probe's system calls on Linux: getaddrinfo, non-blocking
// sockets and poll.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/unique_fd_linux.h"
#include "monitor/tcp_connect.h"

namespace pv {
namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

std::string resolverText(int rc, int sysErr) {
  if (rc == EAI_NONAME || rc == EAI_NODATA) return "no such host";
  if (rc == EAI_SYSTEM) return errnoText(sysErr);
  return lowerFirst(gai_strerror(rc));
}

class PollAttempts final : public ConnectAttempts {
 public:
  Result<Begun> Begin(const SocketAddress& addr, size_t index) override {
    UniqueFd fd(socket(addr.family, addr.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.protocol));
    if (!fd.Valid()) return Fail("socket: " + errnoText(errno));
    Begun out{Clock::now(), std::nullopt};
    auto* sa = reinterpret_cast<const sockaddr*>(addr.sockaddr.data());
    if (connect(fd.Get(), sa, static_cast<socklen_t>(addr.sockaddr.size())) == 0) {
      out.doneAt = Clock::now();
      return out;
    }
    if (errno != EINPROGRESS && errno != EINTR) return Fail("connect: " + errnoText(errno));
    live_.push_back({std::move(fd), index});
    return out;
  }

  Result<std::vector<Answer>> Wait(int waitMs) override {
    std::vector<pollfd> fds;
    for (const Attempt& a : live_) fds.push_back({a.fd.Get(), POLLOUT, 0});
    int n = poll(fds.data(), fds.size(), waitMs);
    std::vector<Answer> out;
    if (n < 0) {
      if (errno == EINTR) return out;
      return Fail("poll: " + errnoText(errno));
    }
    for (size_t i = fds.size(); n > 0 && i-- > 0;) {
      if (fds[i].revents == 0) continue;
      const Attempt& a = live_[i];
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (getsockopt(a.fd.Get(), SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) soErr = errno;
      if (soErr == 0) {
        out.push_back({a.index, std::nullopt});
        return out;
      }
      out.push_back({a.index, Error("connect: " + errnoText(soErr))});
      live_.erase(live_.begin() + static_cast<long>(i));
    }
    return out;
  }

  bool Empty() const override { return live_.empty(); }
  size_t OldestIndex() const override { return live_.front().index; }

 private:
  struct Attempt {
    UniqueFd fd;
    size_t index = 0;  // position in the address list
  };
  std::vector<Attempt> live_;
};

}  // namespace

bool StartSockets() { return true; }

Result<std::vector<SocketAddress>> LookupTCP(const std::string& host, uint16_t port, bool numeric) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
  std::string service = std::to_string(port);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return Fail(resolverText(rc, errno));
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    out.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                   std::string(reinterpret_cast<const char*>(ai->ai_addr), ai->ai_addrlen)});
  }
  freeaddrinfo(res);
  return out;
}

std::unique_ptr<ConnectAttempts> ConnectAttempts::Create() { return std::make_unique<PollAttempts>(); }

}  // namespace pv
