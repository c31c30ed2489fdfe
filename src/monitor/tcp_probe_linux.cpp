// The connect probe's system calls on Linux: getaddrinfo, non-blocking
// sockets and poll.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/unique_fd_linux.h"
#include "monitor/tcp_connect.h"

namespace pv {
namespace {

// Lowercases only the first character, so a system message such as "Connection refused" reads
// "connection refused" inside the probe's error text.
std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

// An unknown name and a name without addresses both read "no such host"; EAI_SYSTEM takes its
// reason from the errno the caller captured; any other code uses the resolver's own message.
std::string ResolverText(int rc, int sysErr) {
  if (rc == EAI_NONAME || rc == EAI_NODATA) return "no such host";
  if (rc == EAI_SYSTEM) return ErrnoText(sysErr);
  return LowerFirst(gai_strerror(rc));
}

// Keeps each connect still in flight as a descriptor in live_; the positions Wait returns, and
// that Outcome and Drop take, are indexes into live_.
class PollAttempts final : public ConnectAttempts {
 public:
  Result<Begun> Begin(const SocketAddress& addr) override {
    UniqueFd fd(socket(addr.family, addr.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.protocol));
    if (!fd.Valid()) return Fail("socket: " + ErrnoText(errno));
    Begun out{Clock::now(), std::nullopt};
    auto* sa = reinterpret_cast<const sockaddr*>(addr.sockaddr.data());
    if (connect(fd.Get(), sa, static_cast<socklen_t>(addr.sockaddr.size())) == 0) {
      out.doneAt = Clock::now();
      return out;
    }
    // EINTR is treated like EINPROGRESS: the attempt stays in live_ and its result comes through
    // Wait and Outcome.
    if (errno != EINPROGRESS && errno != EINTR) return Fail("connect: " + ErrnoText(errno));
    live_.push_back(std::move(fd));
    return out;
  }

  Result<std::vector<size_t>> Wait(int waitMs) override {
    std::vector<pollfd> fds;
    for (const UniqueFd& fd : live_) fds.push_back({fd.Get(), POLLOUT, 0});
    std::vector<size_t> answered;
    int n = poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) return Fail("poll: " + ErrnoText(errno));
    for (size_t pos = 0; n > 0 && pos < fds.size(); pos++) {
      // Any event counts, error and hang-up included; Outcome tells a connection that was set up
      // from one that failed.
      if (fds[pos].revents != 0) answered.push_back(pos);
    }
    return answered;
  }

  std::optional<Error> Outcome(size_t pos) override {
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // SO_ERROR holds the finished connect's result, zero for success; if it cannot be read, that
    // call's own errno is reported.
    if (getsockopt(live_[pos].Get(), SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) soErr = errno;
    if (soErr == 0) return std::nullopt;
    return Error("connect: " + ErrnoText(soErr));
  }

  // Erasing shifts every later position down by one: with three attempts, Drop(0) turns position 2
  // into 1.
  void Drop(size_t pos) override { live_.erase(live_.begin() + static_cast<long>(pos)); }

 private:
  std::vector<UniqueFd> live_;
};

}  // namespace

bool StartSockets() { return true; }

Result<std::vector<SocketAddress>> LookupTCP(const std::string& host, uint16_t port, bool numeric) {
  // With numeric set, AI_NUMERICHOST keeps address literals away from name lookup; AF_UNSPEC
  // returns IPv6 and IPv4 addresses in the resolver's order.
  const addrinfo hints{.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0),
                       .ai_family = AF_UNSPEC,
                       .ai_socktype = SOCK_STREAM,
                       .ai_protocol = IPPROTO_TCP};
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &res);
  if (rc != 0) return Fail(ResolverText(rc, errno));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(res, freeaddrinfo);
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    const char* bytes = reinterpret_cast<const char*>(ai->ai_addr);
    out.push_back({ai->ai_family, ai->ai_socktype, ai->ai_protocol, std::string(bytes, ai->ai_addrlen)});
  }
  return out;
}

std::unique_ptr<ConnectAttempts> ConnectAttempts::Create() { return std::make_unique<PollAttempts>(); }

}  // namespace pv
