// Hop probes on Linux: one UDP datagram per probe, sent with a limited hop
// count from a socket of its own to the harbor's UDP port 33434 (where
// nothing listens), and the answer read from the socket's error queue
// (IP_RECVERR / IPV6_RECVERR): "time exceeded" names the hop where the
// count ran out, "port unreachable" comes from the harbor itself. This needs
// no privilege and no raw socket. The answer's arrival time is the kernel's
// receive stamp (SO_TIMESTAMPNS), so reading it late does not inflate the
// round-trip time.

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "base/unique_fd_linux.h"
#include "monitor/path_probe.h"

namespace pv {
namespace {

constexpr uint16_t kProbePort = 33434;

double RealtimeMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string AddrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

class LinuxHopProbe : public HopProbe {
 public:
  LinuxHopProbe(UniqueFd fd, bool v6, double sentMs, std::chrono::steady_clock::time_point sentSteady)
      : fd_(std::move(fd)), v6_(v6), sentMs_(sentMs), sentSteady_(sentSteady) {}
  LinuxHopProbe(const LinuxHopProbe&) = delete;
  LinuxHopProbe& operator=(const LinuxHopProbe&) = delete;

  HopAnswer Wait(SteadyTime deadline) override {
    for (;;) {
      if (auto a = ReadError()) return *a;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_.Get(), POLLERR, 0};
      // Rounded up so that a wait of under a millisecond still waits.
      int rc = poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (rc < 0 && errno != EINTR) return {};
    }
  }

 private:
  // Reads the error queue once; nothing (yet) when it holds no answer.
  std::optional<HopAnswer> ReadError() {
    for (int guard = 0; guard < 8; guard++) {
      char data[64];
      char control[512];
      sockaddr_storage name{};
      iovec iov{data, sizeof data};
      msghdr msg{};
      msg.msg_name = &name;
      msg.msg_namelen = sizeof name;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      if (recvmsg(fd_.Get(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
      const sock_extended_err* ee = nullptr;
      double stampMs = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
          ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          if (ts.tv_sec != 0) stampMs = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
        }
      }
      if (!ee) continue;
      HopAnswer a;
      if (ee->ee_origin == SO_EE_ORIGIN_ICMP && !v6_) {
        if (ee->ee_type == ICMP_TIME_EXCEEDED) a.What = HopAnswer::Kind::Hop;
        else if (ee->ee_type == ICMP_DEST_UNREACH && ee->ee_code == ICMP_PORT_UNREACH) a.What = HopAnswer::Kind::Reached;
        else if (ee->ee_type == ICMP_DEST_UNREACH) a.What = HopAnswer::Kind::Unreachable;
        else continue;
      } else if (ee->ee_origin == SO_EE_ORIGIN_ICMP6 && v6_) {
        if (ee->ee_type == ICMP6_TIME_EXCEEDED) a.What = HopAnswer::Kind::Hop;
        else if (ee->ee_type == ICMP6_DST_UNREACH && ee->ee_code == ICMP6_DST_UNREACH_NOPORT) a.What = HopAnswer::Kind::Reached;
        else if (ee->ee_type == ICMP6_DST_UNREACH) a.What = HopAnswer::Kind::Unreachable;
        else continue;
      } else {
        continue;  // a local error (for example a too-large datagram): not an answer
      }
      a.From = AddrText(SO_EE_OFFENDER(ee));
      if (stampMs > 0 && stampMs >= sentMs_) {
        a.RTTMs = stampMs - sentMs_;
      } else {
        a.RTTMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sentSteady_).count();
      }
      // Whole microseconds, as the TCP probe reports its time.
      a.RTTMs = static_cast<double>(static_cast<int64_t>(a.RTTMs * 1000)) / 1000;
      return a;
    }
    return std::nullopt;
  }

  UniqueFd fd_;
  bool v6_;
  double sentMs_;
  std::chrono::steady_clock::time_point sentSteady_;
};

class LinuxHopSender : public HopSender {
 public:
  explicit LinuxHopSender(sockaddr_storage dst, socklen_t len) : dst_(dst), len_(len) {}

  Result<std::unique_ptr<HopProbe>> Send(int ttl) override {
    bool v6 = dst_.ss_family == AF_INET6;
    UniqueFd owned(socket(dst_.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!owned.Valid()) return Refused(errno);
    int fd = owned.Get();
    int on = 1;
    bool ok = v6 ? setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on) == 0 &&
                       setsockopt(fd, SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0
                 : setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) == 0 &&
                       setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl) == 0;
    // The kernel's receive stamp of the answer; without it the time of
    // reading stands in.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (!ok || connect(fd, reinterpret_cast<const sockaddr*>(&dst_), len_) != 0) return Refused(errno);
    static const char payload[] = "pathvigil hop probe";
    double sentMs = RealtimeMs();
    auto sentSteady = std::chrono::steady_clock::now();
    if (send(fd, payload, sizeof payload - 1, 0) < 0) return Refused(errno);
    return std::make_unique<LinuxHopProbe>(std::move(owned), v6, sentMs, sentSteady);
  }

 private:
  static std::unexpected<Error> Refused(int err) {
    if (err == EPERM || err == EACCES) return Fail(kNotPermitted);
    std::string why = std::strerror(err);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return Fail(why);
  }

  sockaddr_storage dst_;
  socklen_t len_;
};

}  // namespace

Result<std::unique_ptr<HopSender>> SystemHopSender(const std::string& harbor) {
  sockaddr_storage dst{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&dst);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&dst);
  if (inet_pton(AF_INET, harbor.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kProbePort);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, harbor.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kProbePort);
    len = sizeof *v6;
  } else {
    return Fail("not an address: " + harbor);
  }
  return std::make_unique<LinuxHopSender>(dst, len);
}

}  // namespace pv
