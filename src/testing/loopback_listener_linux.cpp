/*
 * Opens a stream socket, binds it to the loopback address at port 0 so the kernel picks a free
 * port, listens, and reads the chosen port back; if any step fails, port_ stays 0 and Valid() is
 * false. Accept waits with poll, so a test can give up after a timeout. HoldConnections instead
 * accepts on a background thread and keeps each descriptor in held_. Close shuts the socket down
 * to wake that thread, joins it, and only then drops the held connections and the listener.
 */
#include "testing/loopback_listener_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace pv::testing {

LoopbackListener::LoopbackListener(int family, int backlog) {
  fd_ = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.Valid()) return;
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd_.Get(), backlog) != 0) return;
  // getsockname rewrites ss and len with the bound address, which holds the port the kernel chose.
  if (::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
  port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

int LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  pollfd p{fd_.Get(), POLLIN, 0};
  // A timeout (0) or a poll error (-1) returns -1 without ever blocking in accept.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
  return ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
}

void LoopbackListener::HoldConnections() {
  // A second call, or a listener that failed to open, starts no thread.
  if (holder_.joinable() || !fd_.Valid()) return;
  holder_ = std::thread([this] {
    for (;;) {
      int c = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;  // shut down by Close
      held_.emplace_back(c);
    }
  });
}

void LoopbackListener::Close() {
  if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_RDWR);  // ends a blocked accept
  // The join must come before held_.clear(), because until the thread ends it may still be
  // appending to held_.
  if (holder_.joinable()) holder_.join();
  held_.clear();
  fd_.Reset();
}

}  // namespace pv::testing
