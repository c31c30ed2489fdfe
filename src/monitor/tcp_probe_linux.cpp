#include "monitor/tcp_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/platform.h"

namespace pv {
namespace {

using Clock = std::chrono::steady_clock;

// When several addresses remain, each gets an equal share of the time left,
// but never less than this (or the whole rest when that is shorter), so one
// unanswering address does not starve the others.
constexpr auto kMinPerAddress = std::chrono::seconds(2);

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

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
  int sysErr = 0;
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

std::string lookupError(const std::string& host, int rc, int sysErr) {
  std::string why;
  if (rc == EAI_NONAME || rc == EAI_NODATA) why = "no such host";
  else if (rc == EAI_SYSTEM) why = errnoText(sysErr);
  else why = lowerFirst(gai_strerror(rc));
  return fmt::format("dial tcp: lookup {}: {}", host, why);
}

// Resolves host within the deadline (nullopt deadline = no limit).
Result<AddrList> resolve(const std::string& host, uint16_t port, std::optional<Clock::time_point> deadline,
                         const std::string& addr) {
  std::string service = std::to_string(port);
  const char* node = host.empty() ? nullptr : host.c_str();
  if (host.empty() || IsIPLiteral(host)) {
    // Address literals need no resolver: no thread, no waiting.
    addrinfo hints = hintsFor(!host.empty());
    addrinfo* res = nullptr;
    int rc = getaddrinfo(node, service.c_str(), &hints, &res);
    if (rc != 0) return Fail(lookupError(host, rc, errno));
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
      int sysErr = errno;
      std::lock_guard g(lk->mu);
      lk->rc = rc;
      lk->sysErr = sysErr;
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
  if (lk->rc != 0) return Fail(lookupError(host, lk->rc, lk->sysErr));
  return std::move(lk->result);
}

// One connect attempt. Returns when the connection was set up (taken
// before the socket is closed again), or an error.
Result<Clock::time_point> connectOne(const addrinfo* ai, std::optional<Clock::time_point> until) {
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return Fail("socket: " + errnoText(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};

  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return Clock::now();
  if (errno != EINPROGRESS && errno != EINTR) return Fail("connect: " + errnoText(errno));
  for (;;) {
    int waitMs = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return Fail("i/o timeout");
      waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + errnoText(errno));
    }
    if (n == 0) continue;  // the loop head reports the timeout
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) return Fail("getsockopt: " + errnoText(errno));
    if (soErr != 0) return Fail("connect: " + errnoText(soErr));
    return Clock::now();
  }
}

}  // namespace

Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout) {
  std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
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
  // Like most dialers, report the first address's failure: it is the one
  // the resolver preferred.
  return Fail(fmt::format("dial tcp {}: {}", addr, first.message()));
}

}  // namespace pv
