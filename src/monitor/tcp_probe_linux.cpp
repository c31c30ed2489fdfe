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
#include "base/text.h"

namespace pv {
namespace {

using Clock = std::chrono::steady_clock;

// How long the attempts in flight get before the next address is tried
// beside them.
constexpr auto kNextAddressDelay = std::chrono::milliseconds(300);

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

// The connection attempts of one probe, closed on every way out.
struct Attempt {
  int fd = -1;
  size_t index = 0;             // position in the address list
  Clock::time_point started;
};

class Attempts {
 public:
  ~Attempts() {
    for (const Attempt& a : list) close(a.fd);
  }
  std::vector<Attempt> list;
};

// Starts a non-blocking connect to ai: an attempt in progress, the time it
// completed at once, or an error.
struct Started {
  std::optional<Attempt> pending;
  std::optional<Clock::time_point> doneAt;
  std::optional<Error> err;
};

Started startOne(const addrinfo* ai, size_t index) {
  Started out;
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    out.err = Error("socket: " + errnoText(errno));
    return out;
  }
  Clock::time_point t0 = Clock::now();
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
    out.doneAt = Clock::now();
    close(fd);
    return out;
  }
  if (errno != EINPROGRESS && errno != EINTR) {
    out.err = Error("connect: " + errnoText(errno));
    close(fd);
    return out;
  }
  out.pending = Attempt{fd, index, t0};
  return out;
}

// The winner's set-up time, or the error of the first address (the one
// the resolver preferred), as most dialers report it.
struct Outcome {
  std::optional<Duration> setup;
  Error firstErr;
};

// Happy-eyeballs style: the addresses are tried in order, the next one
// started when the ones in flight have not answered within
// kNextAddressDelay (or have failed), and the first to connect wins. So a
// blackholed first address costs that delay, not the whole limit.
Outcome connectAny(const std::vector<const addrinfo*>& list, std::optional<Clock::time_point> deadline) {
  Outcome out;
  bool firstKnown = false;
  auto noteErr = [&](size_t index, Error e) {
    if (index == 0 && !firstKnown) {
      out.firstErr = std::move(e);
      firstKnown = true;
    }
  };
  Attempts live;
  size_t next = 0;
  Clock::time_point nextAt = Clock::now();
  for (;;) {
    Clock::time_point now = Clock::now();
    // Start further addresses: at once while nothing is in flight, else
    // once the delay has passed.
    while (next < list.size() && (live.list.empty() || now >= nextAt)) {
      Started st = startOne(list[next], next);
      if (st.doneAt) {
        out.setup = *st.doneAt - now;
        return out;
      }
      if (st.err) {
        noteErr(next, *st.err);
        next++;
        continue;
      }
      live.list.push_back(*st.pending);
      next++;
      nextAt = now + kNextAddressDelay;
    }
    if (live.list.empty()) {
      if (!firstKnown) out.firstErr = Error("connect: no address answered");
      return out;
    }
    if (deadline && now >= *deadline) {
      noteErr(live.list.front().index, Error("i/o timeout"));
      if (!firstKnown) out.firstErr = Error("i/o timeout");
      return out;
    }
    std::optional<Clock::time_point> wakeAt = deadline;
    if (next < list.size() && (!wakeAt || nextAt < *wakeAt)) wakeAt = nextAt;
    int waitMs = -1;
    if (wakeAt) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    std::vector<pollfd> fds;
    for (const Attempt& a : live.list) fds.push_back({a.fd, POLLOUT, 0});
    int n = poll(fds.data(), fds.size(), waitMs);
    Clock::time_point after = Clock::now();
    if (n < 0) {
      if (errno == EINTR) continue;
      noteErr(0, Error("poll: " + errnoText(errno)));
      return out;
    }
    if (n == 0) continue;  // the loop head starts the next address or reports the timeout
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      Attempt a = live.list[i];
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) soErr = errno;
      if (soErr == 0) {
        out.setup = after - a.started;
        return out;
      }
      noteErr(a.index, Error("connect: " + errnoText(soErr)));
      close(a.fd);
      live.list.erase(live.list.begin() + static_cast<long>(i));
    }
  }
}

}  // namespace

Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout) {
  return TCPConnectRTT(host, port, timeout, nullptr);
}

Result<double> TCPConnectRTT(const std::string& host, uint16_t port, Duration timeout,
                             const ProbeResolver& resolver) {
  std::string addr = JoinHostPort(host, port);
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (timeout > Duration::zero()) deadline = start + timeout;

  // The addresses in order, each as a numeric addrinfo list of its own when
  // a resolver other than the system's gives them.
  std::vector<AddrList> owned;
  std::vector<const addrinfo*> list;
  if (resolver && !host.empty() && !IsIPLiteral(host)) {
    auto literals = resolver(host);
    if (!literals) return Fail(fmt::format("dial tcp: lookup {}: {}", host, literals.error().message()));
    for (const std::string& lit : *literals) {
      auto one = resolve(lit, port, deadline, addr);
      if (!one) continue;
      for (const addrinfo* ai = one->get(); ai; ai = ai->ai_next) list.push_back(ai);
      owned.push_back(std::move(*one));
    }
  } else {
    auto addrs = resolve(host, port, deadline, addr);
    if (!addrs) return std::unexpected(addrs.error());
    for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) list.push_back(ai);
    owned.push_back(std::move(*addrs));
  }
  if (list.empty()) return Fail(fmt::format("dial tcp: lookup {}: no such host", host));

  Duration resolving = Clock::now() - start;
  Outcome o = connectAny(list, deadline);
  if (o.setup) {
    // Resolving counts inside the measured time, as does the winning
    // attempt's own set-up; the delay before it was started does not.
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(resolving + *o.setup);
    return static_cast<double>(elapsed.count()) / 1000.0;
  }
  return Fail(fmt::format("dial tcp {}: {}", addr, o.firstErr.message()));
}

}  // namespace pv
